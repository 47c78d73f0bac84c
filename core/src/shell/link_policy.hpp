#pragma once
// Which addresses the window may show and which it hands to the system.
#include <optional>
#include <string_view>

namespace plexora::shell {

// An address of the application's own origin (the only one the window shows).
bool is_app_address(std::string_view uri);

// The path of an address at `origin` ("/" when it names none), without query
// and fragment, or nothing when the address lies elsewhere:
// "app://localhost.evil/" or "app://localhost:1/" are other origins.
std::optional<std::string_view> path_at_origin(std::string_view uri, std::string_view origin);

// http, https, mailto and tel: handed to the user's default program when the
// page's link watcher takes a click over. Everything else stays with the page.
bool is_external_link(std::string_view uri);

}  // namespace plexora::shell
