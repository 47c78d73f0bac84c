#pragma once
// The window's title: the product's own, or the open map's name before the
// product's name, as the page asks with set_window_title.
#include <cstddef>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace plexora::shell {

// Longer than any map name the catalogue accepts (255 characters).
inline constexpr std::size_t max_window_title_bytes = 1024;

// Reads set_window_title {map_name}: a text names the open map, null (or
// white space only) gives the window back its own title. Control characters
// become spaces; a value of another type or a text over
// max_window_title_bytes is refused with the bridge's usual text.
Result<std::string> window_title_for(const Json& args);

}  // namespace plexora::shell
