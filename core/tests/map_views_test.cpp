/*
 * Checks that a view of a map (centre, scale and rotation) is parsed strictly, kept in views.json
 * and read back through two commands. The parser is tried alone first. The other tests save a
 * catalogue in a temporary data home, dispatch commands through one helper, then compare the reply
 * and the files on disk. The catalogue has to come before any view, since a map it does not list
 * is refused on saving and reads as null. Files in the data folder are what connects one call to
 * the next, so the tests may rewrite them between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "catalogue/deleted_map.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/map_views.hpp"
#include "commands/map_view_commands.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::read_text;
using testing::TempDataHome;
using testing::write_text;

// The limits tried below come from this size: a centre may reach 4000 across and 3000 down, and
// 4000 is also the largest scale accepted for this map.
const MapMeta wide_map{"wide", "Широкая", 4000, 3000, 256, 4, 300, 1};
const MapMeta tall_map{"tall", "Высокая", 1000, 5000, 256, 4, 120, 2};

// The arguments are Json and not numbers, so a test can put a string or null in one place and
// leave the rest of the view valid.
Json view_json(Json x, Json y, Json scale, Json rotation) {
    return Json{{"centre_x", x}, {"centre_y", y}, {"map_pixels_per_screen_pixel", scale}, {"rotation", rotation}};
}

// Works only for commands that answer before dispatch returns: the callback fills a local
// variable, which is read straight afterwards without waiting.
CallOutcome call(const CommandLayer& layer, std::string_view name, const Json& args) {
    std::optional<CallOutcome> outcome;
    layer.dispatch(name, args, [&](CallOutcome o) { outcome = std::move(o); });
    return *outcome;
}

// No folder is passed in here. The commands use the data folder that TempDataHome sets up, so a
// test creates its home before it calls a command.
CommandLayer view_commands() {
    CommandLayer layer{AppHandle{}};
    register_map_view_commands(layer);
    return layer;
}

TEST(MapViewText, AcceptsViewsOnTheMapAndRefusesEverythingElse) {
    // Zero is a valid coordinate, and fractions are kept as they are.
    EXPECT_EQ(parse_map_view(view_json(2000.5, 0, 0.4, 90), wide_map), (MapView{2000.5, 0, 0.4, 90}));
    // The upper bounds belong to the range: the far corner (4000, 3000) and the scale 4000 all
    // pass, while 3000.5 and 4000.5 are refused below.
    EXPECT_EQ(parse_map_view(view_json(4000, 3000, 4000, 270), wide_map), (MapView{4000, 3000, 4000, 270}));

    const double infinity = std::numeric_limits<double>::infinity();
    // Each entry has one defect, so the text returned can name exactly that one. 45 and 90.5 lie
    // within the range of rotations but are no quarter turns; 360 and -90 are quarter turns but
    // out of range. Infinity and NaN are numbers by type, so they must fail on range as well.
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json::array({1, 2, 3, 4}), "a view is an object"},
        {Json{{"centre_x", 1}, {"centre_y", 1}, {"map_pixels_per_screen_pixel", 1}}, "missing `rotation`"},
        {[] { auto v = view_json(1, 1, 1, 0); v["extra"] = 1; return v; }(), "unknown key `extra`"},
        {view_json(1, 1, 1, "90"), "`rotation` is not a number"},
        {view_json(1, 1, 1, 45), "`rotation` is not a quarter turn"},
        {view_json(1, 1, 1, 90.5), "`rotation` is not a quarter turn"},
        {view_json(1, 1, 1, 360), "`rotation` is out of range"},
        {view_json(1, 1, 1, -90), "`rotation` is out of range"},
        {view_json(-0.5, 1, 1, 0), "`centre_x` is out of range"},
        {view_json(1, 3000.5, 1, 0), "`centre_y` is out of range"},
        {view_json(infinity, 1, 1, 0), "`centre_x` is out of range"},
        {view_json(1, std::nan(""), 1, 0), "`centre_y` is out of range"},
        {view_json(1, 1, 0, 0), "`map_pixels_per_screen_pixel` is out of range"},
        {view_json(1, 1, 4000.5, 0), "`map_pixels_per_screen_pixel` is out of range"},
        {view_json(1, 1, nullptr, 0), "`map_pixels_per_screen_pixel` is not a number"},
    };
    for (const auto& [value, error] : refused) {
        // The value stays the same size of problem for one map only: all entries are judged
        // against the 4000 by 3000 map.
        auto view = parse_map_view(value, wide_map);
        ASSERT_FALSE(view) << value.dump();
        EXPECT_EQ(view.error(), error) << value.dump();
    }
}

TEST(MapViewCommands, AViewIsRememberedPerMapAndReadByALaterProcess) {
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {wide_map, tall_map}));
    {
        auto layer = view_commands();
        // Nothing remembered yet, and nothing written by asking.
        EXPECT_EQ(call(layer, "get_map_view", Json{{"id", "wide"}}), Json(nullptr));
        // Reading must not create the file as a side effect.
        EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "views.json"));
        EXPECT_EQ(call(layer, "save_map_view", Json{{"id", "wide"}, {"view", view_json(10, 20, 2.5, 180)}}),
                  Json(nullptr));
        EXPECT_EQ(call(layer, "save_map_view", Json{{"id", "tall"}, {"view", view_json(500, 4000, 0.5, 0)}}),
                  Json(nullptr));
        // The second save for the same id has to replace the first and leave the entry of the
        // other map alone; both are checked below.
        EXPECT_EQ(call(layer, "save_map_view", Json{{"id", "wide"}, {"view", view_json(11, 21, 3, 270)}}),
                  Json(nullptr));
    }
    // The first layer is gone at the end of its block, so these answers can only come from disk.
    // The wide map gives its second view, (11, 21), and not (10, 20).
    auto layer = view_commands();
    EXPECT_EQ(call(layer, "get_map_view", Json{{"id", "wide"}}), view_json(11, 21, 3, 270));
    EXPECT_EQ(call(layer, "get_map_view", Json{{"id", "tall"}}), view_json(500, 4000, 0.5, 0));
}

TEST(MapViewCommands, BadOrForeignFilesAndEntriesReadAsNoView) {
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {wide_map, tall_map}));
    const auto file = home.data_folder() / "views.json";
    auto layer = view_commands();
    // Each text breaks another rule of reading. The centre 9000 is well-formed but lies past the
    // width of 4000, so a stored view is held to the same limits as a new one. The last text holds
    // map_views_max_bytes letters plus the JSON around them, which puts it over the limit.
    const std::vector<std::string> texts = {
        "{\"wide\": ",                                                                       // cut short
        "[{\"wide\": {}}]",                                                                  // not an object
        "{\"wide\": {\"centre_x\": 1, \"centre_y\": 1, \"map_pixels_per_screen_pixel\": 1, "
        "\"rotation\": 0, \"rotation\": 90}}",                                               // a key twice
        "{\"wide\": {\"centre_x\": 9000, \"centre_y\": 1, \"map_pixels_per_screen_pixel\": 1, "
        "\"rotation\": 0}}",                                                                 // off the map
        "{\"wide\": {\"centre_x\": \"" + std::string(map_views_max_bytes, 'x') + "\"}}",     // too long
    };
    // One layer serves all the texts, so every reply has to come from a fresh reading of the file.
    // The message shows just the first 80 characters, because the last text is very long.
    for (const auto& text : texts) {
        write_text(file, text);
        EXPECT_EQ(call(layer, "get_map_view", Json{{"id", "wide"}}), Json(nullptr)) << text.substr(0, 80);
    }
    // A map that is no longer in the catalogue has no view, even while its entry is still there.
    write_text(file, Json{{"gone", view_json(1, 1, 1, 0)}}.dump());
    EXPECT_EQ(call(layer, "get_map_view", Json{{"id", "gone"}}), Json(nullptr));
    // A bad file does not stop the next save, which starts over.
    write_text(file, "{broken");
    EXPECT_EQ(call(layer, "save_map_view", Json{{"id", "tall"}, {"view", view_json(1, 2, 1, 90)}}), Json(nullptr));
    // Comparing the whole file shows that nothing of the broken text was carried over.
    EXPECT_EQ(Json::parse(read_text(file)), (Json{{"tall", view_json(1, 2, 1, 90)}}));
}

TEST(MapViewCommands, BadIdsAndViewsAreRefusedBeforeAnyFileIsTouched) {
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {wide_map}));
    auto layer = view_commands();
    const Json good = view_json(1, 1, 1, 0);
    struct Case {
        const char* command;
        Json args;
        const char* expected;
    };
    // The expected texts fall into two groups. Malformed arguments name the argument and the
    // command; "deleted" is a well-formed id that the catalogue does not list, so it gets the
    // catalogue's own message. The id with 129 letters and the one with a path in it are both
    // refused by their form.
    const std::vector<Case> cases = {
        {"get_map_view", Json::object(),
         "invalid args `id` for command `get_map_view`: command get_map_view missing required key id"},
        {"get_map_view", Json{{"id", 7}},
         "invalid args `id` for command `get_map_view`: invalid type: integer `7`, expected a string"},
        {"get_map_view", Json{{"id", "../library"}}, "invalid args `id` for command `get_map_view`: not a map id"},
        {"save_map_view", Json{{"id", std::string(129, 'a')}, {"view", good}},
         "invalid args `id` for command `save_map_view`: not a map id"},
        {"save_map_view", Json{{"id", ""}, {"view", good}}, "invalid args `id` for command `save_map_view`: not a map id"},
        {"save_map_view", Json{{"id", "wide"}}, "invalid args `view` for command `save_map_view`: missing"},
        {"save_map_view", Json{{"id", "wide"}, {"view", view_json(1, 1, 1, 30)}},
         "invalid args `view` for command `save_map_view`: `rotation` is not a quarter turn"},
        {"save_map_view", Json{{"id", "wide"}, {"view", view_json(1, 1, 1e9, 0)}},
         "invalid args `view` for command `save_map_view`: `map_pixels_per_screen_pixel` is out of range"},
        {"save_map_view", Json{{"id", "deleted"}, {"view", good}}, "Карта не найдена"},
    };
    for (const auto& c : cases) {
        auto outcome = call(layer, c.command, c.args);
        ASSERT_FALSE(outcome) << c.expected;
        EXPECT_EQ(outcome.error(), Json(c.expected));
    }
    // Checked once after all the cases, since a single write by any of them would have left the
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "views.json"));
}

// Follows views.json through three states: a map deleted after its view was saved, a save for
// another map, and a save while the catalogue is unreadable.
TEST(MapViewCommands, SavingReplacesTheFileWholeAndForgetsDeletedMaps) {
    TempDataHome home;
    ASSERT_TRUE(save_catalogue(home.data_folder(), {wide_map, tall_map}));
    const auto file = home.data_folder() / "views.json";
    auto layer = view_commands();
    ASSERT_EQ(call(layer, "save_map_view", Json{{"id", "tall"}, {"view", view_json(1, 1, 1, 0)}}), Json(nullptr));
    ASSERT_TRUE(delete_from_catalogue(home.data_folder(), "tall"));

    // A second name for the old file keeps the old text: the save wrote a new file and renamed it
    // over views.json instead of rewriting the old one in place.
    const auto old_link = home.root() / "views-before.json";
    // A hard link names the same file contents, so writing in place would change what is read
    // through this name too. It must be made before the second save.
    std::filesystem::create_hard_link(file, old_link);
    const auto before = read_text(old_link);
    ASSERT_EQ(call(layer, "save_map_view", Json{{"id", "wide"}, {"view", view_json(2, 2, 2, 90)}}), Json(nullptr));
    EXPECT_EQ(read_text(old_link), before);
    // The entry for the tall map has gone, although this save was for the wide one: saving keeps
    // only entries of maps the catalogue still lists.
    EXPECT_EQ(Json::parse(read_text(file)), (Json{{"wide", view_json(2, 2, 2, 90)}}));

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home.data_folder()))
        names.push_back(entry.path().filename().string());
    // The order in which a directory is listed is unspecified, so the names are sorted before they
    // are compared. The exact list also shows that no temporary file stays behind.
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"library.json", "library.lock", "state.lock", "views.json"}));

    // While library.json cannot be read no map is known: nothing is saved, and nothing forgotten.
    const auto kept = read_text(file);
    // An unreadable catalogue must not be taken for an empty one. If it were, the save would drop
    // every stored view as belonging to a deleted map.
    write_text(home.data_folder() / "library.json", "[{broken");
    auto outcome = call(layer, "save_map_view", Json{{"id", "wide"}, {"view", view_json(3, 3, 3, 0)}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Json("Карта не найдена"));
    EXPECT_EQ(read_text(file), kept);
}

}  // namespace
}  // namespace plexora
