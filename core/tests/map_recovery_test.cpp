// Maps whose catalogue records were lost (a damaged, emptied, missing or
// older library.json) come back from their folders, and nothing that holds a
// finished map is ever removed on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "base/app_handle.hpp"
#include "catalogue/catalogue.hpp"
#include "catalogue/deleted_map.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/recovered_maps.hpp"
#include "catalogue/state_file.hpp"
#include "conversion/map_recovery.hpp"
#include "conversion/pyramid_survey.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::read_text;
using testing::run_plexora;
using testing::TempDataHome;
using testing::write_text;

std::filesystem::path make_pdf(const std::filesystem::path& folder, const std::string& name, std::uint32_t width,
                               std::uint32_t height) {
    testing::PdfBuilder pdf;
    std::string pixels(std::size_t{width} * height, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 / 5);
    pdf.add_raw_image(width, height, "/DeviceGray", pixels);
    const auto path = folder / testing::utf8_path(name + ".pdf");
    pdf.save(path);
    return path;
}

// Converts through the command line, as a user does; the new record.
MapMeta convert(const std::filesystem::path& pdf) {
    auto result = run_plexora({"convert", testing::utf8_text(pdf)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto records = parse_catalogue("[" + result.out + "]");
    EXPECT_TRUE(records && records->size() == 1) << result.out;
    return records && !records->empty() ? records->front() : MapMeta{};
}

std::vector<MapMeta> listed_by_cli() {
    auto result = run_plexora({"list"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto records = parse_catalogue(result.out);
    EXPECT_TRUE(records) << result.out;
    return records ? *records : std::vector<MapMeta>{};
}

std::set<std::string> map_folders(const std::filesystem::path& data) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data / "maps", error))
        names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> ids_of(const std::vector<MapMeta>& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

MapMeta without_name_and_date(MapMeta record) {
    record.name.clear();
    record.created_at = 0;
    return record;
}

// Each way of losing records, then conversions, deletes and a restart through
// the command line: every map that had tiles is listed again (with its name
// when anything still knew it), library.json reads strictly, and no folder
// that held a map is gone.
TEST(MapRecovery, EveryLossOfTheCatalogueEndsWithEveryMapListed) {
    struct Loss {
        const char* label;
        std::function<void(const std::filesystem::path& data, const std::string& backup)> damage;
        bool kept_copy;
    };
    const std::vector<Loss> losses = {
        {"cut", [](const auto& data, const auto&) {
             const auto text = read_text(data / "library.json");
             write_text(data / "library.json", text.substr(0, text.size() - 1));
         }, true},
        {"cut in the middle", [](const auto& data, const auto&) {
             const auto text = read_text(data / "library.json");
             write_text(data / "library.json", text.substr(0, text.size() / 2));
         }, true},
        {"emptied", [](const auto& data, const auto&) { write_text(data / "library.json", ""); }, true},
        {"missing", [](const auto& data, const auto&) { std::filesystem::remove(data / "library.json"); }, false},
        {"restored from a backup", [](const auto& data, const auto& backup) { write_text(data / "library.json", backup); },
         false},
    };
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.label);
        TempDataHome home;
        const auto data = home.data_folder();
        const auto first = convert(make_pdf(home.root(), "Генплан", 300, 200));
        const auto backup = read_text(data / "library.json");
        const auto second = convert(make_pdf(home.root(), "Зонирование", 600, 260));
        const auto third = convert(make_pdf(home.root(), "Красные линии", 40, 700));
        loss.damage(data, backup);

        // The next conversion recovers first; its own sweep must not take the lost maps.
        const auto fourth = convert(make_pdf(home.root(), "Новая", 50, 50));
        ASSERT_TRUE(run_plexora({"delete", fourth.id}).exit_code == 0);
        auto listed = listed_by_cli();
        EXPECT_EQ(ids_of(listed), (std::set<std::string>{first.id, second.id, third.id}));
        EXPECT_EQ(map_folders(data), ids_of(listed));
        for (const auto& original : {first, second, third}) {
            const auto found = std::ranges::find(listed, original.id, &MapMeta::id);
            ASSERT_NE(found, listed.end());
            EXPECT_EQ(without_name_and_date(*found), without_name_and_date(original));
            // From the damaged copy or sources.json.
            EXPECT_EQ(found->name, original.name);
        }
        EXPECT_TRUE(parse_catalogue(read_text(data / "library.json")));
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(data))
            kept = kept || entry.path().filename().string().starts_with(unreadable_copy_prefix);
        EXPECT_EQ(kept, loss.kept_copy);
        // A second start has nothing more to do.
        auto again = recover_lost_maps(data);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->says_anything());
    }
}

// A library.json replaced by a folder is the user's to mend: nothing is
// written or removed until it is a file again, then every map comes back.
TEST(MapRecovery, ACatalogueThatIsAFolderBlocksChangesButLosesNothing) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto map = convert(make_pdf(home.root(), "План", 300, 200));
    std::filesystem::remove(data / "library.json");
    std::filesystem::create_directories(data / "library.json" / "inside");
    EXPECT_NE(run_plexora({"convert", testing::utf8_text(make_pdf(home.root(), "Другой", 30, 30))}).exit_code, 0);
    EXPECT_EQ(map_folders(data), std::set<std::string>{map.id});
    std::filesystem::remove_all(data / "library.json");
    EXPECT_EQ(ids_of(listed_by_cli()), std::set<std::string>{map.id});
}

TEST(MapRecovery, NamesComeFromTheDamagedCopyThenSourcesThenAPlaceholder) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto named_in_copy = convert(make_pdf(home.root(), "Из копии", 300, 200));
    const auto named_in_sources = convert(make_pdf(home.root(), "Из отпечатков", 300, 200));
    const auto unnamed = convert(make_pdf(home.root(), "Без имени", 300, 200));
    // An older damaged copy still names the first map.
    write_text(data / "library.json.unreadable-1", serialize_catalogue({named_in_copy}).substr(0, 200) + "\x01");
    std::filesystem::remove(data / "sources.json");
    ASSERT_TRUE(save_catalogue(data, {}));
    write_text(data / "sources.json", R"({")" + named_in_sources.id + R"(": {"size": 1, "hash": ")" +
                                          std::string(64, 'a') + R"(", "name": "Из отпечатков"}})");

    auto report = recover_lost_maps(data);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->recovered.size(), 3u);
    EXPECT_EQ(report->kept_copy, data / "library.json.unreadable-1");
    std::map<std::string, std::string> names;
    for (const auto& record : load_catalogue(data)) names[record.id] = record.name;
    EXPECT_EQ(names[named_in_copy.id], "Из копии");
    EXPECT_EQ(names[named_in_sources.id], "Из отпечатков");
    EXPECT_TRUE(names[unnamed.id].starts_with("Восстановленная карта ")) << names[unnamed.id];
    EXPECT_EQ(names[unnamed.id].size(), std::string("Восстановленная карта 01.01.2026").size());

    // The cards say so until the user names the map.
    EXPECT_EQ(RecoveredMaps(data).among(load_catalogue(data)).size(), 3u);
    ASSERT_TRUE(rename_in_catalogue(data, unnamed.id, "Моя карта"));
    ASSERT_TRUE(RecoveredMaps(data).forget(unnamed.id));
    EXPECT_EQ(RecoveredMaps(data).among(load_catalogue(data)).size(), 2u);
    EXPECT_EQ(recovery_notice_text(*report, data), "Восстановлено 3 карты, записи о которых пропали из каталога. "
                                                    "Повреждённый каталог сохранён в файле «" +
                                                        (data / "library.json.unreadable-1").string() + "».");
}

// Only finished maps are listed: marked folders, held folders and folders
// missing a file stay as they are, the incomplete ones reported.
TEST(MapRecovery, OnlyWholeUnmarkedMapsAreListedAndNothingIsRemoved) {
    TempDataHome home;
    const auto data = home.data_folder();
    std::vector<MapMeta> maps;
    for (int i = 0; i < 6; ++i) maps.push_back(convert(make_pdf(home.root(), 'm' + std::to_string(i), 600, 260)));
    const auto folder = [&](int i) { return data / "maps" / maps[i].id; };
    write_text(folder(0) / std::string(unfinished_mark_file), "");
    write_text(folder(1) / std::string(deleted_mark_file), "");
    ASSERT_TRUE(std::filesystem::remove(folder(2) / "tiles" / "10" / "1_1.jpg"));
    ASSERT_TRUE(std::filesystem::remove(folder(3) / "thumb.jpg"));
    auto held = platform::FolderWriteMark::try_take(folder(4));
    ASSERT_TRUE(held);
    ASSERT_TRUE(save_catalogue(data, {}));

    auto report = recover_lost_maps(data);
    ASSERT_TRUE(report) << report.error();
    ASSERT_EQ(report->recovered.size(), 1u);
    EXPECT_EQ(report->recovered[0].id, maps[5].id);
    std::vector<std::string> incomplete = {maps[2].id, maps[3].id};
    std::ranges::sort(incomplete);
    EXPECT_EQ(report->incomplete, incomplete);
    EXPECT_EQ(ids_of(load_catalogue(data)), std::set<std::string>{maps[5].id});
    EXPECT_EQ(map_folders(data).size(), 6u);
    EXPECT_NE(recovery_notice_text(*report, data).find(maps[2].id), std::string::npos);
}

TEST(MapRecovery, TheGeometryOfEveryShapeIsReadBackFromTheTiles) {
    TempDataHome home;
    for (const auto& [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
             {1, 1}, {256, 256}, {257, 3}, {3, 513}, {1000, 700}}) {
        const auto map = convert(make_pdf(home.root(), "shape", width, height));
        auto surveyed = survey_map_folder(home.data_folder() / "maps" / map.id);
        ASSERT_TRUE(surveyed) << width << "×" << height << ": " << surveyed.error();
        EXPECT_EQ(*surveyed, (PyramidInfo{map.width, map.height, map.tile_size, map.max_level, map.tile_count}))
            << width << "×" << height;
    }
}

TEST(MapRecovery, RecordsAreSalvagedFromDamagedText) {
    const auto a = R"({"id": "a", "name": "Первая", "width": 1, "created_at": 5})";
    const auto b = R"({"id": "b", "name": "Вторая"})";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {std::string("[") + a + ", " + b, {"a", "b"}},
        {std::string("[") + a + ", {\"id\": \"x\", \"na", {"a"}},
        {std::string("[") + a + ", @@@, " + b + "]", {"a", "b"}},
        // Cut inside a record after its name; no name; an id that is no folder name.
        {std::string("[") + a + R"(, {"id": "c", "name": "Третья", "wid)", {"a", "c"}},
        {R"([{"id": "c"}, {"id": "../x", "name": "n"}, {"id": "d", "name": "n", "more": {"id": "e", "name": "m"}}])",
         {"d", "e"}},
    };
    for (const auto& [text, ids] : cases) {
        std::vector<std::string> found;
        for (const auto& record : salvage_catalogue_records(text)) found.push_back(record.id);
        EXPECT_EQ(found, ids) << text;
    }
    const auto salvaged = salvage_catalogue_records(std::string("[") + a);
    ASSERT_EQ(salvaged.size(), 1u);
    EXPECT_EQ(salvaged[0].name, "Первая");
    EXPECT_EQ(salvaged[0].created_at, 5u);
}

// A conversion killed at any moment leaves only folders marked unfinished
// (or, killed right after making it, an empty one; or, killed between its
// last two steps, a whole map without a record, which the next start lists);
// the next start removes the unfinished and empty ones and loses no finished
// map.
TEST(MapRecovery, ConversionsKilledAtRandomLeaveOnlyMarkedFolders) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto pdf = make_pdf(home.root(), "Крупная", 2500, 1800);
    const auto started = std::chrono::steady_clock::now();
    convert(pdf);
    const auto full_run = std::chrono::steady_clock::now() - started;
    std::mt19937 random(20261216);
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(full_run).count());
    for (int run = 0; run < 20; ++run) {
        auto child = testing::ChildProcess::start_plexora({"convert", testing::utf8_text(pdf)});
        // Not a wait for anything: the moment of the crash.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        child.kill();

        auto listed = parse_catalogue(read_text(data / "library.json"));
        ASSERT_TRUE(listed) << "run " << run;
        const auto ids = ids_of(*listed);
        for (const auto& name : map_folders(data)) {
            if (ids.contains(name)) continue;
            const auto folder = data / "maps" / name;
            const bool marked = std::filesystem::exists(folder / std::string(unfinished_mark_file));
            EXPECT_TRUE(marked || std::filesystem::is_empty(folder) || survey_map_folder(folder))
                << "run " << run << ": " << name;
        }
    }
    // The next start.
    ASSERT_TRUE(recover_lost_maps(data));
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    const auto listed = load_catalogue(data);
    EXPECT_EQ(map_folders(data), ids_of(listed));
    for (const auto& record : listed) EXPECT_TRUE(survey_map_folder(data / "maps" / record.id)) << record.id;
}

// Takes the map `argument` out of the library as the window's delete does,
// keeping its folder for an undo, and waits to be killed.
PLEXORA_TEST_ROLE(delete_keeping_the_folder) {
    auto data = AppHandle{}.data_folder();
    if (!data) return 1;
    auto deleted = DeletedMap::take_out(*data, argument);
    if (!deleted || !deleted->can_undo()) return 1;
    testing::report_ready();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// While a delete can be undone, its map is neither listed again by a start's
// recovery nor swept by a conversion; the undo brings back exactly what was:
// library.json byte for byte (a map that came meanwhile aside), the view.
TEST(MapRecovery, AMapDeletedForAnUndoIsNeverRecoveredAndTheUndoRestoresIt) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto first = convert(make_pdf(home.root(), "Генплан", 300, 200));
    const auto map = convert(make_pdf(home.root(), "Зонирование", 600, 260));
    const auto last = convert(make_pdf(home.root(), "Красные линии", 40, 700));
    const auto view = R"({")" + map.id + R"(":{"centre_x":300.0,"centre_y":130.0,"map_pixels_per_screen_pixel":0.5,"rotation":0}})";
    write_text(data / "views.json", view);
    const auto library = read_text(data / "library.json");
    const auto sources = read_text(data / "sources.json");

    auto deleted = DeletedMap::take_out(data, map.id);
    ASSERT_TRUE(deleted) << deleted.error();
    auto report = recover_lost_maps(data);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->says_anything());
    // Another map converted meanwhile (the command line recovers and sweeps first).
    const auto newer = convert(make_pdf(home.root(), "Новая", 50, 50));
    EXPECT_TRUE(survey_map_folder(data / "maps" / map.id));
    write_text(data / "views.json", "{}");
    auto undone = deleted->undo();
    ASSERT_TRUE(undone) << undone.error();

    ASSERT_TRUE(run_plexora({"delete", newer.id}).exit_code == 0);
    EXPECT_EQ(read_text(data / "library.json"), library);
    EXPECT_EQ(parse_state_object(read_text(data / "views.json")), Json::parse(view));
    EXPECT_EQ(parse_state_object(read_text(data / "sources.json"))[map.id], parse_state_object(sources)[map.id]);
    EXPECT_FALSE(std::filesystem::exists(data / "maps" / map.id / std::string(deleted_mark_file)));
    EXPECT_EQ(ids_of(listed_by_cli()), (std::set<std::string>{first.id, map.id, last.id}));
}

// A crash while a delete could still be undone: the next start lists nothing
// again and removes the folder. A crash between an undo's two steps leaves a
// listed map with a stale mark: the start keeps the map and clears the mark,
// so the map stays recoverable should its record be lost later.
TEST(MapRecovery, ACrashDuringTheChanceToUndoEndsTheDeleteAtTheNextStart) {
    TempDataHome home;
    const auto data = home.data_folder();
    const auto kept = convert(make_pdf(home.root(), "Генплан", 300, 200));
    const auto map = convert(make_pdf(home.root(), "Зонирование", 600, 260));
    {
        auto window = testing::ChildProcess::start_role("delete_keeping_the_folder", map.id);
        ASSERT_TRUE(window.ready());
        window.kill();
    }
    write_text(data / "maps" / kept.id / std::string(deleted_mark_file), "");

    auto report = recover_lost_maps(data);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->says_anything());
    ASSERT_TRUE(sweep_orphan_map_folders(data));
    EXPECT_EQ(map_folders(data), std::set<std::string>{kept.id});
    EXPECT_EQ(ids_of(load_catalogue(data)), std::set<std::string>{kept.id});

    std::filesystem::remove(data / "library.json");
    report = recover_lost_maps(data);
    ASSERT_TRUE(report);
    EXPECT_EQ(ids_of(load_catalogue(data)), std::set<std::string>{kept.id});
}

}  // namespace
}  // namespace plexora
