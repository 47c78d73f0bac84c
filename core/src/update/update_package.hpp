#pragma once
// What a verified download is: recognised by its first bytes, a ZIP archive
// unpacked to the package inside it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/installer.hpp"

namespace plexora {

struct Package {
    PackageKind kind;
    std::string bytes;
};

// A ZIP archive yields the one file in it whose first bytes make it one of
// the kinds above (other files, such as a readme, are passed over). A ZIP
// with no such file or with several, with a name that climbs out of its
// folder, or whose package unpacks to more than `unpacked_size_limit` bytes
// is refused before anything is unpacked. Anything else is an error too.
Result<Package> recognise_package(std::string bytes, std::uint64_t unpacked_size_limit);

std::string_view package_kind_name(PackageKind kind);

}  // namespace plexora
