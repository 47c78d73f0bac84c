/*
 * The argument classes here answer an event's getters from values set in their constructors, and
 * keep what a handler puts back in fields of their own. Plain accessors such as cancelled(),
 * handled() and response() let the side that raises the event read that outcome without COM calls.
 * For the classes that derive from Deferrable, deferral().pending() has to be looked at first,
 * since the answer may still be on its way when the handlers have returned.
 */
#pragma once
// The arguments the web view's events carry, and the deferral that lets a
// handler answer after it has returned.
#include "com_object.hpp"
#include "http_objects.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plexora::testing::webview2 {

// A fresh state is not pending, a taken one is, and a taken and completed one is not again. An
// event whose handler takes no deferral is therefore settled as soon as the handlers return.
struct DeferralState {
    bool taken = false;
    bool completed = false;
    // The event's outcome is read once no deferral is pending.
    bool pending() const { return taken && !completed; }
};

// Holds the shared state and not the event arguments. The arguments can thus keep a reference to
// their deferral without the two keeping each other alive.
class FakeDeferral final : public Object<ICoreWebView2Deferral> {
public:
    explicit FakeDeferral(std::shared_ptr<DeferralState> state) : state_(std::move(state)) {}
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    // Shared ownership, so a Complete that comes after the arguments are gone still has a live
    // state to work on.
    std::shared_ptr<DeferralState> state_;
};

// One deferral per event: a second GetDeferral gets the same one.
class Deferrable {
public:
    // The reference is good only while the arguments object lives, so whoever waits for the
    // deferral must hold on to that object.
    const DeferralState& deferral() const { return *state_; }

protected:
    // Deferrable is not a COM interface, so each event class overrides its own interface's
    // GetDeferral and forwards it here.
    HRESULT get_deferral(ICoreWebView2Deferral** deferral);

private:
    std::shared_ptr<DeferralState> state_ = std::make_shared<DeferralState>();
    // Starts out null; kept as a member so that a later call can be given the same object.
    ComPtr<FakeDeferral> deferral_;
};

class FakeWebResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs>,
                                           public Deferrable {
public:
    FakeWebResourceRequestedArgs(ComPtr<FakeRequest> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(std::move(request)), context_(context) {}
    // A borrowed pointer: null while no response is held, and valid only as long as response_
    // keeps the object.
    FakeResponse* response() const { return response_.Get(); }

    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        return copy_out(request_, request);
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
        return copy_out(response_, response);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return get_deferral(deferral); }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

private:
    ComPtr<FakeRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    // Typed as the fake and not as the interface, so that its status, reason and headers can be
    // read directly.
    ComPtr<FakeResponse> response_;
};

class FakeNavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    FakeNavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id)
        : uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}
    // False unless a handler changes it through put_Cancel, so read it after the handlers have
    // run.
    bool cancelled() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override;
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
        return copy_out(headers_, headers);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override;
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

private:
    std::wstring uri_;
    bool user_initiated_;
    // The completed event carries an id too. The two belong to one navigation when the ids are
    // equal, so both must be built with the same number.
    UINT64 id_;
    bool cancel_ = false;
    // Starts empty and belongs to this object; it is not linked to the headers of any FakeRequest.
    ComPtr<FakeRequestHeaders> headers_ = make<FakeRequestHeaders>();
};

class FakeNavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    // Success and status are stored as given and not checked against each other, so the caller has
    // to pass a pair that agrees.
    FakeNavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}

    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override;
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override;
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override;

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

class FakeNewWindowRequestedArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs>, public Deferrable {
public:
    FakeNewWindowRequestedArgs(std::wstring uri, bool user_initiated)
        : uri_(std::move(uri)), user_initiated_(user_initiated) {}
    bool handled() const { return handled_; }
    // Kept apart from handled(): supplying a window and marking the event handled are separate
    // answers, so check both.
    bool window_given() const { return new_window_ != nullptr; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override;
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override { return copy_out(new_window_, window); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override;
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) override;
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override { return get_deferral(deferral); }

private:
    std::wstring uri_;
    bool user_initiated_;
    bool handled_ = false;
    // Holds a reference, so the window given by a handler stays alive at least as long as these
    // arguments keep it.
    ComPtr<ICoreWebView2> new_window_;
};

class FakeFile final : public Object<ICoreWebView2File> {
public:
    explicit FakeFile(std::wstring path) : path_(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override { return copy_out(path_, path); }

private:
    std::wstring path_;
};

class FakeObjectCollection final : public Object<ICoreWebView2ObjectCollectionView> {
public:
    explicit FakeObjectCollection(std::vector<ComPtr<IUnknown>> objects) : objects_(std::move(objects)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override;

private:
    // Held as IUnknown because the collection hands out untyped objects; a reader queries each for
    // the interface it needs, such as ICoreWebView2File for a FakeFile.
    std::vector<ComPtr<IUnknown>> objects_;
};

// Implements the second version of the interface because get_AdditionalObjects was added there.
class FakeWebMessageReceivedArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs2> {
public:
    // `as_string` is set when the page posted a string: only then does TryGetWebMessageAsString succeed.
    FakeWebMessageReceivedArgs(std::wstring source, std::wstring json, std::optional<std::wstring> as_string,
                               const std::vector<std::filesystem::path>& files);

    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return copy_out(source_, source); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return copy_out(json_, json); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override;
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** objects) override {
        return copy_out(objects_, objects);
    }

private:
    std::wstring source_;
    std::wstring json_;
    // An optional, so that a posted empty string (set, but with no characters) stays distinct from
    // a posted number or object (not set).
    std::optional<std::wstring> as_string_;
    ComPtr<FakeObjectCollection> objects_;
};

class FakeProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override;

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace plexora::testing::webview2
