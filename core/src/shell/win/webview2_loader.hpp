#pragma once
// The installed WebView2 runtime, reached through WebView2Loader.dll beside
// plexora.exe (loaded from there only, never from the search path).
#include <string>

#include "base/result.hpp"
#include "shell/win/webview_environment.hpp"

namespace plexora::shell::win {

struct Runtime {
    CreateEnvironment create_environment;
    // The runtime's version, e.g. "131.0.2903.70".
    std::string version;
};

// The loader and the installed runtime, or why there is none: the error
// names what is missing (the loader file, or the runtime itself).
Result<Runtime> find_webview2_runtime();

}  // namespace plexora::shell::win
