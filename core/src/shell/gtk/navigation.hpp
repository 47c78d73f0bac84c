#pragma once
#include <webkit2/webkit2.h>

namespace plexora::shell::gtk {

// The window shows the application's own page and nothing else: every
// navigation of any frame to another origin and every new window is refused.
// (The bridge's message channel is visible to any page in the view.)
void keep_to_app_origin(WebKitWebView* view);

}  // namespace plexora::shell::gtk
