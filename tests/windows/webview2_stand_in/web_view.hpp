#pragma once
// The web view (ICoreWebView2): what the window asks of it goes into the
// record; its events are raised only when the stand-in drives them.
#include "event_args.hpp"
#include "event_handlers.hpp"
#include "runtime.hpp"
#include "settings.hpp"

#include <memory>
#include <string>

namespace plexora::testing::webview2 {

class FakeWebView final : public Object<ICoreWebView2> {
public:
    explicit FakeWebView(std::shared_ptr<Runtime> runtime);

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) override;
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;

// Writes the add_ and remove_ methods for one event; Event is pasted into both names, so
// NavigationStarting gives add_NavigationStarting and remove_NavigationStarting. Because of
// override, a misspelt event fails to compile. Adding is refused once the runtime is closed, but
// removing is passed on even then, so the window may unregister after closing the controller.
#define PLEXORA_STAND_IN_EVENT(Event, Handler, handlers)                                                  \
    HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) override {     \
        return runtime_->closed() ? closed_error : handlers.add(handler, token);                          \
    }                                                                                                     \
    HRESULT STDMETHODCALLTYPE remove_##Event(EventRegistrationToken token) override { return handlers.remove(token); }
    // The handler interface named here has to be the one its list below is declared with. A
    // further event needs a line here, a list, and a clear() in close().
    PLEXORA_STAND_IN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
    PLEXORA_STAND_IN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
    PLEXORA_STAND_IN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested_)
    PLEXORA_STAND_IN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_)
    PLEXORA_STAND_IN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_received_)
    PLEXORA_STAND_IN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
    PLEXORA_STAND_IN_EVENT(ContainsFullScreenElementChanged,
                           ICoreWebView2ContainsFullScreenElementChangedEventHandler, full_screen_changed_)
    PLEXORA_STAND_IN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, title_changed_)
#undef PLEXORA_STAND_IN_EVENT

    // The page's side, driven by the stand-in. Each returns what the
    // handlers made of the event.
    bool navigation_starting(const std::wstring& uri, bool user_initiated);  // true: cancelled
    // Null when no filter matches (the runtime then goes to the network).
    ComPtr<FakeWebResourceRequestedArgs> resource_requested(const std::wstring& uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                            const std::wstring& method);
    // Unlike resource_requested, this has no filter to pass, so arguments come back each time. A
    // deferral may still be pending, so the caller waits for it before reading the result.
    ComPtr<FakeNewWindowRequestedArgs> new_window_requested(const std::wstring& uri, bool user_initiated);
    bool web_message_received(FakeWebMessageReceivedArgs* args);  // false: the page cannot post
    void full_screen_element(bool contains);
    // Raises the event and changes nothing else: the page stays loaded and the test can go on
    // driving the view.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void document_title_changes(const std::wstring& title);

    // The controller closed: the handlers go, and with them what they hold.
    void close();

private:
    // Must stay declared before settings_: members are initialised in declaration order, and the
    // constructor builds settings_ from this pointer. In the other order the settings would get an
    // empty one.
    std::shared_ptr<Runtime> runtime_;
    // One object for the life of the view; get_Settings hands out the same one each time.
    ComPtr<FakeSettings> settings_;
    // Cancelled navigations use up a number too: if the first is cancelled it had 1, and the next
    // gets 2.
    UINT64 next_navigation_id_ = 1;
    // Only counts up, so the id of a removed script is not given out again: add, add, remove "1",
    // add gives "3".
    int next_script_id_ = 1;
    EventHandlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    EventHandlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    EventHandlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
    EventHandlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    EventHandlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_;
    EventHandlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    EventHandlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
    EventHandlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_;
};

}  // namespace plexora::testing::webview2
