#pragma once
// The page files built into the executable and how they are served under the
// application's own origin.
#include <optional>
#include <string>
#include <string_view>

namespace plexora::shell {

// The application's internal origin: a secure context that only the shell
// serves. Nothing else may be shown in the window.
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";

// The start page's address.
std::string start_url();

// Our own table by extension, never guessed from the content: the web view
// must not decide what a built-in file is.
std::string_view page_media_type(std::string_view file_name);

// The built-in file a request path names ("/" is the start page), or nothing
// for a path that leaves the page folder or is not a plain name.
std::optional<std::string> page_file_for_path(std::string_view url_path);

}  // namespace plexora::shell
