#pragma once
// What a verified download is: recognised by its first bytes, a ZIP archive
// unpacked to the package inside it.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/installer.hpp"

namespace plexora {

struct Package {
    PackageKind kind;
    std::string bytes;
};

// A ZIP archive yields the first file in it, which must itself be one of the
// kinds above. Anything else is an error.
Result<Package> recognise_package(std::string bytes);

std::string_view package_kind_name(PackageKind kind);

}  // namespace plexora
