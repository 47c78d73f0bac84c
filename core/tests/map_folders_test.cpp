#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "catalogue/catalogue.hpp"
#include "catalogue/deleted_map.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/state_file.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::TempDataHome;
using testing::write_text;

MapMeta record(std::string id) { return MapMeta{std::move(id), "plan", 10, 10, 256, 4, 5, 1700000000123}; }

std::set<std::string> entries_of(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A process that holds `folder` as a conversion writing there does, then
// waits to be killed.
PLEXORA_TEST_ROLE(hold_folder) {
    auto hold = platform::FolderWriteMark::try_take(testing::utf8_path(argument));
    if (!hold) return 1;
    testing::report_ready();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

testing::ChildProcess writer_process(const std::filesystem::path& folder) {
    return testing::ChildProcess::start_role("hold_folder", testing::utf8_text(folder));
}

// Writes `mark` into a new folder, as an interrupted conversion or delete leaves it.
void make_marked_folder(const std::filesystem::path& folder, std::string_view mark) {
    write_text(folder / "tiles" / "3" / "1_1.jpg", "x");
    write_text(folder / std::string(mark), "");
}

TEST(MapFolderSweep, RemovesOnlyMarkedFoldersThatNoRecordNamesAndNobodyHolds) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto maps = data / "maps";
    ASSERT_TRUE(save_catalogue(data, {record("kept"), record("listed-but-marked")}));
    write_text(maps / "kept" / "tiles" / "0" / "0_0.jpg", "x");
    // A finished map whose record was lost, and one from before folders were marked.
    write_text(maps / "lost-record" / "thumb.jpg", "x");
    std::filesystem::create_directories(maps / "empty-unmarked");
    make_marked_folder(maps / "listed-but-marked", unfinished_mark_file);
    make_marked_folder(maps / "unfinished", unfinished_mark_file);
    make_marked_folder(maps / "deleted", deleted_mark_file);
    write_text(maps / "stray-file", "x");
    // Links, beside the maps and inside a folder to remove, are never followed.
    write_text(home.root() / "elsewhere" / "precious", "x");
    write_text(home.root() / "elsewhere" / std::string(unfinished_mark_file), "");
    const bool links = testing::make_link(home.root() / "elsewhere", maps / "link", true) &&
                       testing::make_link(home.root() / "elsewhere", maps / "unfinished" / "inner-link", true);
    make_marked_folder(maps / "other-process", unfinished_mark_file);
    auto writer = writer_process(maps / "other-process");
    ASSERT_TRUE(writer.ready());
    auto draft = MapFolderDraft::create(data, "this-process");
    ASSERT_TRUE(draft) << draft.error();

    auto swept = sweep_orphan_map_folders(data);
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(swept->removed, 3u);
    std::set<std::string> left{"kept", "lost-record", "listed-but-marked", "stray-file", "other-process", "this-process"};
    if (links) left.insert("link");
    EXPECT_EQ(entries_of(maps), left);
    EXPECT_TRUE(std::filesystem::exists(maps / "kept" / "tiles" / "0" / "0_0.jpg"));
    EXPECT_EQ(entries_of(home.root() / "elsewhere"), (std::set<std::string>{"precious", ".unfinished"}));

    // A killed writer's hold goes with it: its marked folder goes at the next sweep.
    writer.kill();
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    EXPECT_FALSE(std::filesystem::exists(maps / "other-process"));
    EXPECT_TRUE(std::filesystem::exists(maps / "this-process"));
    EXPECT_TRUE(std::filesystem::exists(maps / "lost-record" / "thumb.jpg"));
}

// A removal cut short leaves the folder marked, so the next sweep finishes it.
TEST(MapFolderSweep, AFolderIsEmptiedBeforeItsMarkGoes) {
    TempDataHome home;
    const auto folder = home.data_folder() / "maps" / "half";
    make_marked_folder(folder, deleted_mark_file);
    auto hold = platform::FolderWriteMark::try_take(folder);
    ASSERT_TRUE(hold);
    ASSERT_TRUE(hold->remove_contents(deleted_mark_file));
    // Listed once let go: Windows lets no one else list a folder held for deletion.
    hold.reset();
    EXPECT_EQ(entries_of(folder), std::set<std::string>{".deleted"});
    ASSERT_TRUE(save_catalogue(home.data_folder(), {}));
    ASSERT_TRUE(sweep_orphan_map_folders(home.data_folder()));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Deletes and sweeps of the same moment, in threads and a second delete of
// the same map: every delete succeeds, a listed map is never swept, and a
// folder another remover took first counts as removed.
TEST(MapDelete, AgreesWithASweepAndAnotherDeleteOfTheSameMoment) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDataHome home;
        const auto data = home.data_folder();
        const auto maps = data / "maps";
        ASSERT_TRUE(save_catalogue(data, {record("a"), record("b")}));
        for (const auto* id : {"a", "b"})
            for (int tile = 0; tile < 50; ++tile) write_text(maps / id / "tiles" / "8" / (std::to_string(tile) + "_0.jpg"), "x");
        make_marked_folder(maps / "unfinished", unfinished_mark_file);

        Status first, second;
        std::jthread deleting([&] { first = delete_from_catalogue(data, "a"); });
        std::jthread deleting_again([&] { second = delete_from_catalogue(data, "a"); });
        std::jthread sweeping([&] { (void)sweep_orphan_map_folders(data); });
        deleting.join();
        deleting_again.join();
        sweeping.join();
        EXPECT_TRUE(first) << first.error();
        EXPECT_TRUE(second) << second.error();
        ASSERT_TRUE(sweep_orphan_map_folders(data));
        EXPECT_EQ(entries_of(maps), std::set<std::string>{"b"});
        EXPECT_EQ(load_catalogue(data), std::vector{record("b")});
    }
}

std::vector<std::string> ids_of(const std::vector<MapMeta>& records) {
    std::vector<std::string> ids;
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

// An undone delete puts the map back where it stood among the maps still
// there, whatever came and went meanwhile.
TEST(MapDeleteUndo, PutsTheRecordsBackAtTheirPlace) {
    struct Case {
        const char* label;
        std::vector<std::string> before;
        std::function<void(const std::filesystem::path& data)> meanwhile;
        std::vector<std::string> after;
    };
    const auto add = [](std::string id) {
        return [id](const std::filesystem::path& data) { ASSERT_TRUE(add_to_catalogue(data, record(id))); };
    };
    const auto remove = [](std::vector<std::string> ids) {
        return [ids](const std::filesystem::path& data) {
            for (const auto& id : ids) ASSERT_TRUE(delete_from_catalogue(data, id));
        };
    };
    const std::vector<Case> cases = {
        {"nothing changed", {"a", "x", "b"}, [](const auto&) {}, {"a", "x", "b"}},
        {"a newer map came", {"a", "x", "b"}, add("n"), {"n", "a", "x", "b"}},
        {"the last one, a newer map came", {"a", "x"}, add("n"), {"n", "a", "x"}},
        {"its neighbours went", {"a", "b", "x", "c", "d"}, remove({"b", "c"}), {"a", "x", "d"}},
        {"every other map went", {"a", "b", "x"}, remove({"a", "b"}), {"x"}},
        {"two records of one id", {"a", "x", "b", "x"}, [](const auto&) {}, {"a", "x", "x", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDataHome home;
        const auto data = home.data_folder();
        std::vector<MapMeta> records;
        for (const auto& id : c.before) records.push_back(record(id));
        ASSERT_TRUE(save_catalogue(data, records));
        write_text(data / "maps" / "x" / "thumb.jpg", "x");

        auto deleted = DeletedMap::take_out(data, "x");
        ASSERT_TRUE(deleted) << deleted.error();
        ASSERT_TRUE(deleted->can_undo());
        EXPECT_TRUE(std::filesystem::exists(data / "maps" / "x" / std::string(deleted_mark_file)));
        c.meanwhile(data);
        // Nobody else may remove the kept folder meanwhile.
        ASSERT_TRUE(sweep_orphan_map_folders(data));
        ASSERT_TRUE(deleted->undo());
        EXPECT_EQ(ids_of(load_catalogue(data)), c.after);
        EXPECT_EQ(entries_of(data / "maps" / "x"), std::set<std::string>{"thumb.jpg"});
    }
}

// What the state files kept for the map comes back if it went meanwhile; a
// refused undo leaves the delete waiting, and a finished one cannot be undone.
TEST(MapDeleteUndo, StateEntriesComeBackAndAFinishedDeleteStaysFinished) {
    TempDataHome home;
    const auto data = home.data_folder();
    ASSERT_TRUE(save_catalogue(data, {record("a"), record("x")}));
    write_text(data / "maps" / "x" / "thumb.jpg", "x");
    const std::string view = R"({"x":{"centre_x":5.0,"centre_y":5.0,"map_pixels_per_screen_pixel":1.0,"rotation":90}})";
    write_text(data / "views.json", view);
    write_text(data / "sources.json", R"({"x":{"size":1,"hash":"h","name":"plan"},"a":{"size":2}})");

    auto deleted = DeletedMap::take_out(data, "x");
    ASSERT_TRUE(deleted);
    // Written meanwhile by something that forgot the deleted map.
    write_text(data / "views.json", "{}");
    write_text(data / "sources.json", R"({"a":{"size":3}})");
    write_text(data / "library.json", "[{");
    EXPECT_FALSE(deleted->undo()) << "a library.json that cannot be read is never written";
    EXPECT_EQ(testing::read_text(data / "library.json"), "[{");
    ASSERT_TRUE(save_catalogue(data, {record("a")}));
    ASSERT_TRUE(deleted->undo());
    EXPECT_EQ(load_catalogue(data), (std::vector{record("a"), record("x")}));
    EXPECT_EQ(parse_state_object(testing::read_text(data / "views.json")), Json::parse(view));
    EXPECT_EQ(parse_state_object(testing::read_text(data / "sources.json")),
              Json::parse(R"({"a":{"size":3},"x":{"size":1,"hash":"h","name":"plan"}})"));

    auto again = DeletedMap::take_out(data, "x");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->finish());
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "x"));
    EXPECT_EQ(again->undo().error(), undo_too_late_text);
    EXPECT_EQ(load_catalogue(data), std::vector{record("a")});
    // Dropped while waiting, a delete is finished.
    write_text(data / "maps" / "a" / "thumb.jpg", "x");
    { ASSERT_TRUE(DeletedMap::take_out(data, "a")); }
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "a"));
}

// A listed folder that is marked deleted was left by a delete or an undo cut
// short between its two steps: the record wins, and the mark goes.
TEST(MapFolderSweep, ClearsADeletedMarkFromAListedFolder) {
    TempDataHome home;
    const auto data = home.data_folder();
    ASSERT_TRUE(save_catalogue(data, {record("a")}));
    make_marked_folder(data / "maps" / "a", deleted_mark_file);
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    EXPECT_EQ(entries_of(data / "maps" / "a"), std::set<std::string>{"tiles"});
}

TEST(MapFolderSweep, TouchesNothingWhileTheCatalogueCannotBeRead) {
    // Even a marked folder: whether its record was written is unknown.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"unparsable", "[{\"id\": "},
        {"wrong element", "[\"x\"]"},
    };
    for (const auto& [label, text] : cases) {
        TempDataHome home;
        const auto data = home.data_folder();
        write_text(data / "library.json", text);
        make_marked_folder(data / "maps" / "a", deleted_mark_file);
        auto swept = sweep_orphan_map_folders(data);
        ASSERT_TRUE(swept) << label;
        EXPECT_EQ(swept->removed, 0u) << label;
        EXPECT_TRUE(std::filesystem::exists(data / "maps" / "a" / "tiles")) << label;
    }
}

TEST(MapFolderSweep, WithoutAMapsFolderCreatesNothing) {
    TempDataHome home;
    auto swept = sweep_orphan_map_folders(home.data_folder());
    ASSERT_TRUE(swept);
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(MapFolderDraft, IsRemovedUnlessKeptAndKeepingAddsTheRecord) {
    TempDataHome home;
    const auto data = home.data_folder();
    {
        auto draft = MapFolderDraft::create(data, "dropped");
        ASSERT_TRUE(draft);
        // Marked before anything is written, so a killed conversion leaves a marked folder.
        EXPECT_TRUE(std::filesystem::exists(draft->folder() / std::string(unfinished_mark_file)));
        write_text(draft->folder() / "tiles" / "0" / "0_0.jpg", "x");
    }
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / "dropped"));

    {
        auto draft = MapFolderDraft::create(data, "kept");
        ASSERT_TRUE(draft);
        write_text(draft->folder() / "thumb.jpg", "x");
        ASSERT_TRUE(draft->keep(record("kept")));
    }
    EXPECT_EQ(entries_of(data / "maps" / "kept"), std::set<std::string>{"thumb.jpg"});
    EXPECT_EQ(load_catalogue(data), std::vector{record("kept")});
    // Kept means recorded: the sweep leaves it alone.
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    EXPECT_TRUE(std::filesystem::exists(data / "maps" / "kept" / "thumb.jpg"));

    EXPECT_FALSE(MapFolderDraft::create(data, ".."));
}

// A draft handed on (as out of create's result) is removed once, by its last
// holder; neither the one moved from nor a mark moved from touches anything,
// least of all the current folder (the folder a path below "" names).
TEST(MapFolderDraft, MovedFromDraftsAndMarksRemoveNothing) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto here = home.root() / "current";
    write_text(here / "plan.pdf", "%PDF");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(here);
    {
        auto created = MapFolderDraft::create(data, "handed-on");
        ASSERT_TRUE(created);
        std::optional<MapFolderDraft> moved_from(std::move(*created));
        {
            MapFolderDraft last(std::move(*moved_from));
            moved_from.reset();
            EXPECT_TRUE(std::filesystem::exists(here / "plan.pdf"));
            EXPECT_TRUE(std::filesystem::exists(data / "maps" / "handed-on"));
        }
        EXPECT_FALSE(std::filesystem::exists(data / "maps" / "handed-on"));

        std::filesystem::create_directories(data / "maps" / "marked");
        auto mark = platform::FolderWriteMark::try_take(data / "maps" / "marked");
        ASSERT_TRUE(mark);
        platform::FolderWriteMark taker(std::move(*mark));
        EXPECT_FALSE(mark->remove_contents());
        EXPECT_FALSE(mark->remove_file("plan.pdf"));
        EXPECT_FALSE(mark->holds_file("plan.pdf"));
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(entries_of(here), std::set<std::string>{"plan.pdf"});
}

// A link at maps/ or at the map's folder would put the map elsewhere.
TEST(MapFolderDraft, IsNeverMadeThroughALink) {
    TempDataHome home;
    const auto data = home.data_folder();
    std::filesystem::create_directories(home.root() / "elsewhere");
    std::filesystem::create_directories(data / "maps");
    if (!testing::make_link(home.root() / "elsewhere", data / "maps" / "linked", true)) GTEST_SKIP() << "this system makes no symbolic links";
    EXPECT_FALSE(MapFolderDraft::create(data, "linked"));
    std::filesystem::remove_all(data / "maps");
    ASSERT_TRUE(testing::make_link(home.root() / "elsewhere", data / "maps", true));
    EXPECT_FALSE(MapFolderDraft::create(data, "new"));
    EXPECT_TRUE(std::filesystem::is_empty(home.root() / "elsewhere"));
}

}  // namespace
}  // namespace plexora
