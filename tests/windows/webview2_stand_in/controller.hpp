/*
 * Declares a controller that holds no settings itself: bounds, visibility, zoom and the rest live
 * in the runtime record it shares with the environment that made it. Closing ends the use of the
 * web view, but the object remains until its references are released.
 */
#pragma once
// The controller: where the web view sits in the window, and its lifetime.
// After Close most methods fail and the web view's handlers are released,
// as the runtime documents.
#include "runtime.hpp"
#include "web_view.hpp"

#include <memory>

namespace plexora::testing::webview2 {

// Answers QueryInterface for the interface chain of ICoreWebView2Controller4, with the reference
// counting inherited from Object. Final, since nothing is meant to derive from it.
class FakeController final : public Object<ICoreWebView2Controller4> {
public:
    FakeController(std::shared_ptr<Runtime> runtime, ComPtr<FakeWebView> web_view)
        : runtime_(std::move(runtime)), web_view_(std::move(web_view)) {}

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override;
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override;
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override;
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override;
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;
    HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allow) override;
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allow) override;

private:
    // Shared ownership keeps the record valid for as long as a caller holds the controller.
    std::shared_ptr<Runtime> runtime_;
    // A counted reference that Close does not drop, so the web view object outlives the closing.
    ComPtr<FakeWebView> web_view_;
};

}  // namespace plexora::testing::webview2
