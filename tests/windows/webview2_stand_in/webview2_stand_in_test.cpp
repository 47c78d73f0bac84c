// The stand-in keeps the runtime's contract where the window relies on it:
// completions come from the message loop, filters match as documented, a
// deferred request is answered when its deferral completes, a cancelled
// navigation leaves the page where it was.
#include "webview2_stand_in/com_object.hpp"
#include "webview2_stand_in/stand_in.hpp"

#include "platform/windows/wide_text.hpp"
#include "shell/win/com_callback.hpp"

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <string>

namespace plexora::testing::webview2 {
namespace {

using shell::win::callback;

class Options final : public Object<ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(L"ru", value); }
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out(L"--disable-features=msSmartScreenProtection", value);
    }
};

// A response the way the window makes one: a stream over bytes, headers as text.
ComPtr<ICoreWebView2WebResourceResponse> response(ICoreWebView2Environment* environment, std::string_view body) {
    // SHCreateMemStream copies the bytes into the stream, so body need not outlive this call. The
    // length is passed explicitly, so the view needs no terminating zero.
    auto stream = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> made;
    // Header lines are separated by CRLF, with none after the last. EXPECT is used because an
    // ASSERT cannot return from a function with a result. After a failure the caller gets whatever
    // is in made, which starts out null.
    EXPECT_EQ(environment->CreateWebResourceResponse(stream.Get(), 200, L"OK",
                                                     L"Content-Type: image/jpeg\r\nCache-Control: no-store", &made),
              S_OK);
    return made;
}

// A web view as the window gets one: environment, then controller, each from the message loop.
struct WebView {
    StandIn stand_in;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> web_view;

    // Fills the three pointers in the only order that works, since each object is obtained from
    // the one before. ASSERT leaves this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. Both handlers capture this, so the WebView must stay where it is
    // while they can still run.
    void create() {
        auto options = make<Options>();
        auto environment_done = adopt(callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* made) {
                EXPECT_EQ(result, S_OK);
                // The argument is only lent for the length of the callback, so the member has to
                // take its own reference to keep the object.
                environment = made;
                return S_OK;
            }));
        ASSERT_EQ(stand_in.create_environment()(L"C:\\data\\webview", options.Get(), environment_done.Get()), S_OK);
        // Checked before any message is pumped: a completion that ran inside the call would
        // already have filled the member.
        EXPECT_FALSE(environment) << "delivered inside the call that started it";
        // ASSERT rather than EXPECT, because the next step calls through this pointer.
        ASSERT_TRUE(pump_messages_until([&] { return environment != nullptr; }));

        auto controller_done = adopt(callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this](HRESULT result, ICoreWebView2Controller* made) {
                EXPECT_EQ(result, S_OK);
                controller = made;
                return S_OK;
            }));
        // HWND_MESSAGE as the parent spares the test a window of its own. The first test checks
        // that the record holds the same handle.
        ASSERT_EQ(environment->CreateCoreWebView2Controller(HWND_MESSAGE, controller_done.Get()), S_OK);
        EXPECT_FALSE(controller) << "delivered inside the call that started it";
        ASSERT_TRUE(pump_messages_until([&] { return controller != nullptr; }));
        ASSERT_EQ(controller->get_CoreWebView2(&web_view), S_OK);
    }

    // A WebResourceRequested handler; returns its token.
    template <typename Function>
    EventRegistrationToken on_resource(Function function) {
        // The local reference ends with this function, so the handler lives on through the one the
        // registration holds. A function that captures test variables by reference needs them
        // alive for as long as requests can reach it.
        auto handler = adopt(callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler, std::move(function)));
        EventRegistrationToken token{};
        EXPECT_EQ(web_view->add_WebResourceRequested(handler.Get(), &token), S_OK);
        return token;
    }
};

TEST(WebView2StandIn, CompletionsComeFromTheMessageLoopNeverInsideTheCall) {
    WebView view;
    // A fatal failure inside create() returns from create() alone. The macro ends the test as
    // well, before it uses pointers that were never filled.
    ASSERT_NO_FATAL_FAILURE(view.create());
    EXPECT_EQ(view.stand_in.record().user_data_folder, std::filesystem::path(L"C:\\data\\webview"));
    EXPECT_EQ(view.stand_in.record().language, "ru");
    EXPECT_EQ(view.stand_in.record().additional_browser_arguments, "--disable-features=msSmartScreenProtection");
    EXPECT_EQ(view.stand_in.record().parent_window, HWND_MESSAGE);

    std::wstring script_id;
    std::wstring script_result;
    auto added = adopt(callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [&](HRESULT result, LPCWSTR id) {
            EXPECT_EQ(result, S_OK);
            script_id = id;
            return S_OK;
        }));
    auto executed = adopt(callback<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler, [&](HRESULT result, LPCWSTR json) {
            EXPECT_EQ(result, S_OK);
            script_result = json;
            return S_OK;
        }));
    ASSERT_EQ(view.web_view->AddScriptToExecuteOnDocumentCreated(L"window.__SHELL__ = {};", added.Get()), S_OK);
    ASSERT_EQ(view.web_view->ExecuteScript(L"1 + 1", executed.Get()), S_OK);
    // Both calls have returned and nothing has been pumped since, so a value in either string
    // would mean that a handler ran inside its call.
    EXPECT_TRUE(script_id.empty());
    EXPECT_TRUE(script_result.empty());
    // Waits for both strings together, so the completions may come in either order. An empty id or
    // result would run into the wait's limit and fail here.
    ASSERT_TRUE(pump_messages_until([&] { return !script_id.empty() && !script_result.empty(); }));
    // Text given to ExecuteScript is listed here, while the script registered for document
    // creation is not.
    EXPECT_EQ(view.stand_in.record().executed_scripts, std::vector<std::string>{"1 + 1"});
}

// Creation can fail in two ways. At once, the call itself returns the error. Later, the call
// returns S_OK and the handler receives the error with a null environment. The second half covers
// a controller that fails after its environment was made.
TEST(WebView2StandIn, CreationFailuresAreReportedAsTheRuntimeReportsThem) {
    // ERROR_FILE_NOT_FOUND is 2, so this is 0x80070002.
    const HRESULT missing_runtime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    struct Row {
        const char* name;
        Reported when;
        HRESULT returned;
    } rows[] = {
        {"missing runtime, at once", Reported::at_once, missing_runtime},
        {"failure reported to the handler", Reported::later, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StandIn stand_in;
        stand_in.fail_environment_creation(missing_runtime, row.when);
        bool called = false;
        auto done = adopt(callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [&](HRESULT result, ICoreWebView2Environment* environment) {
                EXPECT_EQ(result, missing_runtime);
                EXPECT_EQ(environment, nullptr);
                called = true;
                return S_OK;
            }));
        EXPECT_EQ(stand_in.create_environment()(L"C:\\data", nullptr, done.Get()), row.returned);
        // Holds for both rows: even the failure meant for the handler must wait for the message
        // loop.
        EXPECT_FALSE(called);
        // Only this row has a completion to wait for. In the other one the returned error is the
        // whole report.
        if (row.when == Reported::later) {
            EXPECT_TRUE(pump_messages_until([&] { return called; }));
        }
    }

    // create() asserts that a controller arrives, so the steps are done by hand here: the
    // environment must succeed and only the controller may fail.
    WebView view;
    view.stand_in.fail_controller_creation(E_ABORT);
    auto environment_done = adopt(callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT, ICoreWebView2Environment* made) {
            view.environment = made;
            return S_OK;
        }));
    ASSERT_EQ(view.stand_in.create_environment()(L"C:\\data", nullptr, environment_done.Get()), S_OK);
    ASSERT_TRUE(pump_messages_until([&] { return view.environment != nullptr; }));
    // Starts as S_OK so that E_ABORT, which ends the wait below, can only have come from the
    // handler.
    HRESULT controller_result = S_OK;
    auto controller_done = adopt(callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](HRESULT result, ICoreWebView2Controller* made) {
            controller_result = result;
            EXPECT_EQ(made, nullptr);
            return S_OK;
        }));
    ASSERT_EQ(view.environment->CreateCoreWebView2Controller(HWND_MESSAGE, controller_done.Get()), S_OK);
    EXPECT_TRUE(pump_messages_until([&] { return controller_result == E_ABORT; }));
    EXPECT_FALSE(view.stand_in.web_view_ready());
}

TEST(WebView2StandIn, FiltersMatchAsDocumented) {
    struct Row {
        const wchar_t* filter;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context;
        const char* uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        // True only when both the text and the context match. The text has to cover the whole URI,
        // so "example" alone fails, and the part from "#" on is left out of the comparison, so
        // "*example" fails on "?query#example". An empty filter matches nothing.
        bool reaches_handler;
    } rows[] = {
        {L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://contoso.com/a/b/c", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, true},
        {L"*://contoso.com/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://example.com/?https://contoso.com/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, true},
        {L"example", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://contoso.com/example", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, false},
        {L"*example", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "https://contoso.com/path/?query#example", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, false},
        {L"http://map.localhost/maps/?/thumb.jpg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "http://map.localhost/maps/7/thumb.jpg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, true},
        {L"http://map.localhost/maps/?/thumb.jpg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "http://map.localhost/maps/17/thumb.jpg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, false},
        {L"http://app.localhost/\\*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "http://app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, true},
        {L"http://app.localhost/\\*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "http://app.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false},
        {L"http://app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, "http://app.localhost/logo.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, true},
        {L"http://app.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, "http://app.localhost/index.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false},
        {L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "http://app.localhost/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.uri << " against the filter " << platform::to_utf8(row.filter));
        // A new view for each row, because a filter added for an earlier row would otherwise still
        // let requests through.
        WebView view;
        ASSERT_NO_FATAL_FAILURE(view.create());
        std::wstring seen_uri;
        view.on_resource([&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            args->get_Request(&request);
            seen_uri = read_text(request.Get(), &ICoreWebView2WebResourceRequest::get_Uri);
            // The temporary response lives until the end of this statement, so the arguments must
            // hold their own reference for it to be read afterwards.
            return args->put_Response(response(view.environment.Get(), "bytes").Get());
        });
        ASSERT_EQ(view.web_view->AddWebResourceRequestedFilter(row.filter, row.filter_context), S_OK);
        const ResourceAnswer answer = view.stand_in.request_resource(row.uri, row.context);
        EXPECT_EQ(answer.answered, row.reaches_handler);
        if (row.reaches_handler) {
            EXPECT_EQ(answer.body, "bytes");
            // The header was written as "Content-Type", so this also checks that lookup ignores
            // case.
            EXPECT_EQ(answer.header("content-type"), "image/jpeg");
            // Shows that the answer came by way of the handler and that the handler could read the
            // request's URI.
            EXPECT_FALSE(seen_uri.empty());
        }
    }
}

TEST(WebView2StandIn, ADeferredRequestIsAnsweredWhenItsDeferralCompletesAndNotBefore) {
    WebView view;
    ASSERT_NO_FATAL_FAILURE(view.create());
    ASSERT_EQ(view.web_view->AddWebResourceRequestedFilter(L"http://map.localhost/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
              S_OK);
    // Read by the handler through a reference. Switching it between the two requests makes the
    // same handler first complete its deferral and then leave it open.
    bool complete_it = true;
    view.on_resource([&](ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2Deferral> deferral;
        EXPECT_EQ(args->GetDeferral(&deferral), S_OK);
        // Set now, replaced before the deferral completes: only the last one counts.
        args->put_Response(response(view.environment.Get(), "early").Get());
        // The deferral is released here without Complete(). Letting go of it does not count as
        // completing it, so the early response must not go out.
        if (!complete_it) return S_OK;
        // Completed later, from the message loop (as work finished elsewhere would be).
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs> held(args);
        // held and deferral are captured by copy, which adds a reference to each. By the time the
        // completion runs, this handler has returned and its own locals are gone.
        auto later = adopt(callback<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [&, held, deferral](HRESULT, LPCWSTR) {
                held->put_Response(response(view.environment.Get(), "late").Get());
                EXPECT_EQ(deferral->Complete(), S_OK);
                // A deferral completes once; a second call has to report failure.
                EXPECT_TRUE(FAILED(deferral->Complete()));
                return S_OK;
            }));
        // The script itself does not matter. ExecuteScript is used because its completion arrives
        // from the message loop, after this handler has returned.
        return sender->ExecuteScript(L"0", later.Get());
    });

    // The test pumps no messages itself, so request_resource has to run the loop while it waits,
    // or the late completion could never arrive.
    const ResourceAnswer answered = view.stand_in.request_resource("http://map.localhost/maps/1/thumb.jpg",
                                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
    EXPECT_TRUE(answered.answered);
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.reason, "OK");
    EXPECT_EQ(answered.body, "late");

    complete_it = false;
    // The method is spelled out only to reach the last argument, which limits the wait to 200 ms.
    // This request is expected to use up that time.
    const ResourceAnswer never = view.stand_in.request_resource(
        "http://map.localhost/maps/1/thumb.jpg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, "GET", std::chrono::milliseconds(200));
    EXPECT_FALSE(never.answered);
}

TEST(WebView2StandIn, ACancelledNavigationLeavesTheSourceWhereItWas) {
    WebView view;
    ASSERT_NO_FATAL_FAILURE(view.create());
    auto guard = adopt(callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            // The slash at the end of the prefix matters: without it a host such as
            // app.localhost.example would pass too.
            const bool ours =
                read_text(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri).starts_with(L"http://app.localhost/");
            return args->put_Cancel(!ours);
        }));
    EventRegistrationToken token{};
    ASSERT_EQ(view.web_view->add_NavigationStarting(guard.Get(), &token), S_OK);
    // No handler is passed, as the test does not need the script's id. The call must still succeed
    // and register the script.
    ASSERT_EQ(view.web_view->AddScriptToExecuteOnDocumentCreated(L"window.__SHELL__ = {};", nullptr), S_OK);
    ASSERT_EQ(view.web_view->Navigate(L"http://app.localhost/index.html"), S_OK);
    // Navigate only leaves a request. load_requested_navigation below carries it out, raising the
    // starting event that the guard answers.
    EXPECT_EQ(view.stand_in.page().source, "about:blank") << "a navigation is only asked for until it starts";
    ASSERT_EQ(view.stand_in.load_requested_navigation(), NavigationOutcome::proceeded);

    // Both rows expect the same source, the page loaded above, because a cancelled navigation must
    // not change it.
    struct Row {
        const char* uri;
        NavigationOutcome outcome;
        const char* source_after;
    } rows[] = {
        {"https://example.com/", NavigationOutcome::cancelled, "http://app.localhost/index.html"},
        {"file:///C:/Windows/win.ini", NavigationOutcome::cancelled, "http://app.localhost/index.html"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(view.stand_in.navigation_starting(row.uri, true), row.outcome);
        EXPECT_EQ(platform::to_utf8(read_text(view.web_view.Get(), &ICoreWebView2::get_Source)), row.source_after);
    }
    // One navigation proceeded and two were cancelled, so one document was loaded and the
    // registered script ran once.
    EXPECT_EQ(view.stand_in.page().documents_loaded, 1);
    EXPECT_EQ(view.stand_in.page().scripts_run, std::vector<std::string>{"window.__SHELL__ = {};"});
}

TEST(WebView2StandIn, PageMessagesArriveAsThePageSentThem) {
    WebView view;
    ASSERT_NO_FATAL_FAILURE(view.create());
    struct Seen {
        std::wstring source, json, as_string;
        // Starts as a failure, so a result that was never filled in cannot pass for success.
        HRESULT string_result = E_FAIL;
        std::vector<std::wstring> files;
    };
    std::vector<Seen> seen;
    auto receive = adopt(callback<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            Seen message;
            using Args = ICoreWebView2WebMessageReceivedEventArgs;
            message.source = read_text(args, &Args::get_Source);
            message.json = read_text(args, &Args::get_WebMessageAsJson);
            LPWSTR text = nullptr;
            // This call fails for a message that is not a string, so the result is kept for the
            // checks below. text starts as null and so has a defined value in that case too.
            message.string_result = args->TryGetWebMessageAsString(&text);
            message.as_string = take_string(message.string_result, text);
            ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> args2;
            ComPtr<ICoreWebView2ObjectCollectionView> objects;
            UINT32 count = 0;
            // The attached objects are reached through the second version of the arguments
            // interface, which has to be queried for.
            EXPECT_EQ(args->QueryInterface(IID_ICoreWebView2WebMessageReceivedEventArgs2, &args2), S_OK);
            EXPECT_EQ(args2->get_AdditionalObjects(&objects), S_OK);
            objects->get_Count(&count);
            // A message without files gives a count of zero, which leaves the list empty. The
            // first message checks that case.
            for (UINT32 i = 0; i < count; ++i) {
                ComPtr<IUnknown> object;
                ComPtr<ICoreWebView2File> file;
                objects->GetValueAtIndex(i, &object);
                // The collection hands out plain IUnknown pointers, so each one has to be asked
                // for its file interface before the path can be read.
                EXPECT_EQ(object->QueryInterface(IID_ICoreWebView2File, &file), S_OK);
                message.files.push_back(read_text(file.Get(), &ICoreWebView2File::get_Path));
            }
            seen.push_back(std::move(message));
            return S_OK;
        }));
    EventRegistrationToken token{};
    ASSERT_EQ(view.web_view->add_WebMessageReceived(receive.Get(), &token), S_OK);
    // Gives the page a source. The first message below names none of its own and is expected to
    // carry this one.
    ASSERT_EQ(view.stand_in.navigation_starting("http://app.localhost/", false), NavigationOutcome::proceeded);

    EXPECT_TRUE(view.stand_in.page_posts_string("не JSON \""));
    EXPECT_TRUE(view.stand_in.page_posts_json(R"({"id":1})", "https://elsewhere.example/"));
    EXPECT_TRUE(view.stand_in.page_posts_with_files(R"({"drop":true})", {L"C:\\Карты\\план.pdf", L"D:\\b.pdf"}));
    // Nothing is pumped between the three posts and this check, so each message must have reached
    // the handler before its call returned. ASSERT guards the indexing that follows.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].source, L"http://app.localhost/");
    // As JSON, a posted string gains outer quotes and its inner quote is escaped, while the
    // Cyrillic letters stay as they are. The next check reads the same message back as plain text.
    EXPECT_EQ(seen[0].json, LR"("не JSON \"")");
    EXPECT_EQ(seen[0].as_string, L"не JSON \"");
    EXPECT_EQ(seen[1].source, L"https://elsewhere.example/");
    EXPECT_EQ(seen[1].json, LR"({"id":1})");
    // An object is not a string, so reading it as one is refused, though its JSON form is still
    // available.
    EXPECT_EQ(seen[1].string_result, E_INVALIDARG);
    EXPECT_EQ(seen[2].files, (std::vector<std::wstring>{L"C:\\Карты\\план.pdf", L"D:\\b.pdf"}));
    EXPECT_TRUE(seen[0].files.empty());

    // Host to page: only JSON goes out as JSON.
    EXPECT_EQ(view.web_view->PostWebMessageAsJson(L"{\"id\":1,\"ok\":true}"), S_OK);
    // The key has no quotes, so this is not valid JSON. A refused message must also stay out of
    // the record, which is why the list below has two entries for three calls.
    EXPECT_EQ(view.web_view->PostWebMessageAsJson(L"{id:1}"), E_INVALIDARG);
    EXPECT_EQ(view.web_view->PostWebMessageAsString(L"событие"), S_OK);
    EXPECT_EQ(view.stand_in.record().posted_messages,
              (std::vector<PostedMessage>{{PostedMessage::Kind::json, R"({"id":1,"ok":true})"},
                                          {PostedMessage::Kind::string, "событие"}}));
}

TEST(WebView2StandIn, AClosedControllerRefusesCallsAndRaisesNoEvents) {
    WebView view;
    ASSERT_NO_FATAL_FAILURE(view.create());
    int raised = 0;
    auto receive = adopt(callback<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler, [&](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*) {
            ++raised;
            return S_OK;
        }));
    EventRegistrationToken token{};
    ASSERT_EQ(view.web_view->add_WebMessageReceived(receive.Get(), &token), S_OK);

    // The handler is deliberately not removed first: closing alone must stop events and release
    // it.
    ASSERT_EQ(view.controller->Close(), S_OK);
    EXPECT_TRUE(view.stand_in.record().controller_closed);
    EXPECT_EQ(view.web_view->Navigate(L"http://app.localhost/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(view.controller->put_Bounds(RECT{0, 0, 10, 10}), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    // Posting after the close reports false, meaning that the message was not delivered, and the
    // counter confirms that the handler did not run.
    EXPECT_FALSE(view.stand_in.page_posts_json("{}"));
    EXPECT_EQ(raised, 0);
    // The handlers were let go: only our own reference is left.
    receive.Get()->AddRef();
    // Release returns the count that remains. With only the local pointer left, AddRef makes it 2
    // and Release gives 1. A registration still holding the handler would make that 3 and 2.
    EXPECT_EQ(receive.Get()->Release(), 1u);
}

}  // namespace
}  // namespace plexora::testing::webview2

int main(int argc, char** argv) {
    // The runtime's objects live in a single-threaded apartment.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    // The pointers the tests create are locals, released by the time this returns. That has to
    // happen before CoUninitialize closes the apartment they belong to.
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
