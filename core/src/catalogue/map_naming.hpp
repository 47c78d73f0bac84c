#pragma once
// The id and the display name of a new map.
#include <cstddef>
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

// Longest name a user may give a map, in characters: as long as the longest
// file name, and short enough for any card, title or list.
inline constexpr std::size_t max_map_name_length = 255;

// A name the user typed, as it is stored: white space at either end trimmed
// (new lines and no-break spaces too). Refused with a text for the user when
// nothing is left, when it is longer than max_map_name_length characters,
// when it holds a control character (C0, DEL, C1, line or paragraph
// separator) or when it is not UTF-8.
Result<std::string> checked_map_name(std::string_view typed);

}  // namespace plexora
