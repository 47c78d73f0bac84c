#include "web_view.hpp"

#include "platform/windows/wide_text.hpp"
#include "uri_filter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cwctype>

namespace plexora::testing::webview2 {

using platform::to_utf8;
using platform::to_wide;

namespace {

// An absolute URI starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::wstring_view uri) {
    const auto colon = uri.find(L':');
    // The tests run in this order so that uri[0] is read only when a colon follows it. "https:x"
    // passes; "/map" has no colon and "1a:b" starts with a digit, so both fail. Nothing after the
    // colon is checked.
    if (colon == 0 || colon == std::wstring_view::npos || !std::iswalpha(uri[0])) return false;
    return std::all_of(uri.begin(), uri.begin() + static_cast<std::ptrdiff_t>(colon),
                       [](wchar_t c) { return std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.'; });
}

}  // namespace

FakeWebView::FakeWebView(std::shared_ptr<Runtime> runtime)
    : runtime_(std::move(runtime)), settings_(make<FakeSettings>(runtime_)) {}

HRESULT FakeWebView::get_Settings(ICoreWebView2Settings** settings) {
    if (runtime_->closed()) return closed_error;
    return copy_out(settings_, settings);
}

HRESULT FakeWebView::get_Source(LPWSTR* uri) {
    if (runtime_->closed()) return closed_error;
    return copy_out(to_wide(runtime_->page.source), uri);
}

// Only notes the request. The page and its Source stay as they are until the test plays the
// navigation.
HRESULT FakeWebView::Navigate(LPCWSTR uri) {
    // The pointer is checked first, so a null argument gives E_POINTER even on a closed view.
    if (!uri) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    if (!has_scheme(uri)) return E_INVALIDARG;
    runtime_->record.navigations.push_back(to_utf8(uri));
    return S_OK;
}

HRESULT FakeWebView::NavigateToString(LPCWSTR html) {
    if (!html) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    runtime_->record.navigations_to_string.push_back(to_utf8(html));
    return S_OK;
}

HRESULT FakeWebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    if (!script) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    // The id is a decimal string, "1" for the first script. The closure below holds its own copy,
    // so the pointer given to the handler is valid during the call.
    const std::wstring id = std::to_wstring(next_script_id_++);
    runtime_->record.document_created_scripts.push_back({to_utf8(id), to_utf8(script)});
    if (done)
        runtime_->post([handler = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(done), id] { handler->Invoke(S_OK, id.c_str()); });
    return S_OK;
}

// An unknown id removes nothing and still succeeds. Documents already loaded keep their list of
// scripts that ran.
HRESULT FakeWebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    if (!id) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    std::erase_if(runtime_->record.document_created_scripts,
                  [id = to_utf8(id)](const DocumentScript& script) { return script.id == id; });
    return S_OK;
}

HRESULT FakeWebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
    if (!script) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    runtime_->record.executed_scripts.push_back(to_utf8(script));
    // The script's value as JSON; the stand-in runs no script, so undefined: "null".
    if (done) runtime_->post([handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>(done)] { handler->Invoke(S_OK, L"null"); });
    return S_OK;
}

HRESULT FakeWebView::PostWebMessageAsJson(LPCWSTR json) {
    if (!json) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    // This asks the current document, not the current setting: a change to the setting counts from
    // the next navigation on.
    if (!runtime_->page.web_messages_enabled) return E_INVALIDARG;
    std::string text = to_utf8(json);
    if (!nlohmann::json::accept(text)) return E_INVALIDARG;
    runtime_->record.posted_messages.push_back({PostedMessage::Kind::json, std::move(text)});
    return S_OK;
}

HRESULT FakeWebView::PostWebMessageAsString(LPCWSTR text) {
    if (!text) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    if (!runtime_->page.web_messages_enabled) return E_INVALIDARG;
    runtime_->record.posted_messages.push_back({PostedMessage::Kind::string, to_utf8(text)});
    return S_OK;
}

HRESULT FakeWebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // Equal filters are stored as separate entries, which is what lets removal take them away one
    // at a time.
    if (runtime_->closed()) return closed_error;
    // A null URI is an empty filter: it matches nothing.
    runtime_->record.resource_filters.push_back({uri ? to_utf8(uri) : std::string(), context});
    return S_OK;
}

HRESULT FakeWebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    if (runtime_->closed()) return closed_error;
    auto& filters = runtime_->record.resource_filters;
    // Added twice, removed twice: one at a time.
    const auto found = std::ranges::find(filters, ResourceFilter{uri ? to_utf8(uri) : std::string(), context});
    // Unlike removing a script, removing a filter that is not there is an error.
    if (found == filters.end()) return E_INVALIDARG;
    filters.erase(found);
    return S_OK;
}

HRESULT FakeWebView::get_ContainsFullScreenElement(BOOL* contains) {
    if (!contains) return E_POINTER;
    if (runtime_->closed()) return closed_error;
    *contains = runtime_->page.contains_full_screen_element;
    return S_OK;
}

HRESULT FakeWebView::get_DocumentTitle(LPWSTR* title) {
    if (runtime_->closed()) return closed_error;
    return copy_out(to_wide(runtime_->page.title), title);
}

// Raises NavigationStarting, then either reports a cancelled completion and leaves the page alone,
// or replaces the page's state and reports success. Both events carry the same id, so a handler
// can pair them.
bool FakeWebView::navigation_starting(const std::wstring& uri, bool user_initiated) {
    const UINT64 id = next_navigation_id_++;
    auto args = make<FakeNavigationStartingArgs>(uri, user_initiated, id);
    navigation_starting_.raise(this, args.Get());
    if (args->cancelled()) {
        auto completed = make<FakeNavigationCompletedArgs>(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
        navigation_completed_.raise(this, completed.Get());
        return true;
    }
    // The new document: the scripts added by now run in it, and the
    // settings that apply per document are read now.
    Page& page = runtime_->page;
    // The page is filled in before NavigationCompleted is raised, so a handler that reads Source
    // there sees the new URI.
    page.source = to_utf8(uri);
    page.scripts_run.clear();
    for (const auto& script : runtime_->record.document_created_scripts) page.scripts_run.push_back(script.script);
    // A snapshot for this document. A NavigationStarting handler can still change the setting in
    // time; a NavigationCompleted handler changes it for the next document only.
    page.web_messages_enabled = runtime_->record.settings.is_web_message_enabled;
    page.title = page.source;  // until the document names itself
    page.contains_full_screen_element = false;
    ++page.documents_loaded;
    auto completed = make<FakeNavigationCompletedArgs>(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id);
    navigation_completed_.raise(this, completed.Get());
    return false;
}

ComPtr<FakeWebResourceRequestedArgs> FakeWebView::resource_requested(const std::wstring& uri,
                                                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                                     const std::wstring& method) {
    // Handlers see the request without its fragment: "app:/map#top" is matched and passed on as
    // "app:/map".
    const std::wstring requested(without_fragment(uri));
    // One matching filter is enough, and the event is raised once however many match.
    const bool filtered = std::ranges::any_of(runtime_->record.resource_filters, [&](const ResourceFilter& filter) {
        return filter_matches(to_wide(filter.uri), filter.context, requested, context);
    });
    if (!filtered) return nullptr;
    auto args = make<FakeWebResourceRequestedArgs>(make<FakeRequest>(requested, method), context);
    resource_requested_.raise(this, args.Get());
    // Returned even if no handler set a response; the caller looks for one after any deferral is
    // complete.
    return args;
}

ComPtr<FakeNewWindowRequestedArgs> FakeWebView::new_window_requested(const std::wstring& uri, bool user_initiated) {
    auto args = make<FakeNewWindowRequestedArgs>(uri, user_initiated);
    new_window_requested_.raise(this, args.Get());
    return args;
}

bool FakeWebView::web_message_received(FakeWebMessageReceivedArgs* args) {
    // Without web messages the page's postMessage throws; nothing reaches the host.
    if (!runtime_->page.web_messages_enabled) return false;
    web_message_received_.raise(this, args);
    return true;
}

void FakeWebView::full_screen_element(bool contains) {
    // Setting the state it already has raises nothing, so true, true, false gives two events from
    // a page that began with false.
    if (runtime_->page.contains_full_screen_element == contains) return;
    runtime_->page.contains_full_screen_element = contains;
    // This event has no argument object. The cast gives the null pointer an interface type, which
    // a bare nullptr lacks.
    full_screen_changed_.raise(this, static_cast<IUnknown*>(nullptr));
}

void FakeWebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make<FakeProcessFailedArgs>(kind);
    process_failed_.raise(this, args.Get());
}

void FakeWebView::document_title_changes(const std::wstring& title) {
    // Stored before the event, so a handler that calls get_DocumentTitle reads the new title.
    // Unlike full screen, an unchanged title raises the event again.
    runtime_->page.title = to_utf8(title);
    title_changed_.raise(this, static_cast<IUnknown*>(nullptr));
}

// Drops the handlers only; the record and the page stay for the test to read. A new event list has
// to be cleared here too, or its handlers would keep what they hold of the window.
void FakeWebView::close() {
    navigation_starting_.clear();
    navigation_completed_.clear();
    resource_requested_.clear();
    new_window_requested_.clear();
    web_message_received_.clear();
    process_failed_.clear();
    full_screen_changed_.clear();
    title_changed_.clear();
}

}  // namespace plexora::testing::webview2
