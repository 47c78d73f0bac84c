#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>

#include "pdf/jpeg_decoder.hpp"
#include "test_support.hpp"
#include "tiler/jpeg_encoder.hpp"
#include "tiler/picture_ops.hpp"
#include "tiler/thumbnail.hpp"
#include "tiler_fixtures.hpp"

namespace plexora {
namespace {

using testing::make_picture;
using testing::noise_picture;
using testing::samples_of;

// ---- resampling -----------------------------------------------------------

struct ResizeCase {
    const char* name;
    std::uint32_t width, height;
    PixelForm form;
    std::vector<std::uint8_t> samples;
    std::uint32_t target_width, target_height;
    std::vector<std::uint8_t> expected;
};

TEST(ResizePicture, MatchesHandComputedTriangleWeights) {
    const std::vector<ResizeCase> cases = {
        // Edge pixels of a 2:1 reduction weigh 3/7, 3/7, 1/7.
        {"halve across", 4, 1, PixelForm::grey, {0, 80, 160, 240}, 2, 1, {57, 183}},
        {"halve down", 1, 4, PixelForm::grey, {0, 80, 160, 240}, 1, 2, {57, 183}},
        // Interior pixels of a 2:1 reduction weigh 1/8, 3/8, 3/8, 1/8.
        {"halve interior", 8, 1, PixelForm::grey, {0, 8, 16, 24, 32, 40, 48, 56}, 4, 1, {6, 20, 36, 50}},
        // Enlarging interpolates linearly between neighbours.
        {"double across", 2, 1, PixelForm::grey, {0, 100}, 4, 1, {0, 25, 75, 100}},
        {"half rounds away from zero", 2, 1, PixelForm::grey, {100, 101}, 1, 1, {101}},
        // Vertical pass first, unrounded: 0.5 then 0.25, not 1 then 0.5.
        {"unrounded intermediate", 2, 2, PixelForm::grey, {0, 1, 0, 0}, 1, 1, {0}},
        {"alpha weighted like colour", 2, 1, PixelForm::rgba, {10, 20, 30, 0, 20, 40, 61, 255}, 1, 1, {15, 30, 46, 128}},
        {"grey with alpha", 2, 1, PixelForm::grey_alpha, {0, 255, 255, 0}, 1, 1, {128, 128}},
        {"rgb enlarge down", 1, 2, PixelForm::rgb, {0, 0, 0, 100, 200, 255}, 1, 4,
         {0, 0, 0, 25, 50, 64, 75, 150, 191, 100, 200, 255}},
    };
    for (const auto& c : cases) {
        auto source = make_picture(c.width, c.height, c.form, c.samples);
        auto resized = resize_picture(source, c.target_width, c.target_height);
        ASSERT_TRUE(resized) << c.name;
        EXPECT_EQ(resized->width, c.target_width) << c.name;
        EXPECT_EQ(resized->height, c.target_height) << c.name;
        EXPECT_EQ(resized->form, c.form) << c.name;
        EXPECT_EQ(samples_of(*resized), c.expected) << c.name;
        EXPECT_EQ(samples_of(source), c.samples) << c.name << ": source changed";
    }
}

// The filter written plainly from its definition, in double precision.
std::vector<std::uint8_t> reference_resize(const MapRaster& source, std::uint32_t width, std::uint32_t height) {
    struct Tap {
        std::uint32_t index;
        double weight;
    };
    auto taps_for = [](std::uint32_t n, std::uint32_t m) {
        std::vector<std::vector<Tap>> all(m);
        const double r = double(n) / m, s = std::max(r, 1.0);
        for (std::uint32_t o = 0; o < m; ++o) {
            const double c = (o + 0.5) * r;
            const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(c - s)));
            const auto hi = std::max(lo + 1, std::min<std::int64_t>(n, static_cast<std::int64_t>(std::ceil(c + s))));
            double sum = 0;
            for (auto i = lo; i < hi; ++i) {
                all[o].push_back({static_cast<std::uint32_t>(i), std::max(0.0, 1 - std::abs(i - (c - 0.5)) / s)});
                sum += all[o].back().weight;
            }
            for (auto& tap : all[o]) tap.weight /= sum;
        }
        return all;
    };
    const unsigned channels = samples_per_pixel(source.form);
    const auto down = taps_for(source.height, height), across = taps_for(source.width, width);
    std::vector<double> middle(std::size_t{source.width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::size_t j = 0; j < std::size_t{source.width} * channels; ++j)
            for (const auto& tap : down[y])
                middle[y * source.width * channels + j] += tap.weight * source.samples.data()[tap.index * source.row_bytes() + j];
    std::vector<std::uint8_t> out(std::size_t{width} * height * channels);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (unsigned k = 0; k < channels; ++k) {
                double sum = 0;
                for (const auto& tap : across[x]) sum += tap.weight * middle[(y * source.width + tap.index) * channels + k];
                out[(std::size_t{y} * width + x) * channels + k] = static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0, 255.0)));
            }
    return out;
}

TEST(ResizePicture, AgreesWithThePlainDefinitionWithinRounding) {
    struct Case {
        std::uint32_t width, height;
        PixelForm form;
        std::uint32_t target_width, target_height;
    };
    // Reductions by 2 (the pyramid), by tens (the thumbnail, many taps per
    // pixel), uneven ratios and enlargements, in every pixel form.
    const std::vector<Case> cases = {
        {64, 48, PixelForm::rgb, 32, 24},   {37, 23, PixelForm::rgba, 11, 50}, {300, 200, PixelForm::grey, 7, 3},
        {41, 97, PixelForm::grey_alpha, 40, 13}, {5, 3, PixelForm::rgb, 17, 9}, {999, 13, PixelForm::rgb, 480, 6},
    };
    for (const auto& c : cases) {
        auto source = noise_picture(c.width, c.height, c.form);
        auto resized = resize_picture(source, c.target_width, c.target_height);
        ASSERT_TRUE(resized);
        const auto expected = reference_resize(source, c.target_width, c.target_height);
        const auto got = samples_of(*resized);
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
        EXPECT_LE(worst, 1) << c.width << "x" << c.height << " -> " << c.target_width << "x" << c.target_height;
    }
}

TEST(ResizePicture, WorkSpreadOverCoresStillFollowsTheDefinition) {
    // Big enough to be spread over threads; each row must equal the same
    // row resampled alone.
    auto source = noise_picture(3000, 400, PixelForm::rgb, 7);
    auto whole = resize_picture(source, 700, 190);
    ASSERT_TRUE(whole);
    auto strip = make_picture(3000, 400, PixelForm::rgb, samples_of(source));
    auto reference = reference_resize(strip, 700, 190);
    auto got = samples_of(*whole);
    std::size_t off_by_more = 0;
    for (std::size_t i = 0; i < got.size(); ++i) off_by_more += std::abs(int(got[i]) - int(reference[i])) > 1;
    EXPECT_EQ(off_by_more, 0u);
    auto again = resize_picture(source, 700, 190);
    EXPECT_EQ(samples_of(*again), got);
}

TEST(ResizePicture, SameSizeCopiesAndAnEmptySourceGivesZeros) {
    auto source = noise_picture(13, 7, PixelForm::rgba);
    auto copy = resize_picture(source, 13, 7);
    ASSERT_TRUE(copy);
    EXPECT_EQ(samples_of(*copy), samples_of(source));

    auto empty = make_picture(0, 3, PixelForm::rgb, {});
    auto zeros = resize_picture(empty, 2, 2);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(samples_of(*zeros), std::vector<std::uint8_t>(12, 0));

    auto constant = make_picture(2000, 3, PixelForm::grey, std::vector<std::uint8_t>(6000, 77));
    auto small = resize_picture(constant, 7, 2);
    EXPECT_EQ(samples_of(*small), std::vector<std::uint8_t>(14, 77));
}

TEST(ResizePicture, RowByRowGivesTheSameSamplesAsTheWholePicture) {
    struct Case {
        std::uint32_t width, height;
        PixelForm form;
        std::uint32_t target_width, target_height;
    };
    const std::vector<Case> cases = {
        {2000, 1500, PixelForm::rgb, 1000, 750},  {125, 87, PixelForm::rgba, 63, 44},
        {3, 3, PixelForm::grey, 2, 2},            {64, 64, PixelForm::grey_alpha, 64, 32},
        {4800, 30, PixelForm::rgb, 480, 3},       {7, 1000, PixelForm::grey, 1, 143},
        {10, 10, PixelForm::rgb, 20, 5},
    };
    for (const auto& c : cases) {
        auto source = noise_picture(c.width, c.height, c.form, c.width);
        auto expected = resize_picture(source, c.target_width, c.target_height);
        ASSERT_TRUE(expected);
        RowResampler resampler(c.width, c.height, c.form, c.target_width, c.target_height);
        std::vector<std::uint8_t> made;
        std::uint32_t next = 0;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            resampler.push(source.samples.data() + y * source.row_bytes(), [&](std::uint32_t row, const std::uint8_t* samples) {
                EXPECT_EQ(row, next++);
                made.insert(made.end(), samples, samples + expected->row_bytes());
            });
        }
        EXPECT_EQ(next, c.target_height) << c.width << "x" << c.height;
        EXPECT_EQ(made, samples_of(*expected)) << c.width << "x" << c.height;
    }
}

// ---- JPEG encoding --------------------------------------------------------

struct Segment {
    std::uint8_t marker;
    std::string body;  // without the length field
};

// The marker segments of a file up to and including SOS, then EOI; the
// entropy-coded data is checked for restart markers on the way.
std::vector<Segment> parse_segments(const std::string& jpeg) {
    std::vector<Segment> segments;
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        EXPECT_EQ(std::uint8_t(jpeg[at]), 0xFF);
        const auto marker = std::uint8_t(jpeg[at + 1]);
        const std::size_t length = std::uint8_t(jpeg[at + 2]) * 256u + std::uint8_t(jpeg[at + 3]);
        segments.push_back({marker, jpeg.substr(at + 4, length - 2)});
        at += 2 + length;
        if (marker == 0xDA) break;
    }
    for (; at + 1 < jpeg.size(); ++at) {
        if (std::uint8_t(jpeg[at]) != 0xFF) continue;
        const auto next = std::uint8_t(jpeg[at + 1]);
        if (next == 0x00) continue;
        EXPECT_EQ(next, 0xD9) << "marker inside the scan";
        EXPECT_EQ(at + 2, jpeg.size()) << "bytes after EOI";
        segments.push_back({next, {}});
        break;
    }
    return segments;
}

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text.push_back(static_cast<char>(value));
    return text;
}

constexpr std::array<int, 64> zigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr std::array<int, 64> luminance = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> chrominance = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// A DQT body for one table: id, then the quality-82 entries in zigzag order.
std::string expected_quantisation(int id, const std::array<int, 64>& natural) {
    std::string body(1, static_cast<char>(id));
    for (int k = 0; k < 64; ++k) body.push_back(static_cast<char>(std::clamp((natural[zigzag[k]] * 36 + 50) / 100, 1, 255)));
    return body;
}

void expect_fixed_form(const std::string& jpeg, std::uint32_t width, std::uint32_t height) {
    const auto segments = parse_segments(jpeg);
    std::vector<int> markers;
    for (const auto& segment : segments) markers.push_back(segment.marker);
    // APP0, two tables, the frame, four Huffman tables, the scan, the end:
    // no restart interval, comment, Exif or colour profile.
    EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
    ASSERT_EQ(segments.size(), 10u);
    EXPECT_EQ(segments[0].body, bytes({'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_EQ(segments[1].body, expected_quantisation(0, luminance));
    EXPECT_EQ(segments[2].body, expected_quantisation(1, chrominance));
    EXPECT_EQ(segments[1].body.substr(1, 3), bytes({6, 4, 4}));  // 6 4 4 6 9 14 18 22 in natural order
    EXPECT_EQ(segments[2].body.substr(1, 3), bytes({6, 6, 6}));  // 6 6 9 17 36 ...
    EXPECT_EQ(segments[3].body, bytes({8, int(height >> 8), int(height & 255), int(width >> 8), int(width & 255), 3,
                                       1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
    // Class and id, then the code counts of the typical tables.
    EXPECT_EQ(segments[4].body.substr(0, 17), bytes({0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(segments[5].body.substr(0, 17), bytes({0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}));
    EXPECT_EQ(segments[6].body.substr(0, 17), bytes({0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(segments[7].body.substr(0, 17), bytes({0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));
    EXPECT_EQ(segments[5].body.substr(17, 6), bytes({0x01, 0x02, 0x03, 0x00, 0x04, 0x11}));
    EXPECT_EQ(segments[7].body.substr(17, 6), bytes({0x00, 0x01, 0x02, 0x03, 0x11, 0x04}));
    EXPECT_EQ(segments[8].body, bytes({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST(EncodeJpeg, WritesBaselineJfifWithTheFixedTablesAndNothingElse) {
    for (auto form : {PixelForm::rgb, PixelForm::grey, PixelForm::rgba, PixelForm::grey_alpha}) {
        auto jpeg = encode_jpeg(noise_picture(300, 17, form));
        ASSERT_TRUE(jpeg) << jpeg.error();
        expect_fixed_form(*jpeg, 300, 17);
    }
}

MapRaster gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> samples;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int v : {int(x * 255 / width), int(y * 255 / height), 128 + int((x + y) % 32)})
                samples.push_back(static_cast<std::uint8_t>(v));
    return make_picture(width, height, PixelForm::rgb, samples);
}

// The whole picture of a JPEG, through the row decoder.
std::optional<MapRaster> decode_whole(const std::string& jpeg) {
    struct Collect final : RowSink {
        MapRaster picture;
        std::uint32_t rows = 0;
        Status begin(const PictureShape& shape) override {
            picture = *MapRaster::allocate(shape.width, shape.height, shape.form);
            return {};
        }
        Room room() override { return {picture.samples.data() + rows * picture.row_bytes(), picture.height - rows}; }
        Status commit(std::uint32_t count) override {
            rows += count;
            return {};
        }
    } sink;
    JpegRowDecoder decoder(sink);
    decoder.feed({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
    decoder.end_of_data();
    if (!decoder.complete()) return std::nullopt;
    return std::move(sink.picture);
}

TEST(EncodeJpeg, DecodesBackCloseToTheSource) {
    auto source = gradient(70, 45);
    auto jpeg = encode_jpeg(source);
    ASSERT_TRUE(jpeg);
    auto decoded = decode_whole(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 70u);
    ASSERT_EQ(decoded->height, 45u);
    ASSERT_EQ(decoded->form, PixelForm::rgb);
    double total = 0;
    for (std::size_t i = 0; i < source.samples.size(); ++i)
        total += std::abs(int(decoded->samples.data()[i]) - int(source.samples.data()[i]));
    EXPECT_LT(total / source.samples.size(), 3.0);
}

TEST(EncodeJpeg, GreyAndAlphaFormsEncodeExactlyAsTheirRgb) {
    auto grey = noise_picture(33, 20, PixelForm::grey, 3);
    auto grey_alpha = noise_picture(33, 20, PixelForm::grey_alpha, 4);
    auto rgba = noise_picture(33, 20, PixelForm::rgba, 5);
    std::vector<std::uint8_t> from_grey, from_grey_alpha, from_rgba;
    for (std::size_t i = 0; i < 33 * 20; ++i) {
        from_grey.insert(from_grey.end(), 3, grey.samples.data()[i]);
        from_grey_alpha.insert(from_grey_alpha.end(), 3, grey_alpha.samples.data()[2 * i]);
        from_rgba.insert(from_rgba.end(), rgba.samples.data() + 4 * i, rgba.samples.data() + 4 * i + 3);
    }
    EXPECT_EQ(*encode_jpeg(grey), *encode_jpeg(make_picture(33, 20, PixelForm::rgb, from_grey)));
    EXPECT_EQ(*encode_jpeg(grey_alpha), *encode_jpeg(make_picture(33, 20, PixelForm::rgb, from_grey_alpha)));
    EXPECT_EQ(*encode_jpeg(rgba), *encode_jpeg(make_picture(33, 20, PixelForm::rgb, from_rgba)));
}

TEST(EncodeJpeg, AReusedEncoderGivesTheSameBytesAsAFreshOne) {
    JpegEncoder encoder;
    std::string out;
    auto big = noise_picture(256, 256, PixelForm::rgb, 9);
    auto small = gradient(5, 3);
    ASSERT_TRUE(encoder.encode(view_of(big), out));
    ASSERT_TRUE(encoder.encode(view_of(small), out));
    EXPECT_EQ(out, *encode_jpeg(small));
    // A rectangle read in place encodes like the same pixels copied out.
    ASSERT_TRUE(encoder.encode(cut_view(view_of(big), 250, 100, 6, 9), out));
    std::vector<std::uint8_t> cut;
    for (int y = 100; y < 109; ++y) cut.insert(cut.end(), big.samples.data() + y * 768 + 750, big.samples.data() + y * 768 + 768);
    EXPECT_EQ(out, *encode_jpeg(make_picture(6, 9, PixelForm::rgb, cut)));
}

TEST(EncodeJpeg, RefusesSidesOutsideOneTo65535) {
    const std::string prefix = "Ошибка кодирования JPEG: Format error encoding Jpeg:\nInvalid image size (";
    const std::string suffix = ") to encode as JPEG: width and height must be >= 1 and <= 65535";
    for (auto [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {1, 0}, {65536, 1}, {300, 70000}}) {
        auto refused = check_jpeg_size(width, height);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), prefix + std::to_string(width) + " x " + std::to_string(height) + suffix);
    }
    auto refused = encode_jpeg(make_picture(0, 1, PixelForm::rgb, {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), prefix + "0 x 1" + suffix);
    EXPECT_TRUE(check_jpeg_size(65535, 1));
}

// ---- thumbnail ------------------------------------------------------------

TEST(Thumbnail, SizeIsAtMost480WideKeepingTheAspectRoundedDown) {
    const std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, ThumbnailSize>> cases = {
        {{1000, 700}, {480, 336}}, {{20000, 14000}, {480, 336}}, {{100, 100}, {100, 100}},
        {{1000, 1}, {480, 1}},     {{481, 1}, {480, 1}},         {{0, 5}, {0, 1}},
        {{300, 70000}, {280, 65500}}, {{700, 1000}, {480, 685}}, {{4000000000u, 4000000000u}, {480, 480}},
        {{1, 65535}, {1, 65500}},     {{480, 65501}, {479, 65500}}, {{1, 4000000000u}, {1, 65500}},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(thumbnail_size(source.first, source.second), expected) << source.first << "x" << source.second;
}

TEST(Thumbnail, WritesTheResampledPictureAsThumbJpg) {
    testing::TempDataHome home;
    auto small = noise_picture(100, 100, PixelForm::rgb);
    ASSERT_TRUE(write_thumbnail(small, home.root()));
    EXPECT_EQ(testing::read_text(home.root() / "thumb.jpg"), *encode_jpeg(small));

    auto wide = gradient(1000, 700);
    ASSERT_TRUE(write_thumbnail(wide, home.root()));
    const auto jpeg = testing::read_text(home.root() / "thumb.jpg");
    EXPECT_EQ(jpeg, *encode_jpeg(*resize_picture(wide, 480, 336)));
    expect_fixed_form(jpeg, 480, 336);
}

TEST(Thumbnail, ATallNarrowPictureGetsAThumbnailTheEncoderTakes) {
    testing::TempDataHome home;
    auto tall = make_picture(1, 65535, PixelForm::grey, std::vector<std::uint8_t>(65535, 9));
    ASSERT_TRUE(write_thumbnail(tall, home.root()));
    expect_fixed_form(testing::read_text(home.root() / "thumb.jpg"), 1, 65500);
}

TEST(Thumbnail, ASizeTheEncoderRefusesWritesNoFile) {
    testing::TempDataHome home;
    auto refused = write_thumbnail(make_picture(0, 5, PixelForm::rgb, {}), home.root());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(0 x 1)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.root() / "thumb.jpg"));

    auto missing = write_thumbnail(gradient(10, 10), home.root() / "no-such-folder");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Не удалось записать файлы карты: " +
                                   testing::caused_failure_text(testing::CausedFailure::missing_folder));
}

}  // namespace
}  // namespace plexora
