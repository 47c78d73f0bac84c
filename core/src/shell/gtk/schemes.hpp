#pragma once
// The two schemes the web view loads from: the built-in page files under the
// application's origin, and the `map` scheme for thumbnails and tiles.
#include <webkit2/webkit2.h>

namespace plexora::shell::gtk {

// Both are answered on the UI thread before the callback returns.
void register_page_scheme(WebKitWebContext* context);
void register_map_scheme(WebKitWebContext* context);

}  // namespace plexora::shell::gtk
