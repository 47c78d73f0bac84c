// Reading a PDF stays bounded in time and memory whatever its dictionaries
// declare: pictures are judged by a bounded beginning of their data and by
// what their stored data could hold at most, and every allocation sized from
// the file is asked for before it is made.
#include <gtest/gtest.h>

#include "pdf/pdf_extract.hpp"
#include "pdf/pdf_images.hpp"
#include "pdf/pdf_inspect.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/pyramid_builder.hpp"

namespace plexora {
namespace {

using testing::JpegKind;
using testing::make_jpeg;
using testing::PdfBuilder;

const std::string& not_found = testing::not_found_text;

class Bounds : public testing::PdfFolderTest {
protected:
    // A builder as a conversion makes it, with the machine's room given.
    PyramidBuilder builder(MemoryRoom memory, std::uint64_t free_disk) {
        return PyramidBuilder(folder_ / "map", TILE_SIZE, ProgressContext{AppHandle{}, "map"},
                              {.thumbnail = true,
                               .memory = memory,
                               .free_space = [free_disk](const std::filesystem::path&) -> Result<std::uint64_t> {
                                   return free_disk;
                               }});
    }
    bool tiles_written() const { return std::filesystem::exists(folder_ / "map" / "tiles"); }
};

constexpr std::uint64_t gib = std::uint64_t{1} << 30;

// Counts the pictures begun and takes their rows into one small buffer.
class CountingSink final : public RowSink {
public:
    Status begin(const PictureShape& shape) override {
        ++begun;
        row_.assign(std::min<std::size_t>(shape.row_bytes(), std::size_t{1} << 20), 0);
        return {};
    }
    Room room() override { return Room{row_.data(), 1}; }
    Status commit(std::uint32_t) override { return {}; }
    int begun = 0;

private:
    std::vector<std::uint8_t> row_;
};

// 1.3 KB of nested Flate declaring 100000 × 100000 RGB (30 GB of zeros).
// Judging it once meant inflating all of it: over a minute.
TEST_F(Bounds, AHugePictureBehindNestedFlateIsJudgedByItsBeginning) {
    PdfBuilder pdf;
    pdf.add_stream("<< /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                   "/Filter [/FlateDecode /FlateDecode /FlateDecode] >>",
                   testing::nested_flate_zeros(300000, 100000, 3));
    const auto path = save(pdf);

    auto inspected = testing::run_plexora({"inspect", path}, std::chrono::seconds(30));
    ASSERT_EQ(inspected.exit_code, 0) << inspected.err;
    const Json report = Json::parse(inspected.out);
    EXPECT_EQ(report["images"][0]["form"], "rgb") << inspected.out;
    EXPECT_EQ(report["winner"]["width"], 100000) << inspected.out;

    // Its tiles would not fit the disk: refused before the first one, the
    // data judged within the same bound.
    auto tiles = builder(MemoryRoom{}, gib);
    auto streamed = stream_map_image(path, tiles);
    ASSERT_FALSE(streamed);
    EXPECT_TRUE(streamed.error().starts_with("Недостаточно места на диске для тайлов карты: нужно около "))
        << streamed.error();
    EXPECT_TRUE(streamed.error().ends_with(" ГБ, свободно 1,0 ГБ")) << streamed.error();
    EXPECT_FALSE(tiles_written());
}

// Stored data too short for its picture even at the filters' largest
// expansion is judged by its length, before any picture begins: a sink that
// began 256 × 2000000000 planned gigabytes of resampler weights.
TEST_F(Bounds, DataThatCannotFillItsPictureIsRefusedBeforeThePictureBegins) {
    const struct {
        const char* label;
        const char* size;
        const char* filter;
        std::string data;
    } cases[] = {
        {"tall, stored", "/Width 256 /Height 2000000000", "", std::string(100, 'x')},
        {"wide, stored", "/Width 2000000000 /Height 1", "", std::string(100, 'x')},
        {"tall, Flate", "/Width 256 /Height 2000000000", "/Filter /FlateDecode", testing::deflate(std::string(700, 'x'))},
        {"tall, Flate twice", "/Width 256 /Height 2000000000", "/Filter [/FlateDecode /FlateDecode]",
         testing::deflate(testing::deflate(std::string(700, 'x')))},
        {"tall, RunLength", "/Width 256 /Height 2000000000", "/Filter /RunLengthDecode", std::string(600, '\x81')},
        {"tall, ASCIIHex", "/Width 256 /Height 2000000000", "/Filter /ASCIIHexDecode", std::string(600, 'a') + ">"},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        pdf.add_stream(std::string("<< /Subtype /Image ") + c.size + " /ColorSpace /DeviceGray /BitsPerComponent 8 " +
                           c.filter + " >>",
                       c.data);
        const auto path = save(pdf);
        CountingSink sink;
        auto streamed = stream_map_image(path, sink);
        ASSERT_FALSE(streamed) << c.label;
        EXPECT_EQ(streamed.error(), not_found) << c.label;
        EXPECT_EQ(sink.begun, 0) << c.label;
        auto report = inspect_pdf_images(path);
        ASSERT_TRUE(report) << c.label;
        EXPECT_EQ((*report)["images"][0]["skipped"], "data too short") << c.label;
    }
}

// 662 bytes whose data does fill 2000000000 × 1: the tiler's bands and
// resampler rows for that width are asked for first, and refused.
TEST_F(Bounds, TheTilersMemoryIsAskedForBeforeItIsTaken) {
    PdfBuilder pdf;
    pdf.add_stream("<< /Subtype /Image /Width 2000000000 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                   "/Filter [/FlateDecode /FlateDecode /FlateDecode] >>",
                   testing::nested_flate_zeros(std::size_t{1} << 20, 1908, 3));
    auto tiles = builder(MemoryRoom::fixed(gib), std::uint64_t{1} << 50);
    auto streamed = stream_map_image(save(pdf), tiles);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "Недостаточно памяти для изображения карты 2000000000 × 1");
    EXPECT_FALSE(tiles_written());
}

// A JPEG header declaring 30000 × 30000: of several scans (progressive),
// libjpeg holds all its coefficients (2.7 GB here) before the first row, so
// that memory is asked for first; one scan is decoded a band at a time.
TEST_F(Bounds, AJpegOfSeveralScansAsksForItsCoefficientsFirst) {
    const struct {
        const char* label;
        bool progressive;
        std::string error;
        std::optional<std::string> judged;
    } cases[] = {
        {"progressive", true, "Недостаточно памяти для изображения карты 30000 × 30000", "not enough memory to decode"},
        {"baseline", false, not_found, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string jpeg = make_jpeg(16, 16, JpegKind::rgb, {10, 20, 30}, c.progressive);
        const auto frame = jpeg.find(c.progressive ? "\xff\xc2" : "\xff\xc0");
        ASSERT_NE(frame, std::string::npos) << c.label;
        for (std::size_t at : {frame + 5, frame + 7}) jpeg.replace(at, 2, "\x75\x30");  // height, width
        PdfBuilder pdf;
        pdf.add_jpeg_image(jpeg);
        const auto path = save(pdf);
        CountingSink sink;
        auto streamed = stream_map_image(path, sink, MemoryRoom::fixed(gib));
        ASSERT_FALSE(streamed) << c.label;
        EXPECT_EQ(streamed.error(), c.error) << c.label;
        EXPECT_EQ(sink.begun, c.progressive ? 0 : 1) << c.label;

        auto set = PdfImageSet::open(path, MemoryRoom::fixed(gib));
        ASSERT_TRUE(set) << c.label;
        const auto judged = set->check(0);
        if (c.judged) {
            EXPECT_EQ(judged, c.judged) << c.label;
        } else {
            EXPECT_TRUE(judged && judged->starts_with("JPEG: ")) << c.label << ": " << judged.value_or("usable");
        }
    }
}

// A predictor's row buffer is sized from its own parameters: /Columns
// 2147483647 took a gigabyte inside qpdf for an 8 × 4 picture. Parameters no
// picture of the declared size needs are refused before any data is read.
TEST_F(Bounds, PredictorsMustFitThePictureTheyAreFor) {
    const std::string samples(8 * 4 * 3, 'a');
    auto up_rows = [](const std::string& data, std::size_t row_bytes) {
        std::string out;
        for (std::size_t at = 0; at < data.size(); at += row_bytes) out += '\x00' + data.substr(at, row_bytes);
        return testing::deflate(out);
    };
    const struct {
        const char* label;
        std::string parameters;
        std::optional<std::string> skipped;  // nullopt: the picture decodes
    } cases[] = {
        {"fits", "<< /Predictor 15 /Colors 3 /Columns 8 >>", std::nullopt},
        {"no predictor, any columns", "<< /Predictor 1 /Columns 2147483647 >>", std::nullopt},
        {"columns far beyond the width", "<< /Predictor 15 /Colors 3 /Columns 2147483647 >>",
         "predictor for 2147483647 columns of 3 × 8 bits"},
        {"colours by default", "<< /Predictor 15 /Columns 8 >>", "predictor for 8 columns of 1 × 8 bits"},
        {"bits of another depth", "<< /Predictor 2 /Colors 3 /BitsPerComponent 16 /Columns 8 >>",
         "predictor for 8 columns of 3 × 16 bits"},
        {"in an array", "[<< /Predictor 12 /Colors 3 /Columns 9 >>]", "predictor for 9 columns of 3 × 8 bits"},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        const bool predicted = c.parameters.find("/Predictor 1 ") == std::string::npos;
        const std::string filter = c.parameters.starts_with("[") ? "[/FlateDecode]" : "/FlateDecode";
        pdf.add_stream("<< /Subtype /Image /Width 8 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " +
                           filter + " /DecodeParms " + c.parameters + " >>",
                       predicted ? up_rows(samples, 24) : testing::deflate(samples));
        auto report = inspect_pdf_images(save(pdf));
        ASSERT_TRUE(report) << c.label;
        const Json& image = (*report)["images"][0];
        if (c.skipped) {
            EXPECT_EQ(image["skipped"], *c.skipped) << c.label;
        } else {
            EXPECT_EQ(image["form"], "rgb") << c.label << ": " << image.dump();
        }
    }

    PdfBuilder before_jpeg;
    before_jpeg.add_stream("<< /Subtype /Image /Filter [/FlateDecode /DCTDecode] "
                           "/DecodeParms [<< /Predictor 15 /Columns 2147483647 >> null] >>",
                           testing::deflate(make_jpeg(8, 8, JpegKind::rgb, {1, 2, 3})));
    auto report = inspect_pdf_images(save(before_jpeg));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["images"][0]["skipped"], "predictor before coded picture data");
}

}  // namespace
}  // namespace plexora
