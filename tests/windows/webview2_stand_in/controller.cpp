/*
 * Puts the controller's calls into the shared runtime record, where a test can read what the
 * window asked for. Setters write to the record and getters read the same fields back, so both
 * sides see one state. Close marks that record and shuts the web view; from then on the other
 * methods answer closed_error.
 */
#include "controller.hpp"

namespace plexora::testing::webview2 {

namespace {

// Common body of the getters. The pointer is checked before the closed state, so a null pointer
// gives E_POINTER even after Close, and on failure the output is left untouched. The cast turns a
// recorded bool into a BOOL.
template <typename Value, typename Out>
HRESULT give(const Runtime& runtime, const Value& value, Out* out) {
    if (!out) return E_POINTER;
    if (runtime.closed()) return closed_error;
    *out = static_cast<Out>(value);
    return S_OK;
}

}  // namespace

HRESULT FakeController::get_IsVisible(BOOL* visible) { return give(*runtime_, runtime_->record.visible, visible); }

HRESULT FakeController::put_IsVisible(BOOL visible) {
    if (runtime_->closed()) return closed_error;
    // BOOL is an integer, so a value such as 2 also counts as true.
    runtime_->record.visible = visible != FALSE;
    return S_OK;
}

HRESULT FakeController::get_Bounds(RECT* bounds) { return give(*runtime_, runtime_->record.bounds, bounds); }

HRESULT FakeController::put_Bounds(RECT bounds) {
    if (runtime_->closed()) return closed_error;
    runtime_->record.bounds = bounds;
    return S_OK;
}

HRESULT FakeController::get_ZoomFactor(double* factor) { return give(*runtime_, runtime_->record.zoom_factor, factor); }

HRESULT FakeController::put_ZoomFactor(double factor) {
    if (runtime_->closed()) return closed_error;
    // Written as a negation so that NaN is refused along with zero and negative factors: NaN > 0
    // is false.
    if (!(factor > 0)) return E_INVALIDARG;
    runtime_->record.zoom_factor = factor;
    return S_OK;
}

HRESULT FakeController::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (runtime_->closed()) return closed_error;
    runtime_->record.focus_moves.push_back(reason);
    return S_OK;
}

HRESULT FakeController::get_ParentWindow(HWND* parent) { return give(*runtime_, runtime_->record.parent_window, parent); }

HRESULT FakeController::put_ParentWindow(HWND parent) {
    if (runtime_->closed()) return closed_error;
    runtime_->record.parent_window = parent;
    return S_OK;
}

HRESULT FakeController::NotifyParentWindowPositionChanged() {
    if (runtime_->closed()) return closed_error;
    ++runtime_->record.parent_position_notifications;
    return S_OK;
}

// A second Close succeeds and does nothing. The record is marked before the web view is closed, so
// code run by that step already finds the controller closed.
HRESULT FakeController::Close() {
    if (runtime_->closed()) return S_OK;
    runtime_->record.controller_closed = true;
    web_view_->close();
    return S_OK;
}

HRESULT FakeController::get_CoreWebView2(ICoreWebView2** web_view) {
    if (!web_view) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    // copy_out adds a reference for the caller; the controller keeps its own.
    return copy_out(web_view_, web_view);
}

HRESULT FakeController::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) {
    return give(*runtime_, runtime_->record.background_color, color);
}

HRESULT FakeController::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    if (runtime_->closed()) return closed_error;
    // Only opaque and fully transparent colours are supported.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    // Alpha 1 to 254 has been refused above, and a refused colour leaves the previous one in
    // place.
    runtime_->record.background_color = color;
    return S_OK;
}

HRESULT FakeController::get_AllowExternalDrop(BOOL* allow) {
    return give(*runtime_, runtime_->record.allow_external_drop, allow);
}

HRESULT FakeController::put_AllowExternalDrop(BOOL allow) {
    if (runtime_->closed()) return closed_error;
    runtime_->record.allow_external_drop = allow != FALSE;
    return S_OK;
}

}  // namespace plexora::testing::webview2
