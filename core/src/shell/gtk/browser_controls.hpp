#pragma once
// The web view as part of a desktop program: none of a browser's own
// controls reach the user.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plexora::shell::gtk {

// Turns off the web view's context menu (Back, Forward, Stop, Reload; the
// page offers its own menus where they help) and the keys and mouse buttons
// that reload the page or move through its history, and the system's tooltips
// (the page shows its own). `window` is the view's top-level window, which
// sees key presses before the view does.
void turn_off_browser_controls(GtkWindow* window, WebKitWebView* view);

}  // namespace plexora::shell::gtk
