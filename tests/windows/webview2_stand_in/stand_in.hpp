#pragma once
// A stand-in for the WebView2 runtime, for testing the window where the
// runtime cannot run. The window gets its environment from
// create_environment() instead of the installed runtime; the test then sees
// what the window did (record()) and plays the page's and the user's side
// (navigation_starting, request_resource, page_posts_*, ...).
//
// Everything happens on the test's thread, which must have initialised COM
// as a single-threaded apartment (as the runtime requires). Completions
// (environment, controller, document-created scripts, ExecuteScript) come
// later from that thread's message loop, never inside the call that started
// them: pump_messages_until waits for them. Events are raised only when the
// test drives them, synchronously, in the order the handlers were added.
#include "record.hpp"

#include "shell/win/webview_environment.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plexora::testing::webview2 {

struct Runtime;

enum class NavigationOutcome {
    proceeded,    // Source is the new URI; the document-created scripts ran in it
    cancelled,    // a handler set Cancel; Source is unchanged
    no_web_view,  // no controller was delivered, or it was closed: nothing was raised
};

struct NewWindowOutcome {
    bool handled = false;       // Handled set, or a window given: the runtime opens no pop-up of its own
    bool window_given = false;  // NewWindow set
};

struct ResourceAnswer {
    // False when no filter matched (the runtime would go to the network), no
    // handler set a response, or a deferral was not completed in time.
    bool answered = false;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;                                          // the content stream's bytes
    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

class StandIn {
public:
    StandIn();
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // The window's seam. Each call is one environment request.
    shell::win::CreateEnvironment create_environment();

    // Failure switches, for the requests made after them. A missing runtime
    // is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), reported at once.
    void fail_environment_creation(HRESULT code, Reported when = Reported::at_once);
    void fail_controller_creation(HRESULT code);  // reported later, to the handler

    const Record& record() const;
    const Page& page() const;
    // A controller was delivered and not closed.
    bool web_view_ready() const;

    // The page's and the user's side.
    NavigationOutcome navigation_starting(std::string_view uri, bool user_initiated);
    // The window's latest Navigate, as the runtime would start it (not user-initiated);
    // no_web_view also when the window has asked for none.
    NavigationOutcome load_requested_navigation();
    NewWindowOutcome new_window_requested(std::string_view uri, bool user_initiated = true);
    // Messages are pumped while a handler's deferral is pending, up to `deferral_limit`.
    ResourceAnswer request_resource(std::string_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                    std::string_view method = "GET",
                                    std::chrono::milliseconds deferral_limit = std::chrono::minutes(2));
    // chrome.webview.postMessage; `source` is the sending document's URI, the
    // current document's when not given. False when nothing reached the
    // window: no web view, or web messages were off when the document loaded.
    bool page_posts_string(std::string_view text, std::optional<std::string> source = {});
    // `json` is the posted value as the runtime serialises it; it must be valid JSON.
    bool page_posts_json(std::string_view json, std::optional<std::string> source = {});
    // chrome.webview.postMessageWithAdditionalObjects(value, files): File objects with these paths.
    bool page_posts_with_files(std::string_view json, const std::vector<std::filesystem::path>& paths,
                               std::optional<std::string> source = {});
    // Raises ContainsFullScreenElementChanged when the state changes; false without a web view.
    bool full_screen_element(bool contains);
    bool process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    bool document_title_changes(std::string_view title);

private:
    bool post_message(std::wstring json, std::optional<std::wstring> as_string,
                      const std::vector<std::filesystem::path>& paths, std::optional<std::string> source);

    std::shared_ptr<Runtime> runtime_;
};

// Dispatches the thread's messages until `done()` holds or `limit` has
// passed; says whether it holds. A WM_QUIT met on the way is posted again
// for the caller's own loop.
bool pump_messages_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace plexora::testing::webview2
