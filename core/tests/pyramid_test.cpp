#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>
#include <set>

#include "pdf/jpeg_decoder.hpp"
#include "test_support.hpp"
#include "tiler/jpeg_encoder.hpp"
#include "tiler/picture_ops.hpp"
#include "tiler/pyramid.hpp"
#include "tiler_fixtures.hpp"

namespace plexora {
namespace {

using testing::make_picture;
using testing::noise_picture;
using testing::TempDataHome;

struct RecordingSink final : EventSink {
    std::mutex mutex;
    std::vector<std::string> progress;
    Status deliver(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        if (event == "convert-progress") progress.push_back(std::move(payload));
        return {};
    }
};

std::string progress_json(std::uint32_t done, std::uint32_t total) {
    return R"({"id":"map-1","done":)" + std::to_string(done) + R"(,"total":)" + std::to_string(total) + "}";
}

std::set<std::string> files_below(const std::filesystem::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(folder).generic_string());
    return files;
}

std::pair<std::uint32_t, std::uint32_t> jpeg_size(const std::filesystem::path& file) {
    const auto bytes = testing::read_text(file);
    auto info = read_jpeg_info({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_TRUE(info) << file;
    return info ? std::pair{info->width, info->height} : std::pair{0u, 0u};
}

TEST(PyramidPlan, LevelsAndTileCountsFollowTheHalvingRule) {
    struct Case {
        std::uint32_t width, height;
        std::uint32_t max_level, tile_count;
    };
    const std::vector<Case> cases = {
        {1, 1, 0, 1},     {2, 1, 1, 2},          {256, 256, 8, 9},    {257, 1, 9, 11}, {512, 512, 9, 13},
        {1000, 700, 10, 25}, {20000, 14000, 15, 5852}, {0, 5, 3, 0}, {0, 0, 0, 0},   {1, 1000, 10, 15},
    };
    for (const auto& c : cases) {
        const auto info = plan_tile_pyramid(c.width, c.height, TILE_SIZE);
        EXPECT_EQ(info, (PyramidInfo{c.width, c.height, 256, c.max_level, c.tile_count})) << c.width << "x" << c.height;
    }

    const std::vector<PyramidLevel> worked = {
        {10, 1000, 700, 4, 3}, {9, 500, 350, 2, 2}, {8, 250, 175, 1, 1}, {7, 125, 88, 1, 1},
        {6, 63, 44, 1, 1},     {5, 32, 22, 1, 1},   {4, 16, 11, 1, 1},   {3, 8, 6, 1, 1},
        {2, 4, 3, 1, 1},       {1, 2, 2, 1, 1},     {0, 1, 1, 1, 1},
    };
    EXPECT_EQ(plan_pyramid_levels(1000, 700, TILE_SIZE), worked);

    std::vector<std::uint32_t> per_level;
    for (const auto& level : plan_pyramid_levels(20000, 14000, TILE_SIZE)) per_level.push_back(level.columns * level.rows);
    EXPECT_EQ(per_level, (std::vector<std::uint32_t>{4345, 1120, 280, 70, 20, 6, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

struct Built {
    Result<PyramidInfo> info;
    std::vector<std::string> progress;
};

Built build(MapRaster picture, const std::filesystem::path& folder, std::uint32_t tile_size = TILE_SIZE) {
    auto sink = std::make_shared<RecordingSink>();
    auto info = build_tile_pyramid(std::move(picture), folder, tile_size, ProgressContext{AppHandle(sink), "map-1"});
    return {std::move(info), sink->progress};
}

TEST(TilePyramid, EveryTileIsTheEncodedRectangleOfItsLevelMadeFromTheLevelAbove) {
    TempDataHome home;
    auto picture = noise_picture(1000, 700, PixelForm::rgb, 11);
    auto level = make_picture(1000, 700, PixelForm::rgb, testing::samples_of(picture));
    auto built = build(std::move(picture), home.root());
    ASSERT_TRUE(built.info) << built.info.error();
    EXPECT_EQ(*built.info, (PyramidInfo{1000, 700, 256, 10, 25}));

    std::set<std::string> expected_files;
    for (const auto& geometry : plan_pyramid_levels(1000, 700, 256)) {
        if (geometry.level < 10) level = std::move(*resize_picture(level, geometry.width, geometry.height));
        for (std::uint32_t y = 0; y < geometry.rows; ++y)
            for (std::uint32_t x = 0; x < geometry.columns; ++x) {
                const auto name = std::to_string(geometry.level) + "/" + std::to_string(x) + "_" + std::to_string(y) + ".jpg";
                expected_files.insert(name);
                const auto width = std::min(geometry.width - x * 256, 256u), height = std::min(geometry.height - y * 256, 256u);
                std::vector<std::uint8_t> cut;
                for (std::uint32_t row = 0; row < height; ++row) {
                    const auto* start = level.samples.data() + (y * 256 + row) * level.row_bytes() + x * 256 * 3;
                    cut.insert(cut.end(), start, start + width * 3);
                }
                EXPECT_EQ(testing::read_text(home.root() / "tiles" / name),
                          *encode_jpeg(make_picture(width, height, PixelForm::rgb, cut)))
                    << name;
            }
    }
    EXPECT_EQ(files_below(home.root() / "tiles"), expected_files);
    EXPECT_EQ(jpeg_size(home.root() / "tiles/10/3_2.jpg"), (std::pair{232u, 188u}));
    EXPECT_EQ(jpeg_size(home.root() / "tiles/0/0_0.jpg"), (std::pair{1u, 1u}));
    EXPECT_EQ(built.progress, (std::vector{progress_json(25, 25), progress_json(25, 25)}));
}

TEST(TilePyramid, SmallPicturesGiveTheirFilesAndEdgeTiles) {
    {
        TempDataHome home;
        auto built = build(noise_picture(1, 1, PixelForm::grey), home.root());
        ASSERT_TRUE(built.info);
        EXPECT_EQ(files_below(home.root() / "tiles"), (std::set<std::string>{"0/0_0.jpg"}));
        EXPECT_EQ(built.progress, (std::vector{progress_json(1, 1), progress_json(1, 1)}));
    }
    {
        TempDataHome home;
        auto built = build(noise_picture(257, 1, PixelForm::rgba), home.root());
        ASSERT_TRUE(built.info);
        EXPECT_EQ(built.info->tile_count, 11u);
        std::set<std::string> expected = {"9/0_0.jpg", "9/1_0.jpg"};
        for (int level = 0; level <= 8; ++level) expected.insert(std::to_string(level) + "/0_0.jpg");
        EXPECT_EQ(files_below(home.root() / "tiles"), expected);
        EXPECT_EQ(jpeg_size(home.root() / "tiles/9/0_0.jpg"), (std::pair{256u, 1u}));
        EXPECT_EQ(jpeg_size(home.root() / "tiles/9/1_0.jpg"), (std::pair{1u, 1u}));
        EXPECT_EQ(jpeg_size(home.root() / "tiles/8/0_0.jpg"), (std::pair{129u, 1u}));
    }
}

TEST(TilePyramid, ProgressAfterEvery64thTileAfterTheLastAndOnceMore) {
    // A tile size of one makes many tiles out of a tiny picture.
    struct Case {
        std::uint32_t width, height;
        std::vector<std::uint32_t> done;
    };
    const std::vector<Case> cases = {
        {8, 8, {64, 85, 85}},           // 64 + 16 + 4 + 1
        {17, 5, {64, 128, 128}},        // a multiple of 64: the last tile sends one event
        {20, 20, {64, 128, 192, 256, 320, 384, 448, 512, 539, 539}},
    };
    for (const auto& c : cases) {
        TempDataHome home;
        auto built = build(noise_picture(c.width, c.height, PixelForm::grey), home.root(), 1);
        ASSERT_TRUE(built.info);
        const auto total = built.info->tile_count;
        std::vector<std::string> expected;
        for (auto done : c.done) expected.push_back(progress_json(done, total));
        EXPECT_EQ(built.progress, expected) << c.width << "x" << c.height;
    }
}

TEST(TilePyramid, ManyTilesInFlightEachLandInTheirOwnFile) {
    // One-pixel tiles: every row is a band, and many are in flight at once.
    TempDataHome home;
    auto picture = noise_picture(23, 19, PixelForm::rgb, 5);
    const auto samples = testing::samples_of(picture);
    auto built = build(std::move(picture), home.root(), 1);
    ASSERT_TRUE(built.info) << built.info.error();
    for (std::uint32_t y = 0; y < 19; ++y)
        for (std::uint32_t x = 0; x < 23; ++x) {
            const auto* pixel = samples.data() + (std::size_t{y} * 23 + x) * 3;
            const auto name = "5/" + std::to_string(x) + "_" + std::to_string(y) + ".jpg";
            EXPECT_EQ(testing::read_text(home.root() / "tiles" / name),
                      *encode_jpeg(make_picture(1, 1, PixelForm::rgb, std::vector<std::uint8_t>(pixel, pixel + 3))))
                << name;
        }
}

TEST(TilePyramid, AnEmptyPictureMakesLevelFoldersButNoTiles) {
    TempDataHome home;
    auto built = build(make_picture(0, 5, PixelForm::rgb, {}), home.root());
    ASSERT_TRUE(built.info);
    EXPECT_EQ(*built.info, (PyramidInfo{0, 5, 256, 3, 0}));
    for (int level = 0; level <= 3; ++level)
        EXPECT_TRUE(std::filesystem::is_directory(home.root() / "tiles" / std::to_string(level))) << level;
    EXPECT_TRUE(files_below(home.root() / "tiles").empty());
    EXPECT_EQ(built.progress, (std::vector{progress_json(0, 0)}));
}

TEST(TilePyramid, ALevelFolderInTheWayStopsTheBuildBeforeAnyTile) {
    TempDataHome home;
    std::filesystem::create_directories(home.root() / "tiles");
    testing::write_text(home.root() / "tiles" / "7", "in the way");
    auto built = build(noise_picture(256, 256, PixelForm::rgb), home.root());
    ASSERT_FALSE(built.info);
    EXPECT_NE(built.info.error().find("(os error "), std::string::npos) << built.info.error();
    EXPECT_EQ(files_below(home.root() / "tiles"), (std::set<std::string>{"7"}));
    EXPECT_TRUE(built.progress.empty());
}

TEST(TilePyramid, AFailedTileWriteStopsTheBuildWithTheSystemText) {
    TempDataHome home;
    // 200 tiles at the top level; one of them cannot be written.
    std::filesystem::create_directories(home.root() / "tiles" / "5" / "0_13.jpg");
    auto built = build(noise_picture(10, 20, PixelForm::rgb), home.root(), 1);
    ASSERT_FALSE(built.info);
    EXPECT_EQ(built.info.error(), "Не удалось записать файлы карты: " +
                                      testing::caused_failure_text(testing::CausedFailure::folder_in_the_way));
    EXPECT_LT(files_below(home.root() / "tiles").size(), 274u);
    EXPECT_EQ(std::find(built.progress.begin(), built.progress.end(), progress_json(274, 274)), built.progress.end());
}

}  // namespace
}  // namespace plexora
