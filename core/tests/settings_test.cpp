/*
 * Checks how the library order is kept in settings.json and reached through the get_settings and
 * set_settings commands. The store tests write the file by hand and go through SettingsStore; the
 * command test sends calls through CommandLayer and then looks at the same file. A TempDataHome
 * comes first in each case, since it decides the data folder that the rest works on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/settings.hpp"
#include "commands/commands.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::read_text;
using testing::TempDataHome;
using testing::write_text;

// The answer lands in a local through a reference and is read straight after dispatch(), so this
// suits only commands that answer before dispatch() returns.
CallOutcome call(const CommandLayer& layer, std::string_view name, const Json& args) {
    std::optional<CallOutcome> outcome;
    layer.dispatch(name, args, [&](CallOutcome o) { outcome = std::move(o); });
    return *outcome;
}

TEST(SettingsStore, AnythingButAKnownValueReadsAsTheDefault) {
    // Reading is strict about the value but doesn't fail: "Name" differs in case only and still
    // gives by_date. A repeated key is refused even when both values agree.
    const std::vector<std::pair<std::string, LibraryOrder>> files = {
        {R"({"library_sort": "name"})", LibraryOrder::by_name},
        {R"({"library_sort": "date"})", LibraryOrder::by_date},
        {R"({"library_sort": "Name"})", LibraryOrder::by_date},
        {R"({"library_sort": 1})", LibraryOrder::by_date},
        {R"({"library_sort": ["name"]})", LibraryOrder::by_date},
        {R"({"library_sort": "name", "library_sort": "name"})", LibraryOrder::by_date},
        {R"(["name"])", LibraryOrder::by_date},
        {"{broken", LibraryOrder::by_date},
        {R"({"library_sort": ")" + std::string(70000, 'x') + "\"}", LibraryOrder::by_date},
    };
    for (const auto& [text, order] : files) {
        TempDataHome home;
        write_text(home.data_folder() / "settings.json", text);
        // The text is cut to 60 characters so that the 70000-character case can't flood a failure
        // message.
        EXPECT_EQ(SettingsStore(home.data_folder()).read().library_order, order) << text.substr(0, 60);
    }
}

TEST(SettingsStore, UpdatesCreateTheFolderKeepUnknownKeysAndReplaceABrokenFile) {
    TempDataHome home;
    const auto file = home.data_folder() / "settings.json";
    SettingsStore store(home.data_folder());
    ASSERT_TRUE(store.update([](Settings& settings) { settings.library_order = LibraryOrder::by_name; }));
    // Pins the exact bytes: two-space indent and no newline at the end.
    EXPECT_EQ(read_text(file), "{\n  \"library_sort\": \"name\"\n}");

    write_text(file, R"({"later": {"x": 1}, "library_sort": "date"})");
    ASSERT_TRUE(store.update([](Settings& settings) { settings.library_order = LibraryOrder::by_name; }));
    // Compared as parsed JSON, so only the content counts: "later" must survive an update that
    // doesn't know it.
    EXPECT_EQ(Json::parse(read_text(file)), Json::parse(R"({"later": {"x": 1}, "library_sort": "name"})"));

    write_text(file, "{broken");
    ASSERT_TRUE(store.update([](Settings& settings) { settings.library_order = LibraryOrder::by_date; }));
    EXPECT_EQ(store.read().library_order, LibraryOrder::by_date);
    // by_date is also what a broken file reads as, so read() alone wouldn't show that the file was
    // replaced; parsing it does.
    EXPECT_EQ(Json::parse(read_text(file)), Json::parse(R"({"library_sort": "date"})"));
}

TEST(SettingsCommands, DefaultsOnAFreshInstallRememberTheChoiceAndRefuseUnknownValues) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    auto fresh = call(layer, "get_settings", Json::object());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(to_compact_json(*fresh), R"({"library_sort":"date"})");
    // Reading the defaults must leave no trace on disk, not even the folder.
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));

    auto saved = call(layer, "set_settings", Json{{"library_sort", "name"}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(to_compact_json(*saved), R"({"library_sort":"name"})");
    // A new layer, as after a restart, reads what was saved.
    auto again = call(CommandLayer{AppHandle{}}, "get_settings", Json::object());
    ASSERT_TRUE(again);
    EXPECT_EQ(to_compact_json(*again), R"({"library_sort":"name"})");

    const auto stored = read_text(home.data_folder() / "settings.json");
    // A wrong string, a wrong type and a missing key each have their own text; the empty string
    // counts as a wrong string.
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json{{"library_sort", "size"}},
         "invalid args `library_sort` for command `set_settings`: expected `date` or `name`"},
        {Json{{"library_sort", ""}}, "invalid args `library_sort` for command `set_settings`: expected `date` or `name`"},
        {Json{{"library_sort", true}},
         "invalid args `library_sort` for command `set_settings`: invalid type: boolean `true`, expected a string"},
        {Json::object(),
         "invalid args `library_sort` for command `set_settings`: command set_settings missing required key library_sort"},
    };
    for (const auto& [args, text] : refused) {
        auto failed = call(layer, "set_settings", args);
        ASSERT_FALSE(failed) << args.dump();
        EXPECT_EQ(failed.error(), Json(text));
    }
    // A refused call must leave the saved file as it was, byte for byte.
    EXPECT_EQ(read_text(home.data_folder() / "settings.json"), stored);
}

}  // namespace
}  // namespace plexora
