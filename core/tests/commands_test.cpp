#include <gtest/gtest.h>

#include "catalogue/catalogue.hpp"
#include "commands/commands.hpp"
#include "recording_sink.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;

using testing::RecordingSink;

CallOutcome call(const CommandLayer& layer, std::string_view name, const Json& args) {
    std::optional<CallOutcome> outcome;
    int replies = 0;
    layer.dispatch(name, args, [&](CallOutcome o) {
        ++replies;
        outcome = std::move(o);
    });
    EXPECT_EQ(replies, 1) << name;
    return *outcome;
}

TEST(Commands, ListLibraryOnFreshInstallIsEmptyAndCreatesNothing) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    auto outcome = call(layer, "list_library", Json::object());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(to_compact_json(*outcome), "[]");
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(Commands, ListLibraryGivesRecordsInFileOrderWithKeysInOrder) {
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"b", "Б", 1, 2, 256, 1, 3, 4}, MapMeta{"a", "A", 5, 6, 256, 3, 7, 8}}));
    CommandLayer layer{AppHandle{}};
    auto outcome = call(layer, "list_library", Json::object());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(to_compact_json(*outcome),
              R"([{"id":"b","name":"Б","width":1,"height":2,"tile_size":256,"max_level":1,"tile_count":3,"created_at":4},)"
              R"({"id":"a","name":"A","width":5,"height":6,"tile_size":256,"max_level":3,"tile_count":7,"created_at":8}])");
}

TEST(Commands, BadArgumentsAndNamesAreRejectedBeforeAnyWork) {
    struct Case {
        const char* command;
        Json args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"delete_map", Json::object(),
         "invalid args `id` for command `delete_map`: command delete_map missing required key id"},
        {"delete_map", Json(nullptr),
         "invalid args `id` for command `delete_map`: command delete_map missing required key id"},
        {"delete_map", Json{{"id", 5}},
         "invalid args `id` for command `delete_map`: invalid type: integer `5`, expected a string"},
        {"delete_map", Json{{"id", nullptr}},
         "invalid args `id` for command `delete_map`: invalid type: null, expected a string"},
        {"Delete_map", Json{{"id", "a"}}, "Command Delete_map not found"},
        {"list_library ", Json::object(), "Command list_library  not found"},
    };
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"a", "A", 1, 1, 256, 0, 1, 1}}));
    auto before = std::filesystem::last_write_time(home.data_folder() / "library.json");
    CommandLayer layer{AppHandle{}};
    for (const auto& c : cases) {
        auto outcome = call(layer, c.command, c.args);
        ASSERT_FALSE(outcome) << c.expected;
        EXPECT_EQ(outcome.error(), Json(c.expected));
    }
    EXPECT_EQ(std::filesystem::last_write_time(home.data_folder() / "library.json"), before);
    EXPECT_EQ(load_catalogue(home.data_folder()).size(), 1u);
}

TEST(Commands, DeleteUnknownIdFulfilsWithNull) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    auto outcome = call(layer, "delete_map", Json{{"id", "nope"}, {"ignored", 1}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_null());
}

TEST(DataFolder, FollowsTheDataRootAndIgnoresRelativeValues) {
    TempDataHome home;
    EXPECT_EQ(resolve_data_folder().value(), home.root() / "ru.plexora.viewer");
#ifndef _WIN32
    testing::set_environment("XDG_DATA_HOME", "relative/path");
    auto fallback = resolve_data_folder();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->filename(), "ru.plexora.viewer");
    EXPECT_TRUE(fallback->is_absolute());
    EXPECT_EQ(fallback->parent_path().filename(), "share");
#else
    testing::set_environment(testing::data_root_variable, "relative\\path");
    auto roaming = resolve_data_folder();
    ASSERT_TRUE(roaming);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_NE(roaming->parent_path(), home.root());
#endif
}

TEST(Commands, ThrowingHandlerRejectsOnceAndEmitNeverThrows) {
    CommandLayer layer{AppHandle{}};
    layer.register_command("boom", [](const AppHandle&, const Json&, Reply) { throw std::runtime_error("bad"); });
    auto outcome = call(layer, "boom", Json::object());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Json("internal error: bad"));
    EXPECT_FALSE(AppHandle{}.emit("x", Json(1)));  // no receiver: an error value, not an exception
}

TEST(Commands, EmitSerialisesCompactPayload) {
    auto sink = std::make_shared<RecordingSink>();
    AppHandle app(sink);
    ASSERT_TRUE(app.emit("convert-progress", Json{{"id", "a"}, {"done", 1u}, {"total", 2u}}));
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].second, R"({"id":"a","done":1,"total":2})");
}

}  // namespace
}  // namespace plexora
