// Regions of a made map written as PNG and JPEG, checked against the map's
// own tiles decoded and laid side by side.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "app/cli.hpp"
#include "base/json.hpp"
#include "catalogue/catalogue.hpp"
#include "catalogue/map_folders.hpp"
#include "export/map_georeference.hpp"
#include "export/region_export.hpp"
#include "pdf/jpeg_decoder.hpp"
#include "platform/platform.hpp"
#include "tiler/pyramid.hpp"
#include "test_support.hpp"
#include "tiler_fixtures.hpp"

namespace plexora {
namespace {

using testing::noise_picture;
using testing::TempDataHome;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Collects a decoded picture whole.
struct PictureSink final : RowSink {
    PictureShape shape;
    std::vector<std::uint8_t> samples;
    std::size_t filled = 0;
    Status begin(const PictureShape& s) override {
        shape = s;
        samples.assign(s.row_bytes() * s.height, 0);
        filled = 0;
        return {};
    }
    Room room() override {
        return {samples.data() + filled * shape.row_bytes(), static_cast<std::uint32_t>(shape.height - filled)};
    }
    Status commit(std::uint32_t count) override {
        filled += count;
        return {};
    }
};

PictureSink decode_jpeg(const std::string& bytes) {
    PictureSink sink;
    JpegRowDecoder decoder(sink);
    decoder.feed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    decoder.end_of_data();
    if (!decoder.complete()) throw std::runtime_error("test JPEG did not decode");
    return sink;
}

struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> samples;
};

// Our own reading of a PNG: chunk CRCs checked, IDAT inflated, filter
// bytes taken off (the writer uses none but type 0).
RgbPicture decode_png(const std::string& file) {
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(file[at])) << 24 | std::uint32_t(std::uint8_t(file[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(file[at + 2])) << 8 | std::uint32_t(std::uint8_t(file[at + 3]));
    };
    if (file.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) throw std::runtime_error("no PNG signature");
    RgbPicture picture;
    std::string data;
    bool ended = false;
    for (std::size_t at = 8; at < file.size();) {
        const auto length = u32(at);
        const auto type = file.substr(at + 4, 4);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
        if (crc != u32(at + 8 + length)) throw std::runtime_error("bad CRC in " + type);
        if (type == "IHDR") {
            picture.width = u32(at + 8);
            picture.height = u32(at + 12);
            if (file.substr(at + 16, 5) != std::string("\x08\x02\0\0\0", 5)) throw std::runtime_error("not 8-bit RGB");
        } else if (type == "IDAT") {
            data += file.substr(at + 8, length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + length;
    }
    if (!ended) throw std::runtime_error("no IEND");
    const std::size_t row = std::size_t{picture.width} * 3 + 1;
    std::vector<std::uint8_t> raw(row * picture.height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK ||
        size != raw.size()) {
        throw std::runtime_error("IDAT does not inflate to the picture");
    }
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        if (raw[y * row] != 0) throw std::runtime_error("unexpected filter");
        picture.samples.insert(picture.samples.end(), raw.begin() + y * row + 1, raw.begin() + (y + 1) * row);
    }
    return picture;
}

// A made map: a noise picture cut into tiles by the pyramid builder, and its
// full level as the tiles hold it.
class MadeMap : public ::testing::Test {
protected:
    static constexpr std::uint32_t width = 700;
    static constexpr std::uint32_t height = 530;

    void SetUp() override {
        folder_ = home_.root() / "map";
        std::filesystem::create_directories(folder_);
        auto info = build_tile_pyramid(noise_picture(width, height, PixelForm::rgb, 7), folder_, TILE_SIZE,
                                       ProgressContext{AppHandle{}, "m"});
        ASSERT_TRUE(info) << info.error();
        map_ = MapMeta{"m", "Карта", info->width, info->height, info->tile_size, info->max_level, info->tile_count, 0};
        tiled_.assign(std::size_t{width} * height * 3, 0);
        for (std::uint32_t row = 0; row * TILE_SIZE < height; ++row)
            for (std::uint32_t column = 0; column * TILE_SIZE < width; ++column) {
                auto tile = decode_jpeg(read_all(tile_path(column, row)));
                for (std::uint32_t y = 0; y < tile.shape.height; ++y)
                    std::memcpy(&tiled_[((row * TILE_SIZE + y) * width + column * TILE_SIZE) * 3],
                                &tile.samples[y * tile.shape.row_bytes()], tile.shape.row_bytes());
            }
        out_ = home_.root() / "out";
        std::filesystem::create_directories(out_);
    }

    std::filesystem::path tile_path(std::uint32_t column, std::uint32_t row) const {
        return folder_ / "tiles" / std::to_string(map_.max_level) /
               (std::to_string(column) + "_" + std::to_string(row) + ".jpg");
    }

    std::vector<std::uint8_t> tiled_region(const MapRegion& r) const {
        std::vector<std::uint8_t> samples;
        for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
            auto from = tiled_.begin() + (std::size_t{y} * width + r.x) * 3;
            samples.insert(samples.end(), from, from + std::size_t{r.width} * 3);
        }
        return samples;
    }

    std::vector<std::string> files_in_out() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(out_)) names.push_back(entry.path().filename().string());
        return names;
    }

    TempDataHome home_;
    std::filesystem::path folder_;
    std::filesystem::path out_;
    MapMeta map_;
    std::vector<std::uint8_t> tiled_;
};

const MapRegion regions[] = {
    {10, 20, 30, 40},      // inside one tile
    {250, 250, 20, 280},   // across two tile columns and three tile rows
    {0, 0, 700, 530},      // the whole map
    {600, 500, 100, 30},   // to the right and bottom edges, through the smaller edge tiles
    {699, 529, 1, 1},      // the last pixel alone
    {256, 0, 256, 256},    // exactly one inner tile
};

TEST_F(MadeMap, PngHoldsExactlyTheTilesPixels) {
    for (const auto& region : regions) {
        const auto output = out_ / "region.png";
        auto exported = export_map_region(map_, folder_, region, output);
        ASSERT_TRUE(exported) << exported.error().message;
        EXPECT_FALSE(exported->world_file);
        auto picture = decode_png(read_all(output));
        ASSERT_EQ(picture.width, region.width);
        ASSERT_EQ(picture.height, region.height);
        EXPECT_TRUE(picture.samples == tiled_region(region)) << region.x << "," << region.y << " " << region.width << "x"
                                                             << region.height;
    }
    EXPECT_EQ(files_in_out(), std::vector<std::string>{"region.png"});
}

TEST_F(MadeMap, JpegDecodesCloseToTheTilesPixels) {
    const MapRegion region{200, 100, 400, 430};
    const auto output = out_ / "region.JPG";
    std::vector<std::uint32_t> progress;
    RegionExportOptions options;
    options.progress = [&](std::uint32_t done, std::uint32_t total) {
        EXPECT_EQ(total, region.height);
        progress.push_back(done);
    };
    auto exported = export_map_region(map_, folder_, region, output, options);
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{156, 412, 430}));

    auto decoded = decode_jpeg(read_all(output));
    ASSERT_EQ(decoded.shape, (PictureShape{region.width, region.height, PixelForm::rgb}));
    const auto expected = tiled_region(region);
    // Noise is the hardest picture for JPEG; a shifted or misplaced tile
    // would differ by about 85 on average.
    double total = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) total += std::abs(int(decoded.samples[i]) - int(expected[i]));
    EXPECT_LT(total / expected.size(), 12.0);
}

TEST(RegionLimits, EmptyOutsideOrTooLargeRegionsAreRefusedInRussian) {
    struct Case {
        MapRegion region;
        std::string_view says;
    };
    const Case cases[] = {
        {{0, 0, 0, 10}, "Область пуста"},
        {{5, 5, 10, 0}, "Область пуста"},
        {{0, 0, 1001, 10}, "за пределы карты"},
        {{990, 0, 11, 10}, "за пределы карты"},
        {{0, 4294967295u, 10, 2}, "за пределы карты"},
        {{0, 0, 65536, 10}, "слишком велика"},
    };
    for (const auto& c : cases) {
        auto checked = check_export_region(c.region, c.region.width > 1000 && c.says == "слишком велика" ? 70000 : 1000, 1000);
        ASSERT_FALSE(checked) << c.says;
        EXPECT_NE(checked.error().find(c.says), std::string::npos) << checked.error();
    }
    EXPECT_FALSE(check_export_region({0, 0, 40000, 30000}, 40000, 30000));  // over the area limit
    EXPECT_TRUE(check_export_region({0, 0, 1000, 1000}, 1000, 1000));
}

TEST_F(MadeMap, RefusalsCancelAndBrokenTilesLeaveNothingAndKeepWhatWasThere) {
    const auto output = out_ / "region.png";
    std::ofstream(output) << "earlier";

    // Outside the map, an unknown format.
    EXPECT_FALSE(export_map_region(map_, folder_, {600, 0, 101, 10}, output));
    auto tiff = export_map_region(map_, folder_, {0, 0, 10, 10}, out_ / "region.tif");
    ASSERT_FALSE(tiff);
    EXPECT_NE(tiff.error().message.find("PNG"), std::string::npos);

    // Cancelled after the first band.
    std::atomic<bool> cancel{false};
    RegionExportOptions options;
    options.cancel = &cancel;
    options.progress = [&](std::uint32_t, std::uint32_t) { cancel = true; };
    auto cancelled = export_map_region(map_, folder_, {0, 0, 700, 530}, output, options);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().cancelled);

    // A tile gone from the second band: the failure names it.
    std::filesystem::remove(tile_path(1, 1));
    auto broken = export_map_region(map_, folder_, {0, 0, 700, 530}, output);
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().cancelled);
    EXPECT_NE(broken.error().message.find("1_1.jpg"), std::string::npos) << broken.error().message;

    // A tile of the wrong size.
    std::filesystem::copy_file(tile_path(2, 2), tile_path(1, 1));
    broken = export_map_region(map_, folder_, {0, 256, 300, 10}, out_ / "region.jpg");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("не подходит"), std::string::npos) << broken.error().message;

    EXPECT_EQ(files_in_out(), std::vector<std::string>{"region.png"});
    EXPECT_EQ(read_all(output), "earlier");
}

TEST_F(MadeMap, GeoreferencedMapGetsWorldFileForPixelCentresAndItsWkt) {
    // 0.5 m pixels, turned a little, in a local system.
    // Stored in page-matrix order: X = m0·x + m2·y + m4, Y = m1·x + m3·y + m5.
    std::ofstream(folder_ / "geo.json")
        << R"({"format":1,"encoding":"lgi","coordinate_system":{"wkt":"LOCAL_CS[\"МСК\"]","epsg":null,)"
           R"("geographic":false},"pixel_to_coordinates":[0.5,0.125,0.25,-0.5,1000,2000],"tie_points":[]})";
    const auto output = out_ / "part.png";
    auto exported = export_map_region(map_, folder_, {300, 260, 40, 40}, output);
    ASSERT_TRUE(exported) << exported.error().message;
    ASSERT_TRUE(exported->world_file);
    EXPECT_EQ(*exported->world_file, out_ / "part.pgw");
    // The first pixel's centre is map pixel (300.5, 260.5):
    // X = 0.5·300.5 + 0.25·260.5 + 1000, Y = 0.125·300.5 − 0.5·260.5 + 2000.
    EXPECT_EQ(read_all(out_ / "part.pgw"), "0.5\n0.125\n0.25\n-0.5\n1215.375\n1907.3125\n");
    EXPECT_EQ(read_all(out_ / "part.prj"), "LOCAL_CS[\"МСК\"]");

    exported = export_map_region(map_, folder_, {0, 0, 8, 8}, out_ / "part.jpeg");
    ASSERT_TRUE(exported) << exported.error().message;
    EXPECT_EQ(exported->world_file, out_ / "part.jgw");
}

TEST(MapGeoreference, OnlyAWholeUsableTransformIsTaken) {
    const std::string_view unusable[] = {
        "",
        "[]",
        R"({"format":2,"coordinate_system":{"wkt":"X"},"pixel_to_coordinates":[1,0,0,-1,0,0]})",
        R"({"format":1,"coordinate_system":{"wkt":""},"pixel_to_coordinates":[1,0,0,-1,0,0]})",
        R"({"format":1,"coordinate_system":{"epsg":3857},"pixel_to_coordinates":[1,0,0,-1,0,0]})",
        R"({"format":1,"coordinate_system":{"wkt":"X"},"pixel_to_coordinates":null,"tie_points":[]})",
        R"({"format":1,"coordinate_system":{"wkt":"X"},"pixel_to_coordinates":[1,0,0,-1,0]})",
        R"({"format":1,"coordinate_system":{"wkt":"X"},"pixel_to_coordinates":[1,0,0,"-1",0,0]})",
        R"({"format":1,"coordinate_system":{"wkt":"X"},"pixel_to_coordinates":[1,2,2,4,0,0]})",  // singular
        R"({"format":1,"coordinate_system":{"wkt":"X"},"pixel_to_coordinates":[1e308,0,0,1e308,0,0]})",  // overflows
    };
    for (auto text : unusable) EXPECT_FALSE(parse_map_georeference(text)) << text;
    auto usable = parse_map_georeference(
        R"({"format":1,"coordinate_system":{"wkt":"X","epsg":28406},"pixel_to_coordinates":[2,0.5,0.25,-2,5,7]})");
    ASSERT_TRUE(usable);
    EXPECT_EQ(usable->pixel_to_crs, (std::array<double, 6>{2, 0.25, 5, 0.5, -2, 7}));
}

TEST(ExportCommand, WritesTheRegionOfAListedMapAndRefusesWhatItCannot) {
    TempDataHome home;
    const auto folder = maps_folder(home.data_folder()) / "m";
    std::filesystem::create_directories(folder);
    auto info = build_tile_pyramid(noise_picture(300, 200, PixelForm::rgb, 3), folder, TILE_SIZE,
                                   ProgressContext{AppHandle{}, "m"});
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"m", "Карта", 300, 200, 256, info->max_level,
                                                            info->tile_count, 1}}));
    const auto output = platform::utf8_from_path(home.root() / platform::path_from_utf8("часть.png"));

    auto run = [](std::vector<std::string> words) {
        std::vector<std::string_view> args(words.begin(), words.end());
        std::ostringstream out, err;
        const int code = run_cli(args, out, err, true);
        return std::tuple{code, out.str(), err.str()};
    };
    auto [code, out, err] = run({"export", "m", "250", "0", "50", "200", output});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(Json::parse(out), (Json{{"path", output}, {"width", 50}, {"height", 200}}));
    EXPECT_NE(err.find("часть.png: Экспорт области [") , std::string::npos) << err;
    EXPECT_EQ(decode_png(read_all(platform::path_from_utf8(output))).width, 50u);

    struct Refusal {
        std::vector<std::string> words;
        std::string says;
    };
    const Refusal refusals[] = {
        {{"export", "m", "250", "0", "51", "200", output}, "Область выходит за пределы карты: карта 300 × 200 пикселей"},
        {{"export", "m", "0", "0", "-5", "10", output}, "целые неотрицательные числа"},
        {{"export", "m", "0", "0", "1e3", "10", output}, "целые неотрицательные числа"},
        {{"export", "нет", "0", "0", "5", "10", output}, "Карта «нет» не найдена"},
        {{"export", "../m", "0", "0", "5", "10", output}, "не найдена"},
    };
    for (const auto& refusal : refusals) {
        auto [code, out, err] = run(refusal.words);
        EXPECT_EQ(code, 1) << refusal.says;
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err.find(refusal.says), std::string::npos) << err;
    }
    auto short_of_words = run({"export", "m", "0", "0", "5"});
    EXPECT_EQ(std::get<0>(short_of_words), 1);
}

}  // namespace
}  // namespace plexora
