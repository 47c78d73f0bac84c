// The Windows window's wiring, against the stand-in of the WebView2 runtime:
// what it asks of the runtime, what the page gets back, and what it refuses.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/platform.hpp"
#include "shell/page_files.hpp"
#include "shell/win/main_window.hpp"
#include "shell/win/page_resources.hpp"
#include "stand_in.hpp"
#include "test_support.hpp"

namespace plexora::shell::win {
namespace {

using testing::webview2::NavigationOutcome;
using testing::webview2::PostedMessage;
using testing::webview2::StandIn;
using testing::webview2::pump_messages_until;

// Single-threaded apartment for the test's thread. The apartment's COM calls are delivered through
// the thread's message queue, so tests wait by pumping messages instead of blocking.
class ComApartment {
public:
    ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

// One window on the stand-in, with the page loaded as the runtime would load it.
class WindowTest : public ::testing::Test {
protected:
    void open(WindowOptions options = {}) {
        WindowParts parts;
        parts.create_environment = runtime.create_environment();
        parts.user_data_folder = (home.data_folder() / "webview2").wstring();
        parts.opened_links_record = home.root() / "opened-links.txt";
        // Failures are collected as "title: details" instead of being shown, so a test can count
        // them and search their text.
        parts.report_failure = [this](std::string_view title, std::string_view details) {
            failures.push_back(std::string(title) + ": " + std::string(details));
        };
        window = MainWindow::open(std::move(options), std::move(parts));
        ASSERT_TRUE(window);
    }

    // Takes the window to the point where the page counts as loaded: it pumps messages until the
    // first navigation is recorded, then plays the start of that navigation and expects it to be
    // let through. Tests that post from the page begin here.
    void open_page() {
        open(options_with_commands());
        ASSERT_TRUE(pump_messages_until([&] { return !runtime.record().navigations.empty(); }));
        ASSERT_EQ(runtime.navigation_starting(runtime.record().navigations.front(), false), NavigationOutcome::proceeded);
    }

    // A command that sends an event, then answers with its arguments.
    WindowOptions options_with_commands() {
        WindowOptions options;
        // Both callbacks read or change fixture members, so a test steers the window by setting
        // running and sees the effect in stopped.
        options.running_work = [this] { return running.load(); };
        options.stop_work = [this] { ++stopped; };
        options.register_commands = [](CommandLayer& commands) {
            // The event is emitted before the reply, so one echo call adds two posts in a fixed
            // order: event, then reply. The counts given to wait_for_posts rest on this.
            commands.register_command("echo", [](const AppHandle& app, const Json& args, Reply reply) {
                app.emit("echoing", args);
                reply(args);
            });
        };
        return options;
    }

    // What the window posted to the page, as JSON values.
    std::vector<Json> posted() const {
        // Keeps the order of posting but skips messages that were not posted as JSON.
        // wait_for_posts counts those too, so an index into this list matches the count as long as
        // everything posted is JSON.
        std::vector<Json> values;
        for (const auto& message : runtime.record().posted_messages)
            if (message.kind == PostedMessage::Kind::json) values.push_back(Json::parse(message.text));
        return values;
    }

    // The count runs from the start of the test, not from the previous wait: after two posts,
    // waiting for two more means passing 4. It is satisfied by more posts than asked for, so tests
    // that need an exact number check the size as well.
    bool wait_for_posts(std::size_t count) {
        return pump_messages_until([&] { return runtime.record().posted_messages.size() >= count; });
    }

    // Encodes twice: the inner message becomes a JSON text held as a string in the outer object.
    // For id 7 and {"kind":"format_disk"}, the member "message" is the text
    // {"kind":"format_disk"}, not an object.
    static std::string request(std::uint64_t id, const Json& message) {
        return to_compact_json(Json{{"request", id}, {"message", to_compact_json(message)}});
    }

    // Order matters here, since members are destroyed in reverse: the window goes before the
    // runtime and the home folder it was opened with, and the apartment goes last, once the
    // members holding COM objects are gone.
    ComApartment apartment;
    testing::TempDataHome home;
    StandIn runtime;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> failures;
    // Amount of work the window is told is running; any value but zero makes a close request go to
    // the page first.
    std::atomic<std::size_t> running = 0;
    int stopped = 0;
};

// Checks the state right after opening, before any page message: one navigation, one bridge
// script, matching colours and the browser features switched off.
TEST_F(WindowTest, ShowsThePageOnlyWithTheBrowserTurnedOff) {
    open();
    ASSERT_TRUE(pump_messages_until([&] { return !runtime.record().navigations.empty(); }));
    const auto& record = runtime.record();
    EXPECT_EQ(record.navigations, std::vector<std::string>{start_url()});
    EXPECT_EQ(record.user_data_folder, home.data_folder() / "webview2");
    EXPECT_EQ(record.language, "ru");
    EXPECT_EQ(record.parent_window, window->handle());
    ASSERT_EQ(record.document_created_scripts.size(), 1u);
    EXPECT_EQ(record.document_created_scripts.front().script, std::string(bridge_script()));

    // The window and the view are painted in the page's colour before it shows.
    EXPECT_TRUE(IsWindowVisible(window->handle()));
    // The brush belongs to the window class and paints the background whenever the window is
    // erased, so it covers the time before the view draws.
    const auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(window->handle(), GCLP_HBRBACKGROUND));
    LOGBRUSH painted{};
    ASSERT_TRUE(GetObjectW(brush, sizeof(painted), &painted));
    // RGB puts red in the lowest byte, so this colour is 0x0015110f as a number. Red and blue
    // differ, which lets the comparison catch swapped channels.
    EXPECT_EQ(painted.lbColor, RGB(0x0f, 0x11, 0x15));
    EXPECT_EQ(record.background_color.R, 0x0f);
    EXPECT_EQ(record.background_color.B, 0x15);
    RECT client{};
    GetClientRect(window->handle(), &client);
    EXPECT_TRUE(EqualRect(&record.bounds, &client));
    // RDW_UPDATENOW makes the erase happen before the call returns; without it GetPixel could read
    // the screen before the background is painted.
    RedrawWindow(window->handle(), nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
    const HDC screen = GetDC(window->handle());
    EXPECT_EQ(GetPixel(screen, client.right / 2, client.bottom / 2), RGB(0x0f, 0x11, 0x15));
    ReleaseDC(window->handle(), screen);

    const auto& settings = record.settings;
    EXPECT_FALSE(settings.are_default_context_menus_enabled);
    EXPECT_FALSE(settings.are_dev_tools_enabled);
    EXPECT_FALSE(settings.is_status_bar_enabled);
    EXPECT_FALSE(settings.is_zoom_control_enabled);
    EXPECT_FALSE(settings.are_browser_accelerator_keys_enabled);
    EXPECT_FALSE(settings.is_password_autosave_enabled);
    EXPECT_FALSE(settings.is_general_autofill_enabled);
    EXPECT_FALSE(settings.is_pinch_zoom_enabled);
    EXPECT_FALSE(settings.is_swipe_navigation_enabled);
}

// The map site is refused as a page even though its files are served as resources. The last
// address starts with the text app.localhost but names another host, so a comparison by prefix
// would wrongly let it through.
TEST_F(WindowTest, KeepsToItsOwnSite) {
    open_page();
    for (const char* elsewhere : {"https://example.org/", "file:///C:/Windows/win.ini", "http://map.localhost/a/thumb.jpg",
                                  "http://app.localhost.example.org/"})
        EXPECT_EQ(runtime.navigation_starting(elsewhere, true), NavigationOutcome::cancelled) << elsewhere;
    // A fragment leaves the address on the same document, so it must still pass.
    EXPECT_EQ(runtime.navigation_starting(start_url() + "#again", true), NavigationOutcome::proceeded);
    const auto opened = runtime.new_window_requested("https://example.org/");
    // Handled without a window given means that the runtime opens no popup of its own.
    EXPECT_TRUE(opened.handled);
    EXPECT_FALSE(opened.window_given);
}

TEST_F(WindowTest, ARequestIsAnsweredOnceAfterItsEventsAndBadMessagesAreRefused) {
    open_page();
    ASSERT_TRUE(runtime.page_posts_string(request(5, {{"kind", "call"}, {"name", "echo"}, {"args", {{"x", 1}}}})));
    // One event and one reply from echo.
    ASSERT_TRUE(wait_for_posts(2));
    const auto values = posted();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (Json{{"event", "echoing"}, {"payload", {{"x", 1}}}}));
    EXPECT_EQ(values[1], (Json{{"reply", 5}, {"envelope", {{"ok", true}, {"value", {{"x", 1}}}}}}));

    // Answered with a rejection: an unknown command, a message the bridge does not know.
    ASSERT_TRUE(runtime.page_posts_string(request(6, {{"kind", "call"}, {"name", "no_such_command"}})));
    ASSERT_TRUE(runtime.page_posts_string(request(7, {{"kind", "format_disk"}})));
    // Two posts from before plus one rejection for each of the two requests; no event is emitted,
    // because echo does not run.
    ASSERT_TRUE(wait_for_posts(4));
    for (std::size_t at : {2u, 3u}) {
        const auto reply = posted()[at];
        // Posts 0 and 1 belong to request 5, so index 2 answers request 6 and index 3 answers
        // request 7.
        EXPECT_EQ(reply["reply"], at == 2 ? 6 : 7);
        EXPECT_EQ(reply["envelope"]["ok"], false);
    }

    // Not answered at all (there is no number to answer), and nothing breaks.
    const std::string huge = request(8, {{"kind", "call"}, {"name", "echo"}, {"args", std::string(64u << 20, 'x')}});
    // The texts fail in different ways: not JSON, not an object, no request number, and too long.
    // The long one holds 64 << 20 = 67,108,864 letters in its arguments and goes unanswered
    // although it carries the number 8.
    for (const std::string& refused : {std::string("not json"), std::string("[1]"), std::string(R"({"message":"{}"})"), huge})
        EXPECT_TRUE(runtime.page_posts_string(refused));
    EXPECT_TRUE(runtime.page_posts_json(R"({"request":9,"message":"{\"kind\":\"relaunch\"}"})"));  // not a text
    // Another document than the application's own.
    EXPECT_TRUE(runtime.page_posts_string(request(10, {{"kind", "call"}, {"name", "echo"}}), "https://example.org/"));
    // A valid request sent last serves as a marker. Its event and reply bring the total from 4 to
    // 6, so an answer to one of the refused messages before it would show up as an extra post.
    ASSERT_TRUE(runtime.page_posts_string(request(11, {{"kind", "call"}, {"name", "echo"}, {"args", 2}})));
    ASSERT_TRUE(wait_for_posts(6));
    EXPECT_EQ(posted().back(), (Json{{"reply", 11}, {"envelope", {{"ok", true}, {"value", 2}}}}));
    EXPECT_EQ(posted().size(), 6u);
}

// Resource requests are answered from the maps folder or from the built-in page files, depending
// on the host.
TEST_F(WindowTest, AnswersThePageAndTheMapsFromTheirOwnSitesOnly) {
    open_page();
    const auto maps = home.data_folder() / "maps" / "m1";
    std::filesystem::create_directories(maps);
    // The first two bytes are not valid UTF-8, so the body matches only if the file is passed on
    // as raw bytes.
    std::ofstream(maps / "thumb.jpg", std::ios::binary) << "\xff\xd8 thumbnail";

    auto thumb = runtime.request_resource("http://map.localhost/m1/thumb.jpg", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
    ASSERT_TRUE(thumb.answered);
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.body, "\xff\xd8 thumbnail");
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");

    auto page = runtime.request_resource(start_url(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    ASSERT_TRUE(page.answered);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, std::string(*page_file("index.html")));

    // Ways out of the folder: plain dots, encoded dots (%2e), encoded backslashes (%5C), a drive
    // path and a network path. The third decodes to m1/..\..\library.json, which climbs from m1
    // past maps to the data folder. Files that merely do not exist get the same empty 404, so the
    // answer does not tell the cases apart.
    for (const char* outside : {"http://map.localhost/../library.json", "http://map.localhost/%2e%2e/library.json",
                                "http://map.localhost/m1/..%5C..%5Clibrary.json", "http://map.localhost/C:/Windows/win.ini",
                                "http://map.localhost/%5C%5Cserver%5Cshare%5Cx.jpg", "http://map.localhost/m1/missing.jpg",
                                "http://app.localhost/../index.html", "http://app.localhost/no-such-file.js"}) {
        auto refused = runtime.request_resource(outside, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
        EXPECT_TRUE(refused.answered) << outside;
        EXPECT_EQ(refused.status, 404) << outside;
        EXPECT_TRUE(refused.body.empty()) << outside;
    }
    // Other sites are not the window's to answer.
    EXPECT_FALSE(runtime.request_resource("https://example.org/x.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT).answered);
}

TEST_F(WindowTest, ADropBecomesTheDropEventWithItsPathsAndLinksGoToTheSystem) {
    open_page();
    // The Cyrillic path is converted from UTF-8 explicitly, and the event must give back the same
    // UTF-8 text.
    const std::vector<std::filesystem::path> dropped = {platform::path_from_utf8("C:\\Карты\\Генплан 2030.pdf"),
                                                        "D:\\maps\\zoning.pdf"};
    // The raw string is a JSON string whose content is {"drop":"files"}. The paths are not in that
    // text; they travel beside it as file objects.
    ASSERT_TRUE(runtime.page_posts_with_files(R"("{\"drop\":\"files\"}")", dropped));
    ASSERT_TRUE(wait_for_posts(1));
    EXPECT_EQ(posted().back(), (Json{{"event", "shell://drag-drop"},
                                     {"payload", {{"paths", {"C:\\Карты\\Генплан 2030.pdf", "D:\\maps\\zoning.pdf"}}}}}));

    // A drop beyond the limit is taken up to it.
    std::vector<std::filesystem::path> many(10'001, "C:\\maps\\a.pdf");
    ASSERT_TRUE(runtime.page_posts_with_files(R"("{\"drop\":\"files\"}")", many));
    ASSERT_TRUE(wait_for_posts(2));
    // Of 10,001 files 10,000 are passed on; the drop is shortened, not refused.
    EXPECT_EQ(posted().back()["payload"]["paths"].size(), 10'000u);

    ASSERT_TRUE(runtime.page_posts_string(request(3, {{"kind", "openLink"}, {"url", "https://example.org/help"}})));
    ASSERT_TRUE(runtime.page_posts_string(request(4, {{"kind", "openLink"}, {"url", "file:///C:/Windows/"}})));
    ASSERT_TRUE(wait_for_posts(4));
    // Posts 0 and 1 are the two drop events, so the link replies stand at 2 and 3.
    EXPECT_EQ(posted()[2]["envelope"]["ok"], true);
    EXPECT_EQ(posted()[3]["envelope"]["ok"], false);
    std::ifstream links(home.root() / "opened-links.txt");
    std::string line;
    std::vector<std::string> opened;
    while (std::getline(links, line)) opened.push_back(line);
    // The record holds the https link alone: the file address was rejected and never reached the
    // system.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});
}

// With work running, WM_CLOSE must not end the window by itself; the page decides.
TEST_F(WindowTest, ClosingDuringWorkAsksThePageFirst) {
    open_page();
    running = 1;
    SendMessageW(window->handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_for_posts(1));
    EXPECT_EQ(posted().back(), (Json{{"event", "close-requested"}, {"payload", {{"request", 1}}}}));
    EXPECT_FALSE(window->ended());

    // Two numbers are in play: the outer one identifies the page's message (1, then 2), while the
    // one in the arguments names the close request and stays 1 in both answers. "asking" comes
    // first, and the window's end is awaited after "close".
    ASSERT_TRUE(runtime.page_posts_string(
        request(1, {{"kind", "call"}, {"name", "answer_close_request"}, {"args", {{"request", 1}, {"answer", "asking"}}}})));
    ASSERT_TRUE(runtime.page_posts_string(
        request(2, {{"kind", "call"}, {"name", "answer_close_request"}, {"args", {{"request", 1}, {"answer", "close"}}}})));
    ASSERT_TRUE(pump_messages_until([&] { return window->ended(); }));
    // Exactly one stop, although the page answered twice.
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(window->exit_code(), 0);
    EXPECT_TRUE(runtime.record().controller_closed);
}

// The failure has to be set before open, because opening the window is what asks for the
// environment. The end must come with exit code 1, unlike the 0 of an ordinary close, and with a
// single report naming the runtime.
TEST_F(WindowTest, AMissingRuntimeIsToldAndEndsTheWindowWithAFailure) {
    runtime.fail_environment_creation(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    open();
    ASSERT_TRUE(pump_messages_until([&] { return window->ended(); }));
    EXPECT_EQ(window->exit_code(), 1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().find("WebView2 Runtime"), std::string::npos) << failures.front();
}

}  // namespace
}  // namespace plexora::shell::win
