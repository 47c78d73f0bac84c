#pragma once
// Where the window's WebView2 environment comes from: the installed runtime
// through its loader (webview2_loader.hpp), or a stand-in in the tests. The
// window only ever sees the WebView2 interfaces.
#include <windows.h>

#include <WebView2.h>

#include <functional>
#include <string>

namespace plexora::shell::win {

// Starts creating an environment whose profile lives in `user_data_folder`;
// `done` is called later on the calling thread, from its message loop, with
// the outcome. Returns a failure at once when creation cannot even start.
using CreateEnvironment = std::function<HRESULT(const std::wstring& user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

}  // namespace plexora::shell::win
