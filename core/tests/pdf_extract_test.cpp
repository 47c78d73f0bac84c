/*
 * Checks which picture of a PDF is chosen as the map, what samples come out of it and what error
 * text a user gets when there is none. The tests build small PDFs or damaged files in the
 * fixture's folder, then run extract_map_image, or stream_map_image with a sink, on the saved
 * path. Results are compared with expected samples, sizes and texts, exactly for raw and Flate
 * pictures and within a tolerance for lossy JPEGs. Several tests also read the report of
 * inspect_pdf_images, which has to agree with the choice the extraction made. Tables of labelled
 * cases carry most of the rules, and the label in each assertion tells which case failed.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "pdf/pdf_extract.hpp"
#include "pdf/pdf_inspect.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::JpegKind;
using testing::make_jpeg;
using testing::PdfBuilder;
using namespace std::string_literals;

// Expected for a PDF that could be read but holds no usable picture. Files that fail to open, or
// turn out damaged while being read, get other texts.
const std::string& not_found = testing::not_found_text;

// Adds nothing to the fixture; the separate name groups these tests into a suite of their own.
class Extraction : public testing::PdfFolderTest {};

// Finds the pixel by rows of row_bytes() with samples side by side. In a 24 × 16 RGB raster, (23,
// 15) starts at 15 × 72 + 23 × 3 = 1149 and takes the last three of 1152 bytes. There is no range
// check, so x and y must lie inside the raster. The samples become int so that they print as
// numbers and can be subtracted without wrapping.
std::vector<int> pixel(const MapRaster& raster, std::uint32_t x, std::uint32_t y) {
    const auto n = samples_per_pixel(raster.form);
    const auto* p = raster.samples.data() + y * raster.row_bytes() + std::size_t{x} * n;
    return std::vector<int>(p, p + n);
}

// Allows each sample to be off by 3, because JPEG is lossy and converts between colour spaces.
void expect_near(const std::vector<int>& got, const std::vector<int>& want, const std::string& label) {
    // Sizes are compared first, since the loop indexes both vectors by the length of one. A
    // failure here leaves only this helper; the calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 3) << label << " sample " << i;
}

// Counts pixels, not bytes: 16 copies of a three-byte pixel give 48 bytes of samples.
std::string repeat_pixel(std::size_t count, std::string pixel) {
    std::string samples;
    for (std::size_t i = 0; i < count; ++i) samples += pixel;
    return samples;
}

// Runs each kind of JPEG through the same steps. Grey stays at one sample per pixel, while the
// four-component kinds have to come out as three-sample RGB.
TEST_F(Extraction, JpegsDecodeAtTheirOwnSizeToGreyOrRgb) {
    // The samples in stored go into the JPEG and those in expected must come out. They differ only
    // for the four-component kinds: the ycck case stores 255, 255, 0, 255, which is full yellow
    // ink and nothing else, and reads as 255, 255, 0.
    struct Case {
        const char* label;
        JpegKind kind;
        std::vector<std::uint8_t> stored;
        const char* filter;  // how the dictionary names the filter
        bool progressive;
        PixelForm form;
        std::vector<int> expected;
    };
    // CMYK is stored Adobe-inverted (255 = no ink): no cyan, full magenta
    // and yellow, no black reads as red.
    const std::vector<Case> cases = {
        {"rgb", JpegKind::rgb, {200, 40, 10}, "/DCTDecode", false, PixelForm::rgb, {200, 40, 10}},
        {"rgb in a filter array", JpegKind::rgb, {10, 200, 40}, "[/DCTDecode]", false, PixelForm::rgb, {10, 200, 40}},
        {"progressive", JpegKind::rgb, {10, 40, 200}, "/DCTDecode", true, PixelForm::rgb, {10, 40, 200}},
        {"grey", JpegKind::grey, {77}, "/DCTDecode", false, PixelForm::grey, {77}},
        {"cmyk", JpegKind::cmyk, {255, 0, 0, 255}, "/DCTDecode", false, PixelForm::rgb, {255, 0, 0}},
        {"ycck", JpegKind::ycck, {255, 255, 0, 255}, "/DCTDecode", false, PixelForm::rgb, {255, 255, 0}},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        // The dictionary's size and colour space are not the JPEG's: the
        // JPEG's own header decides.
        pdf.add_stream("<< /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                       "/Filter " + std::string(c.filter) + " >>",
                       make_jpeg(24, 16, c.kind, c.stored, c.progressive));
        auto raster = extract_map_image(save(pdf));
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(raster->width, 24u) << c.label;
        EXPECT_EQ(raster->height, 16u) << c.label;
        EXPECT_EQ(raster->form, c.form) << c.label;
        expect_near(pixel(*raster, 0, 0), c.expected, c.label);
        // The opposite corner shows a wrong row length or an incomplete picture, which the first
        // pixel alone would not.
        expect_near(pixel(*raster, 23, 15), c.expected, c.label);
    }
}

// Area is counted in pixels whatever the encoding: the JPEG has 16 × 16 = 256, so it beats 4 × 4 =
// 16 and loses to 20 × 20 = 400. The two tie cases hold the same pictures in opposite order, so
// only the object number can decide them.
TEST_F(Extraction, LargestAreaWinsAndTiesGoToTheLowerObject) {
    const std::string red = make_jpeg(16, 16, JpegKind::rgb, {255, 0, 0});
    struct Case {
        const char* label;
        // A function rather than a list of data, because the order in which pictures are added
        // gives them their object numbers, and that order is what the tie cases test.
        std::function<void(PdfBuilder&)> build;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"big JPEG after a small raster",
         [&](PdfBuilder& pdf) {
             // The s suffix is needed for pixels containing a zero byte: as a plain literal this
             // one would convert to an empty string, and the picture would have no data.
             pdf.add_raw_image(4, 4, "/DeviceRGB", repeat_pixel(16, "\x00\xff\x00"s));
             pdf.add_jpeg_image(red);
         },
         {255, 0, 0}},
        {"big raster before a small JPEG",
         [&](PdfBuilder& pdf) {
             pdf.add_raw_image(20, 20, "/DeviceRGB", repeat_pixel(400, "\x00\xff\x00"s));
             pdf.add_jpeg_image(red);
         },
         {0, 255, 0}},
        {"equal areas, raster first",
         [&](PdfBuilder& pdf) {
             // 32 × 8 is again 256 pixels, so equal area is tested with a different shape, and the
             // winner cannot be picked by width or height alone.
             pdf.add_raw_image(32, 8, "/DeviceRGB", repeat_pixel(256, "\x00\x00\xff"s));
             pdf.add_jpeg_image(red);
         },
         {0, 0, 255}},
        {"equal areas, JPEG first",
         [&](PdfBuilder& pdf) {
             pdf.add_jpeg_image(red);
             pdf.add_raw_image(32, 8, "/DeviceRGB", repeat_pixel(256, "\x00\x00\xff"s));
         },
         {255, 0, 0}},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        c.build(pdf);
        auto raster = extract_map_image(save(pdf));
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        expect_near(pixel(*raster, 0, 0), c.expected, c.label);
    }
}

// A picture's declared size counts only if its data decodes. The broken JPEG has 4096 pixels
// against 4 in the grey picture and still has to lose.
TEST_F(Extraction, ABrokenLargerJpegLosesToASmallerIntactImage) {
    std::string jpeg = make_jpeg(64, 64, JpegKind::rgb, {255, 0, 0}, false, true);
    // Two thirds of the length reaches into the scan only while the scan takes up more than a
    // third of the file. A change to the JPEG's size or content has to keep that, or the header is
    // cut instead.
    const std::string cut = jpeg.substr(0, jpeg.size() * 2 / 3);  // header intact, scan cut short
    std::string bad_header = jpeg;
    bad_header[1] = 0;  // no start-of-image marker

    for (const auto& broken : {cut, bad_header}) {
        PdfBuilder pdf;
        pdf.add_jpeg_image(broken);
        pdf.add_raw_image(2, 2, "/DeviceGray", "\x10\x20\x30\x40");
        auto raster = extract_map_image(save(pdf));
        ASSERT_TRUE(raster) << raster.error();
        EXPECT_EQ(raster->width, 2u);
        EXPECT_EQ(raster->form, PixelForm::grey);

        // With no other picture to turn to, the broken JPEG must lead to the error text, not to a
        // partly decoded raster.
        PdfBuilder alone;
        alone.add_jpeg_image(broken);
        auto none = extract_map_image(save(alone));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), not_found);
    }
}

// A few bytes that declare a picture of 65500 × 65500 (12 GB of RGB) and end
// right after the scan header: the decoder stops at the missing data instead
// of filling gigabytes with grey, and the image is passed over.
TEST_F(Extraction, AJpegBombIsPassedOverWithoutFillingMemory) {
    std::string jpeg = make_jpeg(16, 16, JpegKind::rgb, {255, 0, 0});
    // Looks for the baseline frame header, so the JPEG must not be progressive: that kind uses the
    // marker FF C2.
    auto sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come two of length and one of precision, so the height is at +5
    // and the width at +7. Both are big-endian, and FF DC is 65500.
    for (std::size_t at : {sof + 5, sof + 7}) {  // height, then width
        jpeg[at] = static_cast<char>(0xff);
        jpeg[at + 1] = static_cast<char>(0xdc);
    }
    auto sos = jpeg.find("\xff\xda");
    ASSERT_NE(sos, std::string::npos);
    // Keeps the scan marker (2 bytes) and its header: 2 bytes of length, 1 component count, 2 for
    // each of three components and 3 closing parameters make 12. The end-of-image marker follows
    // at once, so there is no coded data at all. A grey JPEG would have a shorter header and need
    // another number.
    const std::string bomb = jpeg.substr(0, sos + 2 + 12) + "\xff\xd9";

    PdfBuilder pdf;
    pdf.add_jpeg_image(bomb);
    auto none = extract_map_image(save(pdf));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), not_found);

    // The huge declared area must not keep a picture of three pixels from being chosen.
    PdfBuilder with_map;
    with_map.add_jpeg_image(bomb);
    with_map.add_raw_image(3, 1, "/DeviceGray", "abc");
    auto raster = extract_map_image(save(with_map));
    ASSERT_TRUE(raster) << raster.error();
    EXPECT_EQ(raster->width, 3u);
}

// Pins how the dictionary's entries are read: which spellings and kinds of value are accepted,
// which are replaced by a default and which rule the picture out. Each file holds a single
// picture, so found means that this very dictionary was accepted.
TEST_F(Extraction, RawImagesFollowTheDictionaryRules) {
    std::string samples;
    // The values repeat every 251 bytes, which no whole number of 10-byte or 30-byte rows within
    // the data adds up to, so a row copied from the wrong place shows.
    for (int i = 0; i < 305; ++i) samples += static_cast<char>(i % 251);
    // The defaults describe the usual case, 10 × 10 RGB, which needs 300 bytes. They are compared
    // only when found is true, so refused cases leave them alone.
    struct Case {
        const char* label;
        std::string dictionary;
        std::size_t data_bytes;
        bool found;
        std::uint32_t width = 10;
        PixelForm form = PixelForm::rgb;
    };
    // Leaves out the width, so that cases can give it as a real, a reference, text or not at all.
    const std::string image = "/Subtype /Image /Height 10 ";
    // With 300 bytes needed, 305 pass and 299 do not; at 16 bits the need doubles to 600, so 300
    // are too few. A width of 4294967306 is 2^32 + 10 and keeps its low 32 bits, 10, while 100.9
    // is cut to 100. For 4294967295 squared the pixel count still fits 64 bits, but three samples
    // per pixel do not, hence separate RGB and grey cases.
    const std::vector<Case> cases = {
        {"RGB, 5 bytes to spare", image + "/Width 10 /ColorSpace /DeviceRGB /BitsPerComponent 8", 305, true},
        {"RGB, one byte short", image + "/Width 10 /ColorSpace /DeviceRGB /BitsPerComponent 8", 299, false},
        {"RGB name", image + "/Width 10 /ColorSpace /RGB", 300, true},
        {"grey in an array", image + "/Width 10 /ColorSpace [/DeviceGray]", 100, true, 10, PixelForm::grey},
        {"G", image + "/Width 10 /ColorSpace /G", 100, true, 10, PixelForm::grey},
        {"Gray", image + "/Width 10 /ColorSpace /Gray", 100, true, 10, PixelForm::grey},
        {"name after a non-name", image + "/Width 10 /ColorSpace [1 /DeviceRGB]", 300, true},
        {"ICCBased", image + "/Width 10 /ColorSpace [/ICCBased 1 0 R]", 300, false},
        {"CMYK", image + "/Width 10 /ColorSpace /DeviceCMYK", 305, false},
        {"lower-case name", image + "/Width 10 /ColorSpace /devicergb", 300, false},
        {"colour space by reference", image + "/Width 10 /ColorSpace 1 0 R", 300, false},
        {"no colour space", image + "/Width 10", 300, false},
        {"no bit depth", image + "/Width 10 /ColorSpace /DeviceRGB", 300, true},
        {"bit depth as a real", image + "/Width 10 /ColorSpace /DeviceRGB /BitsPerComponent 8.0", 300, true},
        {"bit depth of another kind", image + "/Width 10 /ColorSpace /DeviceRGB /BitsPerComponent /Eight", 300, true},
        {"16 bits, data too short", image + "/Width 10 /ColorSpace /DeviceRGB /BitsPerComponent 16", 300, false},
        {"real width", "/Subtype /Image /Height 1 /Width 100.0 /ColorSpace /DeviceRGB", 300, true, 100},
        {"real width truncated", "/Subtype /Image /Height 1 /Width 100.9 /ColorSpace /DeviceRGB", 300, true, 100},
        {"width by reference", image + "/Width 1 0 R /ColorSpace /DeviceRGB", 300, false},
        {"no width", image + "/ColorSpace /DeviceRGB", 300, false},
        {"width as text", image + "/Width (10) /ColorSpace /DeviceRGB", 300, false},
        {"width wraps to 10", image + "/Width 4294967306 /ColorSpace /DeviceRGB", 300, true},
        {"size overflows", "/Subtype /Image /Width 4294967295 /Height 4294967295 /ColorSpace /DeviceRGB", 300, false},
        // 16 EiB of grey cannot be allocated: the short data decides.
        {"size beyond any memory", "/Subtype /Image /Width 4294967295 /Height 4294967295 /ColorSpace /G", 300, false},
        {"not an image", "/Subtype /Form /Width 10 /Height 10 /ColorSpace /DeviceRGB", 300, false},
        {"image in lower case", "/Subtype /image /Width 10 /Height 10 /ColorSpace /DeviceRGB", 300, false},
        {"unsupported filter", image + "/Width 10 /ColorSpace /DeviceRGB /Filter /CCITTFaxDecode", 300, false},
        {"samples are no ASCII85 and no JPEG",
         image + "/Width 10 /ColorSpace /DeviceRGB /Filter [/ASCII85Decode /DCTDecode]", 300, false},
        {"filter of another kind", image + "/Width 10 /ColorSpace /DeviceRGB /Filter 5", 300, true},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        pdf.add_stream("<< " + c.dictionary + " >>", samples.substr(0, c.data_bytes));
        auto raster = extract_map_image(save(pdf));
        // A refused picture gives the general text whatever the reason, so a wrong colour space
        // and short data look alike to the user.
        if (!c.found) {
            ASSERT_FALSE(raster) << c.label;
            EXPECT_EQ(raster.error(), not_found) << c.label;
            continue;
        }
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(raster->width, c.width) << c.label;
        EXPECT_EQ(raster->form, c.form) << c.label;
        const auto bytes = raster->samples.size();
        ASSERT_EQ(bytes, std::size_t{raster->width} * raster->height * samples_per_pixel(c.form)) << c.label;
        // The raster must equal the beginning of the stored data: with 305 bytes stored, the five
        // spare ones are dropped from the end.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raster->samples.data()), bytes), samples.substr(0, bytes))
            << c.label;
    }
}

// A picture with a zero side needs 0 bytes, so empty data is long enough for it. A check of the
// data length alone would accept it, and the size itself has to be tested.
TEST_F(Extraction, ZeroSizedImagesAreNeverTheMap) {
    for (auto [width, height] : {std::pair{0u, 7u}, std::pair{7u, 0u}}) {
        PdfBuilder alone;
        alone.add_raw_image(width, height, "/DeviceRGB", "");
        auto empty = extract_map_image(save(alone));
        ASSERT_FALSE(empty) << width << "x" << height;
        EXPECT_EQ(empty.error(), not_found);
    }
    PdfBuilder with_map;
    // The empty picture comes first and has the lower object number, yet the single grey pixel
    // must win.
    with_map.add_raw_image(0, 7, "/DeviceRGB", "");
    with_map.add_raw_image(1, 1, "/DeviceGray", "x");
    auto raster = extract_map_image(save(with_map));
    ASSERT_TRUE(raster) << raster.error();
    EXPECT_EQ(raster->width, 1u);
}

// Nested Flate data that inflates to 1 GiB while its picture needs 30000
// bytes. Without an early end, judging it took seconds per pass, and it won.
TEST_F(Extraction, DecompressionBombsArePassedOverWithoutInflatingThem) {
    // 65536 zeros repeated 16384 times make 2^30 bytes.
    const std::string zeros = testing::zlib_of_repeated(std::string(std::size_t{1} << 16, '\0'), std::size_t{1} << 14);
    // Two more layers shrink the already compressed stream again, which is why the dictionaries
    // using it name FlateDecode three times.
    const std::string nested = testing::deflate(testing::deflate(zeros));
    struct Case {
        const char* label;
        std::string dictionary;
        std::string data;
    };
    // The pictures need 30000 bytes as RGB and 10000 as grey or Indexed. The last case has no
    // filter: 3 MiB stored for 10000 bytes is refused as well, although a few spare bytes, as in
    // the raw picture test, are accepted.
    const std::vector<Case> cases = {
        {"nested Flate, raw RGB", "/ColorSpace /DeviceRGB /Filter [/FlateDecode /FlateDecode /FlateDecode]", nested},
        {"nested Flate, Indexed",
         "/ColorSpace [/Indexed /DeviceRGB 1 <000000FFFFFF>] /Filter [/FlateDecode /FlateDecode /FlateDecode]", nested},
        {"nested Flate before DCT", "/Filter [/FlateDecode /FlateDecode /FlateDecode /DCTDecode]", nested},
        {"nested Flate before JPX", "/Filter [/FlateDecode /FlateDecode /FlateDecode /JPXDecode]", nested},
        {"one level", "/ColorSpace /DeviceGray /Filter /FlateDecode", zeros},
        {"stored bytes far beyond the picture", "/ColorSpace /DeviceGray", std::string(std::size_t{3} << 20, 'x')},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        // Added first, so it is entry 0 of the report and the bomb is entry 1. Its one pixel can
        // win only if the 100 × 100 picture is passed over.
        pdf.add_raw_image(1, 1, "/DeviceGray", "m");
        pdf.add_stream("<< /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 " + c.dictionary + " >>", c.data);
        const auto path = save(pdf);
        auto raster = extract_map_image(path);
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(raster->width, 1u) << c.label;
        auto report = inspect_pdf_images(path);
        ASSERT_TRUE(report) << c.label;
        // The report has to pass the bomb over too, so that its account agrees with the
        // extraction.
        EXPECT_TRUE((*report)["images"][1].contains("skipped")) << c.label << ": " << report->dump();
    }
}

// PNG "Up" predictor: each row is tagged 2 and holds its difference from the
// row above.
std::string png_up_rows(const std::string& samples, std::size_t row_bytes) {
    std::string out;
    // Expects samples to be a whole number of rows; with a partial last row the inner loop would
    // index past the end.
    for (std::size_t y = 0; y * row_bytes < samples.size(); ++y) {
        out += '\x02';
        for (std::size_t x = 0; x < row_bytes; ++x) {
            // The first row has nothing above it and is taken as a difference from zeros, as the
            // PNG filter defines it.
            auto above = y ? static_cast<unsigned char>(samples[(y - 1) * row_bytes + x]) : 0u;
            // The difference is kept modulo 256. With samples of i × 7 and 24-byte rows, the first
            // bytes of rows 1 and 2 are 168 and 336 - 256 = 80; 80 - 168 = -88 is stored as 168,
            // and the reader's 168 + 168 = 336 gives 80 again.
            out += static_cast<char>(static_cast<unsigned char>(samples[y * row_bytes + x]) - above);
        }
    }
    return out;
}

// All the accepted cases must give the same 96 bytes, however they were packed, so one expected
// string serves the whole table.
TEST_F(Extraction, FlateImagesAreInflatedWithTheirPredictors) {
    std::string samples;
    for (int i = 0; i < 8 * 4 * 3; ++i) samples += static_cast<char>(i * 7);
    struct Case {
        const char* label;
        std::string filter;
        std::string data;
        bool found;
    };
    const std::string flate = testing::deflate(samples);
    // The predictor case uses rows of 8 × 3 = 24 bytes to match /Columns and /Colors. /Predictor
    // 15 leaves the choice to the tag in front of each row, so rows tagged 2 are valid under it.
    // The last case stores 16 bytes where 96 are needed.
    const std::vector<Case> cases = {
        {"plain", "/Filter /FlateDecode", flate, true},
        {"PNG predictor", "/Filter [/FlateDecode] /DecodeParms [<< /Predictor 15 /Colors 3 /Columns 8 >>]",
         testing::deflate(png_up_rows(samples, 24)), true},
        {"chain", "/Filter [/FlateDecode /FlateDecode]", testing::deflate(flate), true},
        // Data that does not inflate is judged as stored; here it is long
        // enough to be the picture.
        {"not deflated", "/Filter /FlateDecode", samples, true},
        {"stored bytes too short", "/Filter /FlateDecode", "not deflate data", false},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        pdf.add_stream("<< /Subtype /Image /Width 8 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 " + c.filter +
                           " >>",
                       c.data);
        auto raster = extract_map_image(save(pdf));
        if (!c.found) {
            ASSERT_FALSE(raster) << c.label;
            continue;
        }
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raster->samples.data()), raster->samples.size()), samples)
            << c.label;
    }
}

// Both pictures have 256 pixels, and the mask has the lower object number, so by the tie rule it
// would win. It loses only because another picture refers to it, through either of the two keys.
TEST_F(Extraction, AMaskAsLargeAsTheMapDoesNotWinTheTie) {
    for (const char* key : {"/SMask", "/Mask"}) {
        PdfBuilder pdf;
        // Has to be added before the picture, whose dictionary needs the mask's object number.
        int mask = pdf.add_raw_image(16, 16, "/DeviceGray", std::string(256, '\x7f'));
        pdf.add_stream("<< /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /Filter /FlateDecode " +
                           std::string(key) + " " + std::to_string(mask) + " 0 R >>",
                       testing::deflate(repeat_pixel(256, "\x01\x02\x03")));
        auto raster = extract_map_image(save(pdf));
        ASSERT_TRUE(raster) << key << ": " << raster.error();
        EXPECT_EQ(raster->form, PixelForm::rgb) << key;
        EXPECT_EQ(pixel(*raster, 15, 15), (std::vector<int>{1, 2, 3})) << key;
    }
}

// Compares whole messages, so the advice to the user and the technical detail after it are both
// fixed here.
TEST_F(Extraction, FilesThatCannotBeOpenedSayWhatHappenedAndWhatToDo) {
    testing::write_text(folder_ / "photo.pdf", make_jpeg(8, 8, JpegKind::rgb, {1, 2, 3}));
    testing::write_text(folder_ / "empty.pdf", "");
    // Starts like a PDF but has no trailer, so it counts as damaged rather than as a file of
    // another kind.
    testing::write_text(folder_ / "junk.pdf", "%PDF-1.7\nnothing else\n");
    // Downloads cut short: the end of the map's data and the cross-reference table at the end are
    // gone. A file written for the web keeps a table at its start, so it still opens.
    for (bool for_the_web : {false, true}) {
        PdfBuilder whole;
        whole.add_raw_image(64, 64, "/DeviceGray", std::string(64 * 64, '\x40'));
        // The page names the picture as object 3, which must be the number it got when it was
        // added just above; adding something before it would break the reference.
        whole.add_page("q 64 0 0 64 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 3 0 R >> >>");
        const auto path = folder_ / "whole.pdf";
        whole.save(path, [&](QPDFWriter& writer) { writer.setLinearization(for_the_web); });
        const std::string bytes = testing::read_text(path);
        // Cutting at three fifths loses the end of either file. Both passes write the same
        // whole.pdf, so the bytes are read before the next pass replaces it.
        testing::write_text(folder_ / (for_the_web ? "cut-web.pdf" : "cut.pdf"), bytes.substr(0, bytes.size() * 3 / 5));
    }
    // Ends where the detail begins; each damaged case appends its own cause to this shared advice.
    const std::string cut_short = "файл повреждён или загружен не полностью — скачайте его заново. Подробности: ";
    struct Case {
        std::filesystem::path path;
        std::string expected;
    };
    // The opening words tell the stages apart. All files but the last fail while being opened;
    // cut-web.pdf opens, and the damage is met only when its picture is read, so its message
    // speaks of reading the map.
    const std::vector<Case> cases = {
        {folder_ / "missing.pdf",
         "Не удалось открыть PDF: " + testing::caused_failure_text(testing::CausedFailure::missing_file)},
        {folder_, "Не удалось открыть PDF: " + testing::caused_failure_text(testing::CausedFailure::folder_in_the_way)},
        {folder_ / "photo.pdf",
         "Не удалось открыть PDF: это не PDF, а файл другого вида с расширением .pdf — выберите PDF карты. "
         "Подробности: Invalid file header"},
        {folder_ / "empty.pdf", "Не удалось открыть PDF: " + cut_short + "the file is empty"},
        {folder_ / "junk.pdf", "Не удалось открыть PDF: " + cut_short + "Invalid file trailer"},
        {folder_ / "cut.pdf", "Не удалось открыть PDF: " + cut_short + "Invalid file trailer"},
        {folder_ / "cut-web.pdf", "Не удалось прочитать карту из PDF: " + cut_short + "file is damaged"},
    };
    for (const auto& c : cases) {
        auto raster = extract_map_image(c.path.string());
        ASSERT_FALSE(raster) << c.path;
        EXPECT_EQ(raster.error(), c.expected) << c.path;
    }
}

// The stream holds only text and line drawing, which are not turned into a map.
TEST_F(Extraction, APdfWithoutPicturesGivesTheNotFoundText) {
    PdfBuilder pdf;
    pdf.add_stream("<< >>", "BT /F1 12 Tf 72 712 Td (Zoning legend) Tj ET 0 0 m 100 100 l S");
    auto raster = extract_map_image(save(pdf));
    ASSERT_FALSE(raster);
    EXPECT_EQ(raster.error(), not_found);
    // Counts bytes of UTF-8, in which a Cyrillic letter takes two, not characters. Any edit to the
    // text has to update this number.
    EXPECT_EQ(raster.error().size(), 342u);
}

// The owner password is set in both passes, so it alone must not stop a file from opening; only
// the user password differs.
TEST_F(Extraction, EncryptedFilesOpenOnlyWithAnEmptyUserPassword) {
    for (const char* user_password : {"", "secret"}) {
        PdfBuilder pdf;
        pdf.add_raw_image(2, 1, "/DeviceGray", "AB");
        auto path = folder_ / "locked.pdf";
        pdf.save(path, [&](QPDFWriter& writer) {
            // Encryption has to be set on the writer before the file is written, hence the
            // callback passed to save.
            writer.setR6EncryptionParameters(user_password, "owner", true, true, true, true, true, true,
                                             qpdf_r3p_full, true);
        });
        auto raster = extract_map_image(path.string());
        if (*user_password == '\0') {
            ASSERT_TRUE(raster) << raster.error();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(raster->samples.data()), 2), "AB");
        } else {
            ASSERT_FALSE(raster);
            EXPECT_EQ(raster.error(),
                      "Не удалось открыть PDF: PDF защищён паролем — откройте его в программе для PDF, сохраните "
                      "копию без пароля и добавьте её. Подробности: invalid password");
        }
    }
}

// The Lab picture (81 pixels) and the cut JPEG (4096) are both larger than the winner's 16, so the
// winner shows that skipped pictures do not compete. Skipped pictures stay in the list with their
// reason.
TEST_F(Extraction, InspectReportsEveryImageAndTheWinner) {
    PdfBuilder pdf;
    int mask = pdf.add_raw_image(4, 4, "/DeviceGray", std::string(16, 'm'));
    int map = pdf.add_raw_image(4, 4, "/DeviceRGB", std::string(48, 'r'), "/SMask " + std::to_string(mask) + " 0 R");
    std::string jpeg = make_jpeg(3, 2, JpegKind::grey, {9});
    int small = pdf.add_jpeg_image(jpeg);
    std::string noisy = make_jpeg(64, 64, JpegKind::rgb, {1, 2, 3}, false, true);
    int cut = pdf.add_jpeg_image(noisy.substr(0, noisy.size() / 2));
    // 9 × 9 × 3 = 243 bytes is exactly what three components need, so the colour space is the only
    // reason left to skip it.
    int lab = pdf.add_raw_image(9, 9, "[/Lab << /WhitePoint [0.95 1 1.09] >>]", std::string(243, 'c'));
    auto report = inspect_pdf_images(save(pdf));
    ASSERT_TRUE(report) << report.error();
    const Json& images = (*report)["images"];
    ASSERT_EQ(images.size(), 5u) << report->dump();
    EXPECT_EQ(images[0]["object"], mask);
    EXPECT_EQ(images[0]["skipped"], "mask of another image");
    // Compared as a whole, so an extra entry such as "skipped" would fail too.
    EXPECT_EQ(images[1], Json::parse(R"({"object":)" + std::to_string(map) +
                                     R"(,"generation":0,"filters":[],"colour_space":"DeviceRGB","bits":8,)"
                                     R"("width":4,"height":4,"form":"rgb"})"));
    // The JPEG's dictionary gives no colour space or depth, so both are null, while the size and
    // form come from the JPEG's header.
    EXPECT_EQ(images[2], Json::parse(R"({"object":)" + std::to_string(small) +
                                     R"(,"generation":0,"filters":["DCTDecode"],"colour_space":null,"bits":null,)"
                                     R"("width":3,"height":2,"form":"grey"})"));
    EXPECT_EQ(images[3]["object"], cut);
    // The header survived the cut, so the width is still known although the picture is skipped.
    EXPECT_EQ(images[3]["width"], 64);
    EXPECT_TRUE(images[3].contains("skipped"));
    EXPECT_EQ(images[4]["object"], lab);
    EXPECT_EQ(images[4]["skipped"], "colour space Lab");
    EXPECT_EQ((*report)["winner"],
              Json::parse(R"({"object":)" + std::to_string(map) + R"(,"generation":0,"width":4,"height":4,"form":"rgb"})"));
}

// Keeps only the size of the picture streamed into it.
class DiscardingSink final : public RowSink {
public:
    // Allocates a single row whatever the picture's height. Must run before room(), which hands
    // out that row; if another picture is begun, it replaces the row and the width.
    Status begin(const PictureShape& shape) override {
        auto picture = MapRaster::allocate(shape.width, 1, shape.form);
        if (!picture) return fail("no memory");
        row_ = std::move(*picture);
        width_ = shape.width;
        return {};
    }
    // Offers the same row each time, so every new row overwrites the last and nothing of the
    // picture is kept.
    Room room() override { return Room{row_.samples.data(), 1}; }
    Status commit(std::uint32_t) override { return {}; }
    std::uint32_t width() const { return width_; }

private:
    MapRaster row_;
    // Stays 0 until a picture is begun.
    std::uint32_t width_ = 0;
};

// The count returned by stream_map_image includes the winner, so a lone picture gives 1. Only
// pictures that can be decoded count, and the quarter is taken from the winner's area, not from
// that of a larger broken picture.
TEST_F(Extraction, CountsThePicturesOfAtLeastAQuarterOfTheWinnersArea) {
    struct Picture {
        std::uint32_t width, height;
        bool broken = false;      // stored data too short to give the picture
        bool inflates_short = false;  // Flate data that gives too little
    };
    // For a winner of 200 × 200 = 40000 pixels the limit is 10000: 100 × 100 just counts, and 99 ×
    // 100 = 9900 does not. Measured from the broken 400 × 400 picture the limit would be 40000,
    // and the 100 × 100 one would be lost from the expected count of 2.
    const struct {
        const char* name;
        std::vector<Picture> pictures;
        std::uint32_t large;
        std::uint32_t winner_width;
    } cases[] = {
        {"one picture", {{120, 80}}, 1, 120},
        {"three strips", {{300, 40}, {300, 40}, {300, 40}}, 3, 300},
        {"sheets of unequal size", {{200, 200}, {150, 150}, {100, 100}}, 3, 200},
        {"one big and small logos", {{400, 300}, {40, 30}, {60, 20}}, 1, 400},
        {"a second just below a quarter", {{200, 200}, {99, 100}}, 1, 200},
        {"a second of exactly a quarter", {{200, 200}, {100, 100}}, 2, 200},
        {"the winner after a larger broken one", {{400, 400, true}, {200, 200}, {100, 100}}, 2, 200},
        // Not tried, and still not counted when they do not decode.
        {"a broken one after the winner", {{200, 200}, {200, 200, true}}, 1, 200},
        {"one that inflates short after the winner", {{200, 200}, {200, 200, false, true}}, 1, 200},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        for (const auto& picture : c.pictures) {
            const bool cut = picture.broken || picture.inflates_short;
            // Grey needs one byte per pixel, so a cut 200 × 200 picture gets 5000 of its 40000
            // bytes, either directly or after inflating.
            const std::string samples(std::size_t{picture.width} * picture.height / (cut ? 8 : 1), '\x50');
            if (picture.inflates_short) {
                pdf.add_raw_image(picture.width, picture.height, "/DeviceGray", testing::deflate(samples),
                                  "/Filter /FlateDecode");
            } else {
                pdf.add_raw_image(picture.width, picture.height, "/DeviceGray", samples);
            }
        }
        const auto path = save(pdf, "pictures.pdf");
        DiscardingSink sink;
        auto large = stream_map_image(path, sink);
        ASSERT_TRUE(large) << c.name << ": " << large.error();
        EXPECT_EQ(*large, c.large) << c.name;
        EXPECT_EQ(sink.width(), c.winner_width) << c.name;

        // inspect lists the same pictures, the winner first and marked.
        auto report = inspect_pdf_images(path);
        ASSERT_TRUE(report) << c.name;
        const Json& listed = (*report)["large_pictures"];
        ASSERT_EQ(listed.size(), c.large) << c.name << ": " << listed.dump();
        EXPECT_EQ(listed[0]["width"], c.winner_width) << c.name;
        EXPECT_EQ(listed[0]["object"], (*report)["winner"]["object"]) << c.name;
        // Each entry has to carry the mark, true for the first and false for the others; a missing
        // mark would fail as well.
        for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i]["winner"], i == 0) << c.name;
    }
}

}  // namespace
}  // namespace plexora
