#pragma once
// Which addresses the window may show and which it hands to the system.
#include <string_view>

namespace plexora::shell {

// An address of the application's own origin (the only one the window shows).
bool is_app_address(std::string_view uri);

// http, https, mailto and tel: handed to the user's default program when the
// page's link watcher takes a click over. Everything else stays with the page.
bool is_external_link(std::string_view uri);

}  // namespace plexora::shell
