#pragma once
// The environment: makes the controller (delivered later, from the message
// loop) and the responses a WebResourceRequested handler gives back.
#include "runtime.hpp"

#include <memory>

namespace plexora::testing::webview2 {

inline constexpr wchar_t browser_version[] = L"130.0.2849.80";

class FakeEnvironment final : public Object<ICoreWebView2Environment> {
public:
    explicit FakeEnvironment(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;

private:
    std::shared_ptr<Runtime> runtime_;
};

}  // namespace plexora::testing::webview2
