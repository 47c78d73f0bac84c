#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/window_state.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using Corner = WindowPlacement::Corner;

constexpr int min_width = 800;
constexpr int min_height = 560;

TEST(WindowPlacementFit, SizesAreClampedAndACornerOffEveryMonitorIsDropped) {
    const std::vector<ScreenArea> one = {{0, 0, 1920, 1080}};
    // A laptop to the left of the main screen, a little higher: negative coordinates are real places.
    const std::vector<ScreenArea> two = {{0, 0, 1920, 1080}, {-1366, -200, 1366, 768}};
    struct Case {
        const char* what;
        WindowPlacement saved;
        std::vector<ScreenArea> monitors;
        WindowPlacement expected;
    };
    const std::vector<Case> cases = {
        {"fits as it is", {1280, 720, Corner{100, 50}, false}, one, {1280, 720, Corner{100, 50}, false}},
        {"maximised stays maximised", {1280, 720, Corner{0, 0}, true}, one, {1280, 720, Corner{0, 0}, true}},
        {"too small grows to the minimum", {200, 100, Corner{10, 10}, false}, one, {800, 560, Corner{10, 10}, false}},
        {"larger than any monitor shrinks to it", {5000, 3000, Corner{0, 0}, false}, one,
         {1920, 1080, Corner{0, 0}, false}},
        {"a monitor unplugged: the corner goes", {1280, 720, Corner{-1200, 0}, false}, one,
         {1280, 720, std::nullopt, false}},
        {"on the monitor still there", {1280, 720, Corner{-1200, 0}, false}, two, {1280, 720, Corner{-1200, 0}, false}},
        {"only its bottom shows: the title bar is out of reach", {1280, 720, Corner{100, -600}, false}, one,
         {1280, 720, std::nullopt, false}},
        {"a sliver of the top edge is not enough", {1280, 720, Corner{1900, 100}, false}, one,
         {1280, 720, std::nullopt, false}},
        {"enough of the top edge to take hold of", {1280, 720, Corner{1700, 100}, false}, one,
         {1280, 720, Corner{1700, 100}, false}},
        {"no monitors known", {5000, 100, Corner{0, 0}, false}, {}, {800, 560, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fit_window_placement(c.saved, c.monitors, min_width, min_height), c.expected) << c.what;
    }
}

TEST(WindowStateFile, OnlyAWellFormedPlacementIsRead) {
    struct Case {
        const char* text;
        std::optional<WindowPlacement> expected;
    };
    const std::vector<Case> cases = {
        {R"({"width": 1280, "height": 720, "x": -40, "y": 30, "maximised": true})",
         WindowPlacement{1280, 720, Corner{-40, 30}, true}},
        {R"({"width": 1280, "height": 720})", WindowPlacement{1280, 720, std::nullopt, false}},
        {R"({"width": 1280.5, "height": 720})", std::nullopt},
        {R"({"width": "1280", "height": 720})", std::nullopt},
        {R"({"width": 1280, "height": 720, "x": 5})", std::nullopt},
        {R"({"width": 1280, "height": 720, "maximised": 1})", std::nullopt},
        {R"({"width": 99999999999, "height": 720})", std::nullopt},
        {R"([1280, 720])", std::nullopt},
        {"{\"width\": 1280, \"height\"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_placement_from(parse_state_object(c.text)), c.expected) << c.text;
    }
}

TEST(WindowStateFile, SavedPlacementIsReadBackAndMissingFileReadsAsNone) {
    const auto folder = testing::unique_temporary_folder("plexora-window") / "data";
    WindowStateStore store(folder);
    EXPECT_EQ(store.read(), std::nullopt);
    const WindowPlacement placement{1600, 1000, Corner{-1366, 12}, true};
    ASSERT_TRUE(store.save(placement));
    EXPECT_EQ(WindowStateStore(folder).read(), placement);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json"));
    std::filesystem::remove_all(folder.parent_path());
}

}  // namespace
}  // namespace plexora
