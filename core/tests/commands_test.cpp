/*
 * Drives the command layer through `dispatch`, with command names and JSON arguments, and checks
 * both the reply and what is left on disk. Tests that touch files declare a `TempDataHome` first,
 * so that the data folder resolves under a temporary root. `call` turns the reply callback into a
 * return value. Two kinds of layer appear: a plain one, whose delete takes effect at once, and one
 * on which `UndoableDeletes` has registered its own commands, whose delete waits to be undone or
 * finished.
 */
#include <gtest/gtest.h>

#include "catalogue/catalogue.hpp"
#include "commands/commands.hpp"
#include "commands/deletion_commands.hpp"
#include "recording_sink.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;

using testing::RecordingSink;

// Fits only commands that reply before `dispatch` returns, since the callback writes to locals
// captured by reference and the result is read straight afterwards.
CallOutcome call(const CommandLayer& layer, std::string_view name, const Json& args) {
    std::optional<CallOutcome> outcome;
    int replies = 0;
    layer.dispatch(name, args, [&](CallOutcome o) {
        ++replies;
        outcome = std::move(o);
    });
    // A second reply would overwrite the first unnoticed, so the replies are counted as well as
    // kept.
    EXPECT_EQ(replies, 1) << name;
    return *outcome;
}

TEST(Commands, ListLibraryOnFreshInstallIsEmptyAndCreatesNothing) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    auto outcome = call(layer, "list_library", Json::object());
    ASSERT_TRUE(outcome);
    // A missing library reads as an empty one, and reading it must not create the data folder as a
    // side effect.
    EXPECT_EQ(to_compact_json(*outcome), "[]");
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(Commands, ListLibraryGivesRecordsInFileOrderWithKeysInOrder) {
    TempDataHome home;
    // `b` is saved before `a`, so a listing sorted by id would fail. The numbers of `a` all differ
    // from one another, so two swapped fields would show.
    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"b", "Б", 1, 2, 256, 1, 3, 4}, MapMeta{"a", "A", 5, 6, 256, 3, 7, 8}}));
    CommandLayer layer{AppHandle{}};
    auto outcome = call(layer, "list_library", Json::object());
    ASSERT_TRUE(outcome);
    // Compared as text rather than as parsed values, which makes the order of the keys part of the
    // check.
    EXPECT_EQ(to_compact_json(*outcome),
              R"([{"id":"b","name":"Б","width":1,"height":2,"tile_size":256,"max_level":1,"tile_count":3,"created_at":4},)"
              R"({"id":"a","name":"A","width":5,"height":6,"tile_size":256,"max_level":3,"tile_count":7,"created_at":8}])");
}

TEST(Commands, BadArgumentsAndNamesAreRejectedBeforeAnyWork) {
    struct Case {
        const char* command;
        Json args;
        const char* expected;
        // True for cases that need a command only `UndoableDeletes` registers; they are skipped on
        // the plain layer.
        bool window_only = false;
    };
    // Null arguments count as an object without the key, while a key that holds null is a wrong
    // type, so the two give different messages. Command names match exactly, by case and by
    // trailing space. The rejected name is repeated as given, which is why "list_library " leaves
    // two spaces before "not found".
    const std::vector<Case> cases = {
        {"delete_map", Json::object(),
         "invalid args `id` for command `delete_map`: command delete_map missing required key id"},
        {"delete_map", Json(nullptr),
         "invalid args `id` for command `delete_map`: command delete_map missing required key id"},
        {"delete_map", Json{{"id", 5}},
         "invalid args `id` for command `delete_map`: invalid type: integer `5`, expected a string"},
        {"delete_map", Json{{"id", nullptr}},
         "invalid args `id` for command `delete_map`: invalid type: null, expected a string"},
        {"undo_delete_map", Json::object(),
         "invalid args `id` for command `undo_delete_map`: command undo_delete_map missing required key id", true},
        {"finish_delete_map", Json{{"id", Json::array()}},
         "invalid args `id` for command `finish_delete_map`: invalid type: sequence, expected a string", true},
        // Only the waiting delete can be undone, and only by its own id.
        {"undo_delete_map", Json{{"id", "a"}}, "Удаление уже не отменить: файлы карты удалены", true},
        {"Delete_map", Json{{"id", "a"}}, "Command Delete_map not found"},
        {"list_library ", Json::object(), "Command list_library  not found"},
    };
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"a", "A", 1, 1, 256, 0, 1, 1}}));
    // Taken after the save and compared once all cases have run: a rewrite with the same content
    // would pass the record count but change this time.
    auto before = std::filesystem::last_write_time(home.data_folder() / "library.json");
    // The command line's layer, and the window's with its undoable deletes.
    CommandLayer plain{AppHandle{}};
    CommandLayer window{AppHandle{}};
    // Registers `delete_map` on a layer that already answers to that name, so the window's version
    // takes over from the plain one.
    UndoableDeletes::register_commands(window, std::make_shared<UndoableDeletes>());
    for (const auto* layer : {&plain, &window}) {
        for (const auto& c : cases) {
            if (c.window_only && layer == &plain) continue;
            auto outcome = call(*layer, c.command, c.args);
            ASSERT_FALSE(outcome) << c.expected;
            EXPECT_EQ(outcome.error(), Json(c.expected));
        }
    }
    EXPECT_EQ(std::filesystem::last_write_time(home.data_folder() / "library.json"), before);
    EXPECT_EQ(load_catalogue(home.data_folder()).size(), 1u);
}

TEST(Commands, DeleteUnknownIdFulfilsWithNull) {
    TempDataHome home;
    CommandLayer layer{AppHandle{}};
    // Deleting an id that is not in the library succeeds with null, and an argument key the
    // command does not know is ignored.
    auto outcome = call(layer, "delete_map", Json{{"id", "nope"}, {"ignored", 1}});
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->is_null());
}

// The window's delete keeps the folder until the delete is finished, undone,
// or followed by another; the command line's removes it at once.
TEST(Commands, TheWindowsDeleteCanBeUndoneUntilItIsFinishedOrFollowed) {
    TempDataHome home;
    const auto data = home.data_folder();
    const std::vector<MapMeta> library = {MapMeta{"a", "A", 1, 1, 256, 0, 1, 1}, MapMeta{"b", "Б", 2, 2, 256, 1, 2, 2},
                                          MapMeta{"c", "В", 3, 3, 256, 2, 3, 3}};
    ASSERT_TRUE(save_catalogue(data, library));
    // Gives each map a folder with a file in it, so that later checks can tell a deleted record
    // from a deleted folder.
    for (const auto* id : {"a", "b", "c"}) testing::write_text(data / "maps" / id / "thumb.jpg", "x");
    // Reads the library from disk on each call, so the checks see what was saved and in which
    // order.
    const auto listed_ids = [&] {
        std::vector<std::string> ids;
        for (const auto& record : load_catalogue(data)) ids.push_back(record.id);
        return ids;
    };
    // Holds the one delete that may be waiting. The test keeps its own pointer beside the layer's,
    // to call `finish_waiting` directly at the end.
    auto deletes = std::make_shared<UndoableDeletes>();
    CommandLayer window{AppHandle{}};
    UndoableDeletes::register_commands(window, deletes);

    ASSERT_TRUE(call(window, "delete_map", Json{{"id", "b"}}));
    // The record leaves the library at once; only the folder waits.
    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(std::filesystem::exists(data / "maps" / "b" / "thumb.jpg"));
    auto undone = call(window, "undo_delete_map", Json{{"id", "b"}});
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_EQ(*undone, to_json(library[1]));
    // Comparing whole vectors requires `b` to return to its old place between `a` and `c`, not to
    // the end.
    EXPECT_EQ(load_catalogue(data), library);
    EXPECT_FALSE(call(window, "undo_delete_map", Json{{"id", "b"}})) << "undone once only";

    // A second delete makes the first final.
    ASSERT_TRUE(call(window, "delete_map", Json{{"id", "a"}}));
    ASSERT_TRUE(call(window, "delete_map", Json{{"id", "c"}}));
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "a"));
    EXPECT_TRUE(std::filesystem::exists(data / "maps" / "c"));
    EXPECT_EQ(call(window, "undo_delete_map", Json{{"id", "a"}}).error(), Json(std::string(undo_too_late_text)));
    // Finishing another id leaves the waiting one alone; its own ends it.
    EXPECT_TRUE(call(window, "finish_delete_map", Json{{"id", "a"}}));
    EXPECT_TRUE(std::filesystem::exists(data / "maps" / "c"));
    EXPECT_TRUE(call(window, "finish_delete_map", Json{{"id", "c"}}));
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "c"));
    EXPECT_FALSE(call(window, "undo_delete_map", Json{{"id", "c"}}));

    // Closing the window finishes what waits.
    auto last = call(window, "delete_map", Json{{"id", "b"}});
    ASSERT_TRUE(last) << last.error();
    deletes->finish_waiting();
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "b"));
    // By now `a`, `c` and `b` have each been deleted for good, so no record remains.
    EXPECT_TRUE(load_catalogue(data).empty());

    // The command line's delete keeps nothing.
    ASSERT_TRUE(save_catalogue(data, library));
    testing::write_text(data / "maps" / "a" / "thumb.jpg", "x");
    CommandLayer plain{AppHandle{}};
    ASSERT_TRUE(call(plain, "delete_map", Json{{"id", "a"}}));
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "a"));
}

TEST(DataFolder, FollowsTheDataRootAndIgnoresRelativeValues) {
    TempDataHome home;
    EXPECT_EQ(resolve_data_folder().value(), home.root() / "ru.plexora.viewer");
#ifndef _WIN32
    // A relative value must be ignored, as the XDG rules ask. The home folder differs between
    // machines, so only the end of the fallback, share/ru.plexora.viewer, is checked.
    testing::set_environment("XDG_DATA_HOME", "relative/path");
    auto fallback = resolve_data_folder();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->filename(), "ru.plexora.viewer");
    EXPECT_TRUE(fallback->is_absolute());
    EXPECT_EQ(fallback->parent_path().filename(), "share");
#else
    // The real folder is not known to the test here, so it only requires an absolute path that is
    // no longer under the temporary root.
    testing::set_environment(testing::data_root_variable, "relative\\path");
    auto roaming = resolve_data_folder();
    ASSERT_TRUE(roaming);
    EXPECT_TRUE(roaming->is_absolute());
    EXPECT_NE(roaming->parent_path(), home.root());
#endif
}

TEST(Commands, ThrowingHandlerRejectsOnceAndEmitNeverThrows) {
    CommandLayer layer{AppHandle{}};
    // The handler throws without touching its `Reply`, so the rejection has to come from
    // `dispatch`. The exception's own message follows the "internal error: " prefix, and `call`
    // checks that just one reply was sent.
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
