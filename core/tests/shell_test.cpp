/*
 * Checks the shell's logic without opening a window: the task queue, the messages between page and
 * program, the rules for page files and links, the window title and the question asked before
 * closing. A page request is read in two stages: parse_channel_message() takes off the numbered
 * wrapper, and parse_bridge_message() reads the text inside. Replies go back under the same number
 * in an ok/error envelope. Most tests are tables of accepted and refused input, while the queue
 * and close tests depend on the order of their calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/bridge_protocol.hpp"
#include "shell/close_question.hpp"
#include "shell/link_policy.hpp"
#include "shell/page_files.hpp"
#include "shell/ui_queue.hpp"
#include "shell/web_message_channel.hpp"
#include "shell/window_title.hpp"

namespace plexora::shell {
namespace {

TEST(UiQueue, KeepsEachThreadsOrderAndWakesOncePerBatch) {
    // Atomic because posts come from four threads at once, and the wake callback may run on any of
    // them.
    std::atomic<int> wakes = 0;
    UiQueue queue([&](UiQueue&) { ++wakes; });
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::vector<int>> seen(threads);  // touched by drain() only
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            // t and n are captured by value because the task runs in a later drain(), when the
            // loop has moved on.
            for (int n = 0; n < per_thread; ++n) queue.post([&, t, n] { seen[t].push_back(n); });
        });
    int drains = 0;
    std::atomic<bool> done = false;
    // Joining happens on a thread of its own, so that this one can keep draining while the senders
    // still post.
    std::thread joiner([&] {
        for (auto& sender : senders) sender.join();
        done = true;
    });
    while (!done) {
        queue.drain();
        ++drains;
    }
    joiner.join();
    // Tasks posted after the loop's last drain are still queued here. All senders have been
    // joined, so this drain leaves nothing behind.
    queue.drain();
    ++drains;
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t(per_thread)) << t;
        // Order is promised within one thread only; how the four threads interleave is left open.
        for (int n = 0; n < per_thread; ++n) ASSERT_EQ(seen[t][n], n) << "thread " << t;
    }
    EXPECT_GE(wakes, 1);
    // A second wake needs a drain in between, so wakes can't outnumber drains. The final drain is
    // counted too, as it may be the one that answers the last wake.
    EXPECT_LE(wakes, drains);
}

TEST(UiQueue, TasksPostedWhileDrainingWaitForTheNextDrainAndWakeAgain) {
    int wakes = 0;
    UiQueue queue([&](UiQueue&) { ++wakes; });
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("first");
        queue.post([&] { order.push_back("posted by first"); });
    });
    // The exception must stay inside drain(): "second" is queued behind this task and still has to
    // run.
    queue.post([&] { throw std::runtime_error("a failing task"); });
    queue.post([&] { order.push_back("second"); });
    queue.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    // The three posts before the drain share one wake; the post made from inside "first" causes
    // the other. Without it that task would sit in the queue unnoticed.
    EXPECT_EQ(wakes, 2);
    queue.drain();
    EXPECT_EQ(order.back(), "posted by first");
}

TEST(BridgeProtocol, ReadsTheMessagesOfThePageScript) {
    auto call = parse_bridge_message(R"({"kind":"call","name":"delete_map","args":{"id":"x"}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(std::get<CommandCall>(*call).name, "delete_map");
    EXPECT_EQ(std::get<CommandCall>(*call).args, Json({{"id", "x"}}));

    // Omitted arguments are an empty object, so commands report the missing key.
    auto bare = parse_bridge_message(R"({"kind":"call","name":"list_library"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<CommandCall>(*bare).args, Json::object());

    auto dialog = parse_bridge_message(
        R"({"kind":"openFileDialog","options":{"multiple":false,"filters":[{"name":"PDF","extensions":["pdf"]},)"
        R"({"name":"Все файлы","extensions":["*"]}]}})");
    ASSERT_TRUE(dialog);
    const auto& request = std::get<FileDialogRequest>(*dialog);
    EXPECT_FALSE(request.multiple);
    ASSERT_EQ(request.filters.size(), 2u);
    // An extension gives a lower-case and an upper-case pattern, for file choosers that match
    // case.
    EXPECT_EQ(filter_patterns(request.filters[0]), (std::vector<std::string>{"*.pdf", "*.PDF"}));
    // Every file, also one named without an extension.
    EXPECT_EQ(filter_patterns(request.filters[1]), (std::vector<std::string>{"*"}));

    auto download = parse_bridge_message(R"({"kind":"downloadAndInstall","channel":3})");
    ASSERT_TRUE(download);
    EXPECT_EQ(std::get<DownloadAndInstallRequest>(*download).channel, 3u);
    EXPECT_TRUE(std::holds_alternative<UpdateCheckRequest>(*parse_bridge_message(R"({"kind":"checkForUpdate"})")));
    EXPECT_TRUE(std::holds_alternative<RelaunchRequest>(*parse_bridge_message(R"({"kind":"relaunch"})")));
    EXPECT_EQ(std::get<OpenLinkRequest>(*parse_bridge_message(R"({"kind":"openLink","url":"tel:1"})")).url, "tel:1");
}

TEST(BridgeProtocol, RefusesEverythingElse) {
    // Valid JSON isn't enough: the kind must be known and its fields present and of the right
    // type. A filter without extensions or a channel of -1 refuses the whole message.
    for (std::string_view text : {"", "not json", "[]", R"({"name":"list_library"})", R"({"kind":"call"})",
                                  R"({"kind":"call","name":7})", R"({"kind":"eval","code":"x"})",
                                  R"({"kind":"openFileDialog","options":{"multiple":"yes"}})",
                                  R"({"kind":"openFileDialog","options":{"filters":[{"name":"PDF"}]}})",
                                  R"({"kind":"downloadAndInstall","channel":-1})", R"({"kind":"openLink"})"}) {
        auto parsed = parse_bridge_message(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_TRUE(parsed.error().starts_with("invalid bridge message: ")) << parsed.error();
    }
}

TEST(BridgeProtocol, EnvelopesAndEventScriptsAreCompactJson) {
    EXPECT_EQ(reply_envelope(Json::array()), R"({"ok":true,"value":[]})");
    EXPECT_EQ(reply_envelope(std::unexpected(Json("Command x not found"))),
              R"({"ok":false,"error":"Command x not found"})");
    // The payload goes into the script as JSON text, not quoted a second time. The && guard makes
    // the script do nothing on a page that hasn't defined the receiver.
    EXPECT_EQ(event_script("shell://drag-drop", R"({"paths":["/tmp/\"карта\".pdf"]})"),
              R"(window.__SHELL_RECEIVE__&&window.__SHELL_RECEIVE__("shell://drag-drop",{"paths":["/tmp/\"карта\".pdf"]});)");
}

TEST(PageFiles, NamesAndMediaTypes) {
    // Paths with dot segments are refused, not resolved: "/openseadragon/../index.html" gets
    // nullopt although it would end at a page file. The percent-encoded form, a doubled slash and
    // a bare folder are refused too.
    const std::vector<std::pair<std::string_view, std::optional<std::string>>> names = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/main.js", "main.js"},
        {"/openseadragon/images/home_rest.png", "openseadragon/images/home_rest.png"},
        {"/../core/src/lib/config.hpp", std::nullopt},
        {"/openseadragon/../index.html", std::nullopt},
        {"/%2E%2E/x", std::nullopt},
        {"//main.js", std::nullopt},
        {"/openseadragon/", std::nullopt},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(page_file_for_path(path), name) << path;

    EXPECT_EQ(page_media_type("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(page_media_type("openseadragon/openseadragon.min.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(page_media_type("styles.css"), "text/css; charset=utf-8");
    EXPECT_EQ(page_media_type("openseadragon/images/zoomin_rest.png"), "image/png");
    // A name without an extension falls back to plain bytes.
    EXPECT_EQ(page_media_type("LICENSE"), "application/octet-stream");
}

TEST(LinkPolicy, OwnOriginAndExternalLinks) {
    const std::string origin(app_origin);
    for (const auto& own : {origin, origin + "/", origin + "/index.html?x#y"})
        EXPECT_TRUE(is_app_address(own)) << own;
    // A matching prefix isn't enough: the first two begin with the origin but go on with a longer
    // host or a port, where only the end or a slash may follow.
    for (const auto& other : {origin + ".evil/", origin + ":8080/", std::string("app://other/"),
                              std::string("http://localhost/"), std::string("map://localhost/m/thumb.jpg"),
                              std::string("http://map.localhost/m/thumb.jpg"), std::string("file:///etc/passwd"),
                              std::string()})
        EXPECT_FALSE(is_app_address(other)) << other;

    // The scheme is compared without regard to case, so "HTTP:" counts as well.
    for (std::string_view external : {"https://example.org/", "HTTP://example.org", "mailto:a@b.ru", "tel:+7495"})
        EXPECT_TRUE(is_external_link(external)) << external;
    // The app's own pages are not external, nor is text without a full scheme, such as "https"
    // with no colon or "//example.org".
    for (const auto& kept : {std::string("map://localhost/x"), origin + "/", std::string("file:///tmp/x"),
                             std::string("javascript:alert(1)"), std::string("ftp://example.org"), std::string("https"),
                             std::string("//example.org"), std::string()})
        EXPECT_FALSE(is_external_link(kept)) << kept;
#ifdef _WIN32
    // On Windows this address is kept in like the map: ones above, although it starts with http.
    EXPECT_FALSE(is_external_link("http://map.localhost/m/thumb.jpg"));
#endif
}

TEST(WindowTitle, NamesTheOpenMapOrTheProgram) {
    const std::string own = "Plexora — карты зонирования";
    struct Case {
        Json args;
        std::string title;
    };
    // Newline and tab each become a space, so "Карта\n\t2024" keeps two spaces in the middle,
    // while the ends are trimmed. A null or blank name gives the program's own title. The size
    // limit is for the name alone; the suffix comes on top of it.
    const std::vector<Case> titles = {
        {Json{{"map_name", "Генплан Москвы"}}, "Генплан Москвы — Plexora"},
        {Json{{"map_name", "  Карта\n\t2024\u007f "}}, "Карта  2024 — Plexora"},
        {Json{{"map_name", nullptr}}, own},
        {Json{{"map_name", " \n "}}, own},
        {Json{{"map_name", std::string(max_window_title_bytes, 'a')}}, std::string(max_window_title_bytes, 'a') + " — Plexora"},
    };
    for (const auto& c : titles) {
        auto title = window_title_for(c.args);
        ASSERT_TRUE(title) << c.args.dump();
        EXPECT_EQ(*title, c.title) << c.args.dump();
    }
    // A missing key is refused, unlike an explicit null, and a name one byte over the limit is
    // refused rather than cut.
    for (const auto& refused : {Json::object(), Json(nullptr), Json{{"map_name", 5}}, Json{{"map_name", Json::array()}},
                                Json{{"map_name", std::string(max_window_title_bytes + 1, 'a')}}})
        EXPECT_FALSE(window_title_for(refused)) << refused.dump();
}

TEST(WebMessageChannel, ReadsRequestsAndDropsOnly) {
    auto request = parse_channel_message(R"({"request":7,"message":"{\"kind\":\"relaunch\"}"})");
    ASSERT_TRUE(request) << request.error();
    const auto& call = std::get<ChannelRequest>(*request);
    EXPECT_EQ(call.id, 7u);
    // The message field is a string that holds JSON of its own, so it needs this second parse.
    EXPECT_TRUE(parse_bridge_message(call.message));
    auto drop = parse_channel_message(R"({"drop":"files"})");
    ASSERT_TRUE(drop);
    EXPECT_TRUE(std::holds_alternative<ChannelDrop>(*drop));

    // The filler alone reaches the limit, so the wrapper around it takes the whole text over.
    const std::string too_large = R"({"request":1,"message":")" + std::string(max_channel_message_bytes, 'x') + R"("})";
    // The shape must match exactly: an extra key, a request number that is negative, fractional or
    // quoted, or a drop mixed with a request is refused.
    for (std::string_view refused : {
             std::string_view("not json"), std::string_view("[]"), std::string_view("\"text\""),
             std::string_view(R"({"message":"{}"})"), std::string_view(R"({"request":-1,"message":"{}"})"),
             std::string_view(R"({"request":1.5,"message":"{}"})"), std::string_view(R"({"request":"1","message":"{}"})"),
             std::string_view(R"({"request":1,"message":{}})"), std::string_view(R"({"request":1,"message":"{}","x":1})"),
             std::string_view(R"({"drop":"text"})"), std::string_view(R"({"drop":"files","request":1})"),
             std::string_view(too_large)})
        EXPECT_FALSE(parse_channel_message(refused)) << refused.substr(0, 80);
}

TEST(WebMessageChannel, RepliesAndEventsCarryTheirNumberAndName) {
    EXPECT_EQ(channel_reply(3, Json("done")), R"({"reply":3,"envelope":{"ok":true,"value":"done"}})");
    EXPECT_EQ(channel_reply(4, std::unexpected(Json("no"))), R"({"reply":4,"envelope":{"ok":false,"error":"no"}})");
    EXPECT_EQ(channel_event("shell://drag-drop", R"({"paths":["C:\\Карты\\a.pdf"]})"),
              R"({"event":"shell://drag-drop","payload":{"paths":["C:\\Карты\\a.pdf"]}})");
    // A payload that doesn't parse becomes null, so the event as a whole stays valid JSON.
    EXPECT_EQ(channel_event("convert-progress", "not json"), R"({"event":"convert-progress","payload":null})");
}

TEST(CloseQuestion, ThePageAsksWhileItCanAndTheSystemStandsIn) {
    using Step = CloseQuestion::Step;
    CloseQuestion question;
    // page_answer() returns whether the word was accepted; the decision itself comes back through
    // this variable.
    bool close = false;
    // With a count of 0 there is nothing to ask about, so closing goes ahead at once.
    EXPECT_EQ(question.on_close_request(0, true), Step::close);

    // The page asks, then keeps converting; a late or stale word changes nothing.
    EXPECT_EQ(question.on_close_request(2, true), Step::ask_page);
    const auto first = question.request();
    EXPECT_TRUE(question.waiting_for_page());
    EXPECT_TRUE(question.page_answer(first, "asking", close));
    EXPECT_FALSE(question.waiting_for_page());
    // "asking" has ended the wait, so a silence reported now no longer brings up the system's box.
    EXPECT_EQ(question.on_page_silent(), Step::nothing);
    EXPECT_TRUE(question.page_answer(first, "stay", close));
    EXPECT_FALSE(close);
    // "stay" settled this request, so a later "close" under the same number is refused.
    EXPECT_FALSE(question.page_answer(first, "close", close));

    // Asked again: a new number; the old one is no longer heard.
    EXPECT_EQ(question.on_close_request(1, true), Step::ask_page);
    EXPECT_FALSE(question.page_answer(first, "asking", close));
    // An unknown word is refused without using up the request: the "close" that follows under the
    // same number is still accepted.
    EXPECT_FALSE(question.page_answer(question.request(), "maybe", close));
    EXPECT_TRUE(question.page_answer(question.request(), "close", close));
    EXPECT_TRUE(close);

    // A silent page: the system's box asks, and the page is too late after it.
    EXPECT_EQ(question.on_close_request(1, true), Step::ask_page);
    EXPECT_EQ(question.on_page_silent(), Step::ask_system);
    // The number is still the current one, but the question has passed to the system, so the
    // page's word no longer counts.
    EXPECT_FALSE(question.page_answer(question.request(), "asking", close));
    // Another close request while the system's question is open leads back to that box and doesn't
    // ask the page again.
    EXPECT_EQ(question.on_close_request(1, true), Step::show_system_box);
    // Ends the system's question; without this the next request would get show_system_box again.
    question.system_answer();

    // No page to ask: the system's box at once.
    EXPECT_EQ(question.on_close_request(1, false), Step::ask_system);
}

}  // namespace
}  // namespace plexora::shell
