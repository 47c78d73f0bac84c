#pragma once
// The options the window's WebView2 environment is created with. The SDK's
// own implementation needs WRL, which mingw-w64 lacks; this one holds only
// what WebView2 asks of it.
#include <windows.h>

#include <WebView2.h>

#include <string>

namespace plexora::shell::win {

struct EnvironmentSettings {
    // The language of the runtime's own texts and of Accept-Language.
    std::wstring language;
    std::wstring additional_browser_arguments;
};

// A new options object holding one reference, which the caller owns.
ICoreWebView2EnvironmentOptions* make_environment_options(EnvironmentSettings settings);

}  // namespace plexora::shell::win
