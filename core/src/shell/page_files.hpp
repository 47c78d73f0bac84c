#pragma once
// The page files built into the executable and how they are served under the
// application's own origin.
#include <optional>
#include <string>
#include <string_view>

namespace plexora::shell {

// The application's internal origin: a secure context that only the shell
// serves. Nothing else may be shown in the window.
#ifdef _WIN32
// WebView2 hands the host requests for http addresses only: the page lives
// under a name of its own below localhost, which never reaches the network.
inline constexpr std::string_view app_origin = "http://app.localhost";
// The thumbnails and tiles, answered the same way.
inline constexpr std::string_view map_origin = "http://map.localhost";
#else
inline constexpr std::string_view app_scheme = "app";
inline constexpr std::string_view app_origin = "app://localhost";
#endif

// The start page's address.
std::string start_url();

// Our own table by extension, never guessed from the content: the web view
// must not decide what a built-in file is.
std::string_view page_media_type(std::string_view file_name);

// The built-in file a request path names ("/" is the start page), or nothing
// for a path that leaves the page folder or is not a plain name.
std::optional<std::string> page_file_for_path(std::string_view url_path);

}  // namespace plexora::shell
