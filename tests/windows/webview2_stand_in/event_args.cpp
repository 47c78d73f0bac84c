/*
 * Event argument objects that carry values to a window's handlers and keep what the handlers set,
 * such as a cancelled navigation, a response or a handled popup. Getters go through one small
 * helper, and setters store into members. A deferral shares its state with the arguments it came
 * from, so completion can be seen from there.
 */
#include "event_args.hpp"

namespace plexora::testing::webview2 {

namespace {

// Common body of the simple getters: null is refused, and the cast fits the stored type to the COM
// one, such as bool to BOOL.
template <typename Value, typename Out>
HRESULT give(Value value, Out* out) {
    if (!out) return E_POINTER;
    *out = static_cast<Out>(value);
    return S_OK;
}

}  // namespace

// Works once; a second call reports ERROR_INVALID_STATE and changes nothing.
HRESULT FakeDeferral::Complete() {
    if (state_->completed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    state_->completed = true;
    return S_OK;
}

// The first call creates the deferral and marks it as taken; later calls give out the same object
// with another reference. All of them therefore share one completion.
HRESULT Deferrable::get_deferral(ICoreWebView2Deferral** deferral) {
    if (!deferral_) {
        state_->taken = true;
        deferral_ = make<FakeDeferral>(state_);
    }
    return copy_out(deferral_, deferral);
}

HRESULT FakeWebResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
    // Only a response the environment made can be sent (CreateWebResourceResponse).
    auto* ours = dynamic_cast<FakeResponse*>(response);
    // A null response passes and clears the stored one; an object of another class fails the cast
    // and is refused.
    if (response && !ours) return E_INVALIDARG;
    response_ = ours;
    return S_OK;
}

HRESULT FakeWebResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
    return give(context_, context);
}

HRESULT FakeNavigationStartingArgs::get_IsUserInitiated(BOOL* user_initiated) {
    return give(user_initiated_, user_initiated);
}
HRESULT FakeNavigationStartingArgs::get_IsRedirected(BOOL* redirected) { return give(false, redirected); }
HRESULT FakeNavigationStartingArgs::get_Cancel(BOOL* cancel) { return give(cancel_, cancel); }
HRESULT FakeNavigationStartingArgs::put_Cancel(BOOL cancel) {
    // Any nonzero BOOL becomes true, and the last call wins, so a handler can also take back a
    // cancellation.
    cancel_ = cancel != FALSE;
    return S_OK;
}
HRESULT FakeNavigationStartingArgs::get_NavigationId(UINT64* id) { return give(id_, id); }

HRESULT FakeNavigationCompletedArgs::get_IsSuccess(BOOL* success) { return give(success_, success); }
HRESULT FakeNavigationCompletedArgs::get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) {
    return give(status_, status);
}
HRESULT FakeNavigationCompletedArgs::get_NavigationId(UINT64* id) { return give(id_, id); }

HRESULT FakeNewWindowRequestedArgs::put_NewWindow(ICoreWebView2* window) {
    new_window_ = window;
    return S_OK;
}
HRESULT FakeNewWindowRequestedArgs::put_Handled(BOOL handled) {
    handled_ = handled != FALSE;
    return S_OK;
}
HRESULT FakeNewWindowRequestedArgs::get_Handled(BOOL* handled) { return give(handled_, handled); }
HRESULT FakeNewWindowRequestedArgs::get_IsUserInitiated(BOOL* user_initiated) {
    return give(user_initiated_, user_initiated);
}

HRESULT FakeObjectCollection::get_Count(UINT32* count) { return give(objects_.size(), count); }

HRESULT FakeObjectCollection::GetValueAtIndex(UINT32 index, IUnknown** value) {
    if (!value) return E_POINTER;
    // Valid indexes run from 0 to size - 1, so an empty collection refuses them all.
    if (index >= objects_.size()) return E_INVALIDARG;
    return copy_out(objects_[index], value);
}

// Wraps the paths as file objects in their given order. The collection is made even without files,
// so its count is then 0 instead of the collection being absent.
FakeWebMessageReceivedArgs::FakeWebMessageReceivedArgs(std::wstring source, std::wstring json,
                                                       std::optional<std::wstring> as_string,
                                                       const std::vector<std::filesystem::path>& files)
    : source_(std::move(source)), json_(std::move(json)), as_string_(std::move(as_string)) {
    std::vector<ComPtr<IUnknown>> objects;
    for (const auto& path : files) objects.emplace_back(make<FakeFile>(path.wstring()));
    objects_ = make<FakeObjectCollection>(std::move(objects));
}

HRESULT FakeWebMessageReceivedArgs::TryGetWebMessageAsString(LPWSTR* text) {
    if (!text) return E_POINTER;
    // An empty optional differs from an empty string: the first fails with a null text, the second
    // succeeds with a text of length zero.
    if (!as_string_) {
        *text = nullptr;
        return E_INVALIDARG;  // the page posted something other than a string
    }
    return copy_out(*as_string_, text);
}

HRESULT FakeProcessFailedArgs::get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) { return give(kind_, kind); }

}  // namespace plexora::testing::webview2
