#pragma once
// The id and the display name of a new map.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace plexora {

inline constexpr std::string_view default_map_name = "Карта";

// A random version-4 UUID in lowercase hyphenated form, from the operating
// system's random source.
Result<std::string> make_map_id();

// The file name of `path` without its last extension ("plan.final.pdf" →
// "plan.final", ".pdf" stays ".pdf"); "Карта" when the path names no file
// (empty, a root, a drive, or ending in ".." or "."). Both "/" and "\" end a
// component, whatever the platform, so a path gives the same name everywhere.
// Invalid UTF-8 becomes U+FFFD.
std::string derive_map_name(std::string_view path);

}  // namespace plexora
