#pragma once
// What a verified download is: recognised by its first bytes, a ZIP archive
// unpacked to the package inside it.
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace plexora {

enum class PackageKind {
    SetupProgram,      // "MZ": a Windows setup program
    WindowsInstaller,  // compound file D0 CF 11 E0 A1 B1 1A E1: an .msi
    AppImage,          // ELF: a Linux AppImage that replaces the running one
};

struct Package {
    PackageKind kind;
    std::string bytes;
};

// A ZIP archive yields the first file in it, which must itself be one of the
// kinds above. Anything else is an error.
Result<Package> recognise_package(std::string bytes);

std::string_view package_kind_name(PackageKind kind);

}  // namespace plexora
