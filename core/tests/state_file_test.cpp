/*
 * Checks how a JSON state file is read and updated, with each file test working in a temporary
 * folder of its own. Reading never reports an error here: input that is missing, malformed, too
 * large or not a regular file comes back as an empty object. Updates run a callback on the current
 * object and report success, so the tests chain updates and read the result back.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/state_file.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;
using testing::write_text;

TEST(StateFileText, AnythingButOneWellFormedObjectReadsAsEmpty) {
    const std::vector<std::string> unusable = {
        "",
        "not json",
        "[1, 2]",
        "\"text\"",
        "{\"a\": 1",                           // cut short
        "{\"a\": 1, \"a\": 2}",                 // a key twice
        "{\"a\": {\"b\": 1, \"b\": 1}}",        // a key twice, deeper down
        "{\"a\": 1} {\"b\": 2}",                // two values
        "{\"a\": \"\xff\"}",                    // not UTF-8
    };
    for (const auto& text : unusable) EXPECT_EQ(parse_state_object(text), Json::object()) << text;
    // The key "b" appears twice here, but in different objects, so it is no duplicate and the text
    // must parse.
    EXPECT_EQ(parse_state_object("{\"a\": {\"b\": 1}, \"b\": [{\"b\": 2}]}"),
              Json::parse("{\"a\": {\"b\": 1}, \"b\": [{\"b\": 2}]}"));
}

TEST(StateFile, MissingOversizedOrOddFilesReadAsEmpty) {
    TempDataHome home;
    const auto folder = home.root();
    EXPECT_EQ(StateFile(folder / "missing.json", 1024).read(), Json::object());

    // Well-formed JSON of 2009 bytes, so only the 1024-byte limit can make it read as empty.
    write_text(folder / "big.json", "{\"a\": \"" + std::string(2000, 'x') + "\"}");
    EXPECT_EQ(StateFile(folder / "big.json", 1024).read(), Json::object());

    std::filesystem::create_directory(folder / "folder.json");
    EXPECT_EQ(StateFile(folder / "folder.json", 1024).read(), Json::object());

#ifndef _WIN32
    // A named pipe must not block the reader.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    // Opening a pipe for plain blocking reading waits for a writer, and none ever comes here, so
    // such a reader would hang the test.
    EXPECT_EQ(StateFile(folder / "pipe.json", 1024).read(), Json::object());
#endif
}

TEST(StateFile, UpdatesKeepKeyOrderAndStartOverFromAnUnreadableFile) {
    TempDataHome home;
    const auto file = home.root() / "state.json";
    write_text(file, "{broken");
    StateFile state(file, 4096);
    ASSERT_TRUE(state.update([](Json& object) { object["zeta"] = 1; }));
    ASSERT_TRUE(state.update([](Json& object) { object["alpha"] = 2; }));
    // Compared as text so that order counts: "zeta" was added first and must stay ahead of
    // "alpha".
    EXPECT_EQ(state.read().dump(), R"({"zeta":1,"alpha":2})");
    // Nothing but the file itself is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.root())) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before comparing.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"state.json", "state.lock"}));
}

TEST(StateFile, AStateTooLargeToReadBackIsRefusedAndTheOldOneKept) {
    TempDataHome home;
    StateFile state(home.root() / "state.json", 64);
    ASSERT_TRUE(state.update([](Json& object) { object["kept"] = true; }));
    // The 100-character value alone exceeds the 64-byte limit.
    EXPECT_FALSE(state.update([](Json& object) { object["long"] = std::string(100, 'x'); }));
    EXPECT_EQ(state.read(), Json::parse(R"({"kept":true})"));
}

TEST(StateFile, ConcurrentUpdatesAllLand) {
    TempDataHome home;
    StateFile state(home.root() / "state.json", 1 << 20);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&state, t] {
            // Keys never collide: thread 0 writes 0 to 24, thread 3 writes 300 to 324. An update
            // lost to another thread therefore leaves fewer than 100 keys.
            for (int i = 0; i < 25; ++i)
                ASSERT_TRUE(state.update([&](Json& object) { object[std::to_string(t * 100 + i)] = i; }));
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(state.read().size(), 100u);
}

}  // namespace
}  // namespace plexora
