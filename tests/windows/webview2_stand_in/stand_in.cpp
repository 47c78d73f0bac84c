/*
 * Plays the browser's part in a test: it hands the window a factory for a fake environment, then
 * turns each test call into an event on the live FakeWebView and reports what the handlers made of
 * it. All state sits in one Runtime, shared with the factory and the view, so both keep working if
 * they outlive the StandIn. The environment arrives through a posted completion, so a test has to
 * pump messages until web_view_ready() holds before it drives an event. Until then the driving
 * calls return their "nothing happened" value.
 */
#include "stand_in.hpp"

#include "controller.hpp"
#include "environment.hpp"
#include "platform/windows/wide_text.hpp"
#include "runtime.hpp"
#include "web_view.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace plexora::testing::webview2 {

using platform::to_utf8;
using platform::to_wide;

namespace {

// More than any page resource or map file the window serves.
constexpr std::size_t body_limit = 256u << 20;

// Reads from the stream's current position to its end. A null stream is an empty body, not a
// failure; nullopt means a failed read or a body over the limit, which request_resource reports as
// unanswered.
std::optional<std::string> read_all(IStream* stream) {
    std::string body;
    if (!stream) return body;
    char chunk[64 * 1024];
    for (;;) {
        ULONG read = 0;
        const HRESULT result = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(result)) return std::nullopt;
        // The bytes are kept before the end is tested, because a short last read can return
        // S_FALSE together with data. A stream that ends with S_OK and zero bytes is caught by the
        // other half of the test.
        body.append(chunk, read);
        if (body.size() > body_limit) return std::nullopt;
        if (result == S_FALSE || read == 0) return body;
    }
}

// The runtime's objects live in a single-threaded apartment; creating the
// environment anywhere else fails as it does with the runtime.
HRESULT check_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    // A thread that never initialised COM can still be reported as a member of the process's
    // multithreaded apartment; the qualifier tells that case apart, so it gets "not initialised"
    // rather than "wrong mode".
    if (FAILED(CoGetApartmentType(&type, &qualifier)) || qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA)
        return CO_E_NOTINITIALIZED;
    // The first single-threaded apartment of a process has its own type, so a test on the main
    // thread needs the second comparison.
    if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
    return S_OK;
}

// The getter is passed as a member pointer so that one function reads any string option. Without
// an options object the value is empty.
std::string option(ICoreWebView2EnvironmentOptions* options,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
    if (!options) return {};
    LPWSTR value = nullptr;
    const HRESULT result = (options->*get)(&value);
    return to_utf8(take_string(result, value));
}

// Throws instead of returning false, because false from the page_posts_* calls means that the
// window was not reached.
void check_json(std::string_view json) {
    if (!nlohmann::json::accept(json))
        throw std::invalid_argument("webview2 stand-in: a page posts only JSON the runtime made: " + std::string(json));
}

// A posted value that is a string can also be read as one, as the runtime
// lets TryGetWebMessageAsString do.
std::optional<std::wstring> posted_string(std::string_view json) {
    // parse throws on malformed text, so callers run check_json first. The text "hi" with its
    // quotes gives hi; {"a":1} gives nullopt.
    const auto value = nlohmann::json::parse(json);
    if (!value.is_string()) return std::nullopt;
    return to_wide(value.get<std::string>());
}

}  // namespace

std::optional<std::string> ResourceAnswer::header(std::string_view name) const {
    // Names of different length never match. The lambda takes unsigned char because std::tolower
    // is undefined for negative values, which a plain char above 127 can be.
    const auto same = [&](const std::string& each) {
        return std::ranges::equal(each, name,
                                  [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    };
    for (const auto& [each, value] : headers)
        if (same(each)) return value;
    return std::nullopt;
}

StandIn::StandIn() : runtime_(std::make_shared<Runtime>()) {}

StandIn::~StandIn() {
    // The fakes may outlive the stand-in in the window's hands; what they
    // hold of the window (handlers, pending completions) goes now, which
    // also breaks the cycle between the runtime and its objects.
    if (runtime_->web_view) runtime_->web_view->close();
    // close() has to come before this: once the pointer is reset the view can't be reached from
    // here, and a window still holding it would keep its handlers alive.
    runtime_->controller.Reset();
    runtime_->web_view.Reset();
    runtime_->later.reset();
}

// The lambda owns a share of the runtime, so the window may call it at any later time. S_OK from
// it means only that the request was accepted; the outcome goes to the handler.
shell::win::CreateEnvironment StandIn::create_environment() {
    return [runtime = runtime_](const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
        if (!done) return E_POINTER;
        // Refused calls return before the record is touched, so they are not counted as
        // environment requests. Requests that fail through the switch below are counted.
        if (const HRESULT apartment = check_apartment(); FAILED(apartment)) return apartment;
        Record& record = runtime->record;
        ++record.environment_requests;
        record.user_data_folder = std::filesystem::path(user_data_folder);
        record.language = option(options, &ICoreWebView2EnvironmentOptions::get_Language);
        record.additional_browser_arguments =
            option(options, &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
        // The handler is invoked after this call has returned, so a reference is held for the
        // posted closure; the caller may release its own by then.
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler(done);
        if (const auto failure = runtime->environment_failure) {
            // Reported at once, the code is the return value and the handler is never invoked.
            // Otherwise the call succeeds and the handler gets the code with a null environment.
            if (failure->when == Reported::at_once) return failure->code;
            runtime->post([handler, code = failure->code] { handler->Invoke(code, nullptr); });
            return S_OK;
        }
        auto environment = make<FakeEnvironment>(runtime);
        runtime->post([handler, environment] { handler->Invoke(S_OK, environment.Get()); });
        return S_OK;
    };
}

// The factory looks at this switch on each request, so it also works on a factory the window
// already holds.
void StandIn::fail_environment_creation(HRESULT code, Reported when) {
    runtime_->environment_failure = Failure{code, when};
}

void StandIn::fail_controller_creation(HRESULT code) { runtime_->controller_failure = code; }

const Record& StandIn::record() const { return runtime_->record; }

const Page& StandIn::page() const { return runtime_->page; }

bool StandIn::web_view_ready() const { return runtime_->web_view && !runtime_->closed(); }

NavigationOutcome StandIn::navigation_starting(std::string_view uri, bool user_initiated) {
    if (!web_view_ready()) return NavigationOutcome::no_web_view;
    return runtime_->web_view->navigation_starting(to_wide(uri), user_initiated) ? NavigationOutcome::cancelled
                                                                                 : NavigationOutcome::proceeded;
}

NavigationOutcome StandIn::load_requested_navigation() {
    if (runtime_->record.navigations.empty()) return NavigationOutcome::no_web_view;
    // The copy stays valid if a handler calls Navigate during the event, which may reallocate the
    // list. The entry is not removed, so a second call loads the same URI again.
    return navigation_starting(std::string(runtime_->record.navigations.back()), false);
}

NewWindowOutcome StandIn::new_window_requested(std::string_view uri, bool user_initiated) {
    if (!web_view_ready()) return {};
    auto args = runtime_->web_view->new_window_requested(to_wide(uri), user_initiated);
    // The handler may finish its decision later, so the flags are read only once the deferral is
    // complete; on a timeout both stay false.
    if (args->deferral().pending() && !pump_messages_until([&] { return !args->deferral().pending(); })) return {};
    return {args->handled() || args->window_given(), args->window_given()};
}

ResourceAnswer StandIn::request_resource(std::string_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                         std::string_view method, std::chrono::milliseconds deferral_limit) {
    if (!web_view_ready()) return {};
    auto args = runtime_->web_view->resource_requested(to_wide(uri), context, to_wide(method));
    if (!args) return {};
    // With a deferral the response is read when it completes, not when the handler returns.
    if (args->deferral().pending() && !pump_messages_until([&] { return !args->deferral().pending(); }, deferral_limit))
        return {};
    const FakeResponse* response = args->response();
    if (!response) return {};
    auto body = read_all(response->content());
    // A body that can't be read in full gives no partial answer: status and headers are dropped
    // too.
    if (!body) return {};
    ResourceAnswer answer{true, response->status(), to_utf8(response->reason()), {}, std::move(*body)};
    for (const auto& [name, value] : response->headers()) answer.headers.emplace_back(to_utf8(name), to_utf8(value));
    return answer;
}

bool StandIn::post_message(std::wstring json, std::optional<std::wstring> as_string,
                           const std::vector<std::filesystem::path>& paths, std::optional<std::string> source) {
    if (!web_view_ready()) return false;
    auto args = make<FakeWebMessageReceivedArgs>(to_wide(source.value_or(runtime_->page.source)), std::move(json),
                                                 std::move(as_string), paths);
    return runtime_->web_view->web_message_received(args.Get());
}

// dump() adds the quotes and escapes, so say "hi" travels as "say \"hi\"" in the JSON form, while
// the string form stays the raw text. The text must be valid UTF-8, or dump() throws.
bool StandIn::page_posts_string(std::string_view text, std::optional<std::string> source) {
    return post_message(to_wide(nlohmann::json(std::string(text)).dump()), to_wide(text), {}, std::move(source));
}

bool StandIn::page_posts_json(std::string_view json, std::optional<std::string> source) {
    // Checked before the view is, so malformed JSON throws even when there is no web view.
    check_json(json);
    return post_message(to_wide(json), posted_string(json), {}, std::move(source));
}

bool StandIn::page_posts_with_files(std::string_view json, const std::vector<std::filesystem::path>& paths,
                                    std::optional<std::string> source) {
    check_json(json);
    return post_message(to_wide(json), posted_string(json), paths, std::move(source));
}

// True says that a view was there, not that an event was raised: repeating the current state
// raises none.
bool StandIn::full_screen_element(bool contains) {
    if (!web_view_ready()) return false;
    runtime_->web_view->full_screen_element(contains);
    return true;
}

bool StandIn::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (!web_view_ready()) return false;
    runtime_->web_view->process_failed(kind);
    return true;
}

bool StandIn::document_title_changes(std::string_view title) {
    if (!web_view_ready()) return false;
    runtime_->web_view->document_title_changes(to_wide(title));
    return true;
}

bool pump_messages_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        MSG message;
        // The queue is emptied before the deadline is looked at, so a limit of zero still
        // dispatches what is already waiting.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Returning here matters: staying in the loop would fetch the reposted quit
                // message again and again.
                PostQuitMessage(static_cast<int>(message.wParam));
                return done();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Tested after each message, so those behind the one that met the condition stay
            // queued for the next pump.
            if (done()) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        // MWMO_INPUTAVAILABLE makes the wait return for input that is already queued but was seen
        // by an earlier peek; without it the thread could sleep until the deadline.
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace plexora::testing::webview2
