#pragma once
// What the page's web view may do: nothing of a browser is left (menus,
// developer tools, browser keys, zoom of the page, swipes, autofill), and it
// shows the application's own site only.
#include <windows.h>

#include <WebView2.h>

#include <string_view>

namespace plexora::shell::win {

// Turns off the browser's own features, each on the runtime that has it.
HRESULT turn_off_browser_features(ICoreWebView2Settings* settings);

// Keeps the view on the application's own site: every other navigation and
// every new window is refused. The tokens are the handlers' registrations.
HRESULT keep_to_app_site(ICoreWebView2* view, EventRegistrationToken* navigation, EventRegistrationToken* new_window);

// A page of the application's own site, or the blank document.
bool may_show(std::string_view uri);

}  // namespace plexora::shell::win
