/*
 * Creates controllers and resource responses for the window. A controller request returns at once
 * and its result is posted to the runtime, so the handler runs later, while a response is handed
 * back directly.
 */
#include "environment.hpp"

#include "controller.hpp"
#include "http_objects.hpp"

namespace plexora::testing::webview2 {

HRESULT FakeEnvironment::CreateCoreWebView2Controller(HWND parent,
                                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    if (!done) return E_POINTER;
    // HWND_MESSAGE is a special value, not a window IsWindow would recognise, so it is let through
    // separately.
    if (parent != HWND_MESSAGE && !IsWindow(parent)) return E_INVALIDARG;
    ++runtime_->record.controller_requests;
    // Holds a reference to the handler until the posted task has run, since the caller may release
    // its own after this call.
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler(done);
    if (runtime_->controller_failure) {
        runtime_->post([handler, code = *runtime_->controller_failure] { handler->Invoke(code, nullptr); });
        return S_OK;
    }
    // Captures the shared runtime instead of this, so the environment may be gone by then. The
    // record and both objects are set before Invoke, so the handler finds them in place.
    runtime_->post([handler, parent, runtime = runtime_] {
        auto web_view = make<FakeWebView>(runtime);
        auto controller = make<FakeController>(runtime, web_view);
        runtime->record.parent_window = parent;
        runtime->record.controller_closed = false;
        runtime->web_view = web_view;
        runtime->controller = controller;
        handler->Invoke(S_OK, controller.Get());
    });
    return S_OK;
}

HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** response) {
    if (!response) return E_POINTER;
    auto made = make<FakeResponse>(content, status, reason ? reason : L"",
                                   parse_header_lines(headers ? headers : L""));
    return copy_out(made, response);
}

HRESULT FakeEnvironment::get_BrowserVersionString(LPWSTR* version) { return copy_out(browser_version, version); }

}  // namespace plexora::testing::webview2
