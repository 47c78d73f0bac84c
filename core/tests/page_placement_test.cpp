// Where pictures land on a page, what is painted over them, and how the map
// is taken from that: as stored, stitched from pieces, or rendered. Expected
// places are worked out by hand from the content streams written here.
#include <gtest/gtest.h>

#include <memory>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conversion/conversion_job.hpp"
#include "pdf/map_plan.hpp"
#include "pdf/page_placement.hpp"
#include "pdf/pdf_extract.hpp"
#include "pdf/page_render.hpp"
#include "pdf/pdf_images.hpp"
#include "pdf/stitched_map.hpp"
#include "pdf_fixtures.hpp"
#include "recording_sink.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::JpegKind;
using testing::make_jpeg;
using testing::PdfBuilder;

// Keeps every row of the picture it is given.
class PictureSink final : public RowSink {
public:
    // Starting again clears the rows and the position, so a source that begins twice leaves only
    // its second picture. The counter is what reveals it.
    Status begin(const PictureShape& shape) override {
        shape_ = shape;
        samples_.assign(shape.row_bytes() * shape.height, 0);
        rows_ = 0;
        ++begins_;
        return {};
    }
    // Offers all the rows still missing, starting at the first one not yet committed. After 30 of
    // 80 rows it points at row 30 with room for 50; once the picture is full the room is 0.
    Room room() override { return Room{samples_.data() + rows_ * shape_.row_bytes(), shape_.height - rows_}; }
    // Rows count only once they are committed, so the writer may fill fewer than it was offered.
    Status commit(std::uint32_t count) override {
        rows_ += count;
        return {};
    }

    PictureShape shape_;
    std::vector<std::uint8_t> samples_;
    std::uint32_t rows_ = 0;
    int begins_ = 0;
};

// Builds a resource dictionary from names and object numbers: {"Im0", 5} becomes "/Im0 5 0 R"
// under /XObject. The font /F1 is added each time, so any content may draw text without further
// setup.
std::string xobjects(const std::vector<std::pair<std::string, int>>& named) {
    std::string dict = "<< /XObject << ";
    for (const auto& [name, object] : named) dict += "/" + name + " " + std::to_string(object) + " 0 R ";
    return dict + ">> /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
}

class PagePlacementTest : public testing::PdfFolderTest {
protected:
    // Places the first page only. The checks here are EXPECT and not ASSERT, because ASSERT
    // returns without a value and cannot be used in a function that has one to give.
    PagePlacement placement(PdfBuilder& pdf, PlacementLimits limits = {}) {
        auto set = PdfImageSet::open(save(pdf));
        EXPECT_TRUE(set) << set.error();
        auto page = place_page(set->document(), 0, limits);
        EXPECT_TRUE(page) << page.error();
        return *page;
    }
    // Saves and opens the document again on its own, so it can be called beside a test's own copy
    // of the same PDF.
    MapPlan plan(PdfBuilder& pdf) {
        auto set = PdfImageSet::open(save(pdf));
        EXPECT_TRUE(set) << set.error();
        return plan_map(*set);
    }
};

// The edges come out of multiplied matrices, so they are compared with a small tolerance and not
// for equality.
void expect_box(const PageBox& box, PageBox expected, const std::string& label) {
    EXPECT_NEAR(box.left, expected.left, 1e-6) << label;
    EXPECT_NEAR(box.bottom, expected.bottom, 1e-6) << label;
    EXPECT_NEAR(box.right, expected.right, 1e-6) << label;
    EXPECT_NEAR(box.top, expected.top, 1e-6) << label;
}

TEST_F(PagePlacementTest, PicturesLandWhereTheContentPutsThem) {
    // `extent` is the box round the whole picture as placed, and `visible` is what clipping leaves
    // of it. `turned` is empty when the placement is no quarter turn, as with the skewed picture.
    struct Case {
        std::string label;
        std::string content;
        PageBox extent;
        PageBox visible;
        std::optional<int> turned;
        bool mirrored = false;
        bool inline_image = false;
    };
    // A picture fills the unit square, and the matrix a b c d e f takes (x, y) to (ax + cy + e, bx
    // + dy + f). For the 90 degree case that is x = 300 - 100y and y = 60 + 200x, so the box runs
    // from (200, 60) to (300, 260). One negative scale mirrors the picture, while two of them turn
    // it by 180 degrees.
    const std::vector<Case> cases = {
        {"upright", "q 200 0 0 100 50 60 cm /Im0 Do Q", {50, 60, 250, 160}, {50, 60, 250, 160}, 0},
        {"turned by 90 degrees", "q 0 200 -100 0 300 60 cm /Im0 Do Q", {200, 60, 300, 260}, {200, 60, 300, 260}, 90},
        {"upside down", "q -200 0 0 -100 250 160 cm /Im0 Do Q", {50, 60, 250, 160}, {50, 60, 250, 160}, 180},
        {"mirrored", "q 200 0 0 -100 50 160 cm /Im0 Do Q", {50, 60, 250, 160}, {50, 60, 250, 160}, 0, true},
        {"skewed", "q 200 50 0 100 0 0 cm /Im0 Do Q", {0, 0, 200, 150}, {0, 0, 200, 150}, std::nullopt},
        {"nested states", "q 2 0 0 2 0 0 cm q 100 0 0 50 10 10 cm /Im0 Do Q Q", {20, 20, 220, 120}, {20, 20, 220, 120}, 0},
        {"a form in a form", "q /Fo1 Do Q", {100, 100, 200, 150}, {100, 100, 200, 150}, 0},
        {"a form's box clips", "q /Fo3 Do Q", {0, 0, 100, 100}, {0, 0, 50, 50}, 0},
        {"a clipping path", "q 0 0 100 100 re W n 200 0 0 200 0 0 cm /Im0 Do Q", {0, 0, 200, 200}, {0, 0, 100, 100}, 0},
        {"the page's box clips", "q 1000 0 0 100 0 0 cm /Im0 Do Q", {0, 0, 1000, 100}, {0, 0, 612, 100}, 0},
        {"an inline image", "q 30 0 0 40 5 5 cm BI /W 3 /H 4 /CS /G /BPC 8 ID aaaaaaaaaaaa EI Q", {5, 5, 35, 45},
         {5, 5, 35, 45}, 0, false, true},
    };
    for (const Case& c : cases) {
        // Every case gets the same image and the same three forms; only the page's content decides
        // which of them is drawn.
        PdfBuilder pdf;
        const int image = pdf.add_raw_image(20, 10, "/DeviceGray", std::string(200, '\x80'));
        // The form's /Matrix applies on top of the matrix in its content: 50 by 25 is doubled to
        // 100 by 50.
        const int inner = pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Matrix [2 0 0 2 0 0] "
                                         "/Resources " + xobjects({{"Im0", image}}) + " >>",
                                         "50 0 0 25 0 0 cm /Im0 Do");
        // Moves the inner form by (100, 100), so the nested picture ends up in the box from (100,
        // 100) to (200, 150). Both matrices have to be applied, the inner one first.
        const int outer = pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] /Matrix [1 0 0 1 100 100] "
                                         "/Resources " + xobjects({{"Fo2", inner}}) + " >>",
                                         "/Fo2 Do");
        // The picture is 100 by 100, but the form's /BBox is 50 by 50. The extent keeps the full
        // size and only the visible box is cut.
        const int boxed = pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Resources " +
                                             xobjects({{"Im0", image}}) + " >>",
                                         "100 0 0 100 0 0 cm /Im0 Do");
        pdf.add_page(c.content, xobjects({{"Im0", image}, {"Fo1", outer}, {"Fo3", boxed}}));
        const PagePlacement page = placement(pdf);
        // Objects that the content does not draw must not be counted, and a picture reached
        // through two forms counts once.
        ASSERT_EQ(page.pictures.size(), 1u) << c.label;
        const PlacedPicture& picture = page.pictures.front();
        expect_box(picture.extent, c.extent, c.label);
        expect_box(picture.visible, c.visible, c.label);
        EXPECT_EQ(picture.turned, c.turned) << c.label;
        EXPECT_EQ(picture.mirrored, c.mirrored) << c.label;
        EXPECT_EQ(picture.inline_image, c.inline_image) << c.label;
        // The inline image is 3 samples wide by its own header; the shared image object is 20
        // wide.
        EXPECT_EQ(picture.width, c.inline_image ? 3u : 20u) << c.label;
        EXPECT_TRUE(page.complete) << c.label;
    }
}

TEST_F(PagePlacementTest, WhatIsPaintedOverAPictureIsTold) {
    // The picture spans 0 to 600 across and 0 to 400 up, so text at height 100 lies on it and text
    // at height 500 lies above it.
    const std::string picture = "q 600 0 0 400 0 0 cm /Im0 Do Q ";
    struct Case {
        std::string label;
        std::string content;
        bool painted_over;
    };
    // What counts is order, place and whether paint is laid down. The same blue zone counts after
    // the picture and not before it, and invisible text (3 Tr) lays down nothing. A line stroked
    // along the picture's edge does not count. A white fill does, since it hides what is below it.
    const std::vector<Case> cases = {
        {"nothing else", picture, false},
        {"a label over it", picture + "BT /F1 12 Tf 100 100 Td (Zone) Tj ET", true},
        {"a label beside it", picture + "BT /F1 12 Tf 100 500 Td (Zone) Tj ET", false},
        {"the invisible text of a scan", picture + "BT 3 Tr /F1 12 Tf 100 100 Td (Zone) Tj ET", false},
        {"a frame stroked round it", picture + "0 0 600 400 re S", false},
        {"a zone filled over it", picture + "0 0 1 rg 100 100 50 50 re f", true},
        {"a white patch over it", picture + "1 g 100 100 50 50 re f", true},
        {"a zone drawn under it", "0 0 1 rg 100 100 50 50 re f " + picture, false},
        {"a shading over it", picture + "/Sh0 sh", true},
        {"another picture over it", picture + "q 50 0 0 50 100 100 cm /Im0 Do Q", true},
        {"a drawn form over it", picture + "/Fo0 Do", true},
    };
    for (const Case& c : cases) {
        PdfBuilder pdf;
        const int image = pdf.add_raw_image(20, 10, "/DeviceGray", std::string(200, '\x80'));
        const int form = pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] >>", "200 200 10 10 re f");
        pdf.add_page(c.content, xobjects({{"Im0", image}, {"Fo0", form}}));
        const PagePlacement page = placement(pdf);
        ASSERT_FALSE(page.pictures.empty()) << c.label;
        // Looks at the first picture drawn. Where a second one is drawn over it, the page lists
        // both, and the lower one carries the mark.
        EXPECT_EQ(page.pictures.front().painted_over, c.painted_over) << c.label;
    }
}

TEST_F(PagePlacementTest, BadContentEndsInAnAnswer) {
    // A picture, a form that draws itself and forms each drawing the next
    // deeper than the limit, on a page of `media_box` that draws `content`.
    auto make = [](const std::string& content, const std::string& media_box) {
        // One document holds all the awkward forms, and each case picks one by its content, so the
        // unused ones must do no harm.
        auto pdf = std::make_unique<PdfBuilder>();
        const int image = pdf->add_raw_image(20, 10, "/DeviceGray", std::string(200, '\x80'));
        // The form needs its own object number in its resources, and that number is known only
        // after it has been added. The resources are therefore put in afterwards.
        const int self = pdf->add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>", "0 0 10 10 re f /Me Do");
        pdf->replace_key(self, "/Resources", xobjects({{"Me", self}}));
        int deepest = pdf->add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>", "0 0 10 10 re f");
        // Each round wraps the previous form in a new one, so the last holds a chain of 40 forms
        // above the innermost, which alone paints something.
        for (int level = 0; level < 40; ++level) {
            deepest = pdf->add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " +
                                          xobjects({{"Next", deepest}}) + " >>",
                                      "/Next Do");
        }
        // A form whose content inflates to a gigabyte.
        const int bomb = pdf->add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Filter [/FlateDecode /FlateDecode] >>",
                                         testing::nested_flate_zeros(std::size_t{1} << 20, 1024, 2));
        pdf->add_page(content, xobjects({{"Im0", image}, {"Self", self}, {"Deep", deepest}, {"Bomb", bomb}}), media_box);
        return pdf;
    };
    // 1 followed by 300 zeros still fits a double, but the product of two such scales would be
    // 1e600, beyond its largest value of about 1.8e308. That is why the case applies the matrix
    // twice.
    const std::string huge = "1" + std::string(300, '0') + ".0";
    std::string million;
    // Each line holds three operators (m, l and S), so 333,334 lines make 1,000,002.
    for (int i = 0; i < 333'334; ++i) million += "0 0 m 1 1 l S\n";
    // The defaults describe an ordinary page that was read to its end, so each case spells out
    // where it differs. An empty note means that notes are not checked.
    struct Case {
        std::string label;
        std::string content;
        std::string media_box = "[0 0 612 792]";
        std::size_t pictures = 0;
        bool painted = true;
        bool complete = true;
        std::string note;
    };
    // A form that is not followed still counts as drawing, because a page wrongly taken for blank
    // would lose its map. A placement that yields no area paints nothing instead. Only the
    // gigabyte stream leaves the page incomplete; the others are read to the end, even the one
    // with stray operators.
    const std::vector<Case> cases = {
        {"a form that draws itself", "/Self Do", "[0 0 612 792]", 0, true, true, "a form that draws itself was drawn once"},
        {"forms nested too deep", "/Deep Do", "[0 0 612 792]", 0, true, true,
         "forms nested deeper than are followed count as drawing"},
        {"a degenerate matrix", "q 0 0 0 0 0 0 cm /Im0 Do Q", "[0 0 612 792]", 0, false, true,
         "a picture placed with a degenerate matrix draws nothing"},
        {"a huge matrix", "q " + huge + " 0 0 " + huge + " 0 0 cm " + huge + " 0 0 " + huge + " 0 0 cm /Im0 Do Q",
         "[0 0 612 792]", 0, false, true, "a picture placed with a matrix out of range was passed over"},
        {"a page of 0 by 0", "q 100 0 0 100 0 0 cm /Im0 Do Q", "[0 0 0 0]", 0, false, true, "the page's box is empty"},
        {"a page of 200 by 200 inches", "q 14400 0 0 14400 0 0 cm /Im0 Do Q", "[0 0 14400 14400]", 1, true, true, ""},
        {"unbalanced states and stray operands", "Q Q Q 1 2 3 foo q q /Im0 Do 5 6 (x) Tj", "[0 0 612 792]", 1, true, true, ""},
        {"a form whose content inflates to a gigabyte", "/Bomb Do", "[0 0 612 792]", 0, true, false,
         "a content stream is longer than is read"},
        {"a million operators", million, "[0 0 612 792]", 0, true, true, ""},
    };
    for (const Case& c : cases) {
        auto pdf = make(c.content, c.media_box);
        const PagePlacement page = placement(*pdf);
        EXPECT_EQ(page.pictures.size(), c.pictures) << c.label;
        // `painted` is empty when nothing on the page leaves a mark, which is a different matter
        // from having no pictures.
        EXPECT_EQ(page.painted.has_value(), c.painted) << c.label;
        EXPECT_EQ(page.complete, c.complete) << c.label;
        if (!c.note.empty()) {
            EXPECT_NE(std::ranges::find(page.notes, c.note), page.notes.end()) << c.label;
        }
    }
    // A limit on operators ends the reading early, and the page says so.
    const PagePlacement page = placement(*make(million, "[0 0 612 792]"), PlacementLimits{.operators = 1000});
    EXPECT_FALSE(page.complete);
    // The operator that goes over the limit is counted before the reading stops, hence 1001 and
    // not 1000.
    EXPECT_EQ(page.operators, 1001u);

    // Forms each drawing the next twice: read 2^depth times, up to a limit.
    PdfBuilder doubling;
    int form = doubling.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>", "0 0 10 10 re f");
    // Each of the 14 rounds draws the previous form twice, so the innermost would be drawn 2^14 =
    // 16,384 times. Neither the nesting limit nor the check for forms drawing themselves ends this
    // soon; the limit of 1000 forms does.
    for (int level = 0; level < 14; ++level) {
        form = doubling.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " +
                                       xobjects({{"Next", form}}) + " >>",
                                   "/Next Do /Next Do");
    }
    doubling.add_page("/Top Do", xobjects({{"Top", form}}));
    const PagePlacement doubled = placement(doubling, PlacementLimits{.forms = 1000});
    EXPECT_FALSE(doubled.complete);
    EXPECT_NE(std::ranges::find(doubled.notes, "the page draws more forms than are read"), doubled.notes.end());
}


// The pattern a map cut into pieces is made of.
std::uint8_t pattern(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x * 7 + y * 13) % 251); }

// `y` counts down from the top, as in the finished map. A flat value of 0 means the pattern, so a
// piece cannot be made plain black.
struct Piece {
    std::uint32_t x, y, width, height;  // in map pixels = page points
    bool rgb = false;
    std::uint8_t flat = 0;  // 0: the pattern; else one grey value
};

// Pieces cut from the pattern, each placed at its own spot (1 pixel per
// point on a page `height` points high), drawn in the order given.
void add_pieces(PdfBuilder& pdf, const std::vector<Piece>& pieces, std::uint32_t page_width, std::uint32_t page_height,
                const std::string& after = "") {
    std::vector<std::pair<std::string, int>> named;
    std::string content;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        std::string samples;
        for (std::uint32_t y = 0; y < p.height; ++y) {
            for (std::uint32_t x = 0; x < p.width; ++x) {
                // The pattern is read at map coordinates and not at those of the piece. A piece
                // put one column off differs by 7 and one row off by 13 (modulo 251), so a shift
                // by a single pixel shows up.
                const auto v = p.flat ? p.flat : static_cast<char>(pattern(p.x + x, p.y + y));
                // A colour piece repeats the grey value three times, so it can be compared with
                // the same pattern as a grey one.
                samples.append(p.rgb ? 3 : 1, static_cast<char>(v));
            }
        }
        const int image = pdf.add_raw_image(p.width, p.height, p.rgb ? "/DeviceRGB" : "/DeviceGray", samples);
        named.emplace_back("Im" + std::to_string(i), image);
        // PDF heights grow upwards from the bottom of the page, while a piece gives its distance
        // from the top. A strip 30 high at y = 30 on a page of 80 is placed at 80 - 30 - 30 = 20.
        content += "q " + std::to_string(p.width) + " 0 0 " + std::to_string(p.height) + " " + std::to_string(p.x) + " " +
                   std::to_string(page_height - p.y - p.height) + " cm /Im" + std::to_string(i) + " Do Q\n";
    }
    pdf.add_page(content + after, xobjects(named),
                 "[0 0 " + std::to_string(page_width) + " " + std::to_string(page_height) + "]");
}

// Lists the pieces row by row from the top left. With 4 by 4 pieces of 25 by 20, the one in row 1
// and column 2 starts at (50, 20), and together they cover 100 by 80.
std::vector<Piece> grid(std::uint32_t columns, std::uint32_t rows, std::uint32_t width, std::uint32_t height) {
    std::vector<Piece> pieces;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) pieces.push_back({c * width, r * height, width, height});
    }
    return pieces;
}

TEST_F(PagePlacementTest, TheMapIsTakenAsStoredStitchedOrRendered) {
    // `shape` is compared only for a stitched map and `dpi` only for a rendered one, so the other
    // cases leave them at their defaults.
    struct Case {
        std::string label;
        std::function<void(PdfBuilder&)> make;
        MapSource source;
        std::string reason;  // a part of the reason
        PictureShape shape{};  // stitch
        double dpi = 0;      // render
    };
    const std::string one = "q 100 0 0 80 0 0 cm /Im0 Do Q ";
    // The returned function keeps copies of both strings, because it is called long after this
    // call has ended.
    auto picture_page = [](std::string content, std::string media_box = "[0 0 100 80]") {
        return [content, media_box](PdfBuilder& pdf) {
            const int image = pdf.add_raw_image(100, 80, "/DeviceGray", std::string(8000, '\x80'));
            pdf.add_page(content, xobjects({{"Im0", image}}), media_box);
        };
    };
    // Twenty bars, 4 points wide and 5 apart, so the last ends at 99 and all of them fit a page
    // 100 wide.
    std::string zones;
    for (int i = 0; i < 20; ++i) zones += "0.8 0.2 0.2 rg " + std::to_string(i * 5) + " 10 4 60 re f ";
    // Reversed, so the bottom right tile is drawn first. The grid has to be found from the places
    // of the tiles and not from their order.
    std::vector<Piece> shuffled = grid(4, 4, 25, 20);
    std::reverse(shuffled.begin(), shuffled.end());
    // For a rendered map the picture's own density guides the resolution: 100 pixels over 24
    // points give 100 / 24 × 72 = 300 dpi. The turned picture has just 72 dpi and the one with a
    // legend 120, yet both are rendered at 150. Drawn maps get 400. On a page 200 inches wide that
    // would be 80,000 pixels, so it falls to 327.675, which gives 65,535.
    const std::vector<Case> cases = {
        {"one picture covering the page", picture_page(one), MapSource::extract, "one picture covers 100.0%"},
        {"one picture in a frame", picture_page("q 90 0 0 72 5 4 cm /Im0 Do Q 1 w 5 4 90 72 re S"), MapSource::extract,
         "with nothing over it"},
        {"a 4 x 4 grid of tiles", [&](PdfBuilder& pdf) { add_pieces(pdf, shuffled, 100, 80); }, MapSource::stitch,
         "16 pictures on one grid", {100, 80, PixelForm::grey}},
        {"three strips", [](PdfBuilder& pdf) { add_pieces(pdf, {{0, 0, 100, 30}, {0, 30, 100, 30}, {0, 60, 100, 20}}, 100, 80); },
         MapSource::stitch, "3 pictures", {100, 80, PixelForm::grey}},
        {"three strips side by side, one in colour",
         [](PdfBuilder& pdf) { add_pieces(pdf, {{0, 0, 30, 80}, {30, 0, 30, 80, true}, {60, 0, 40, 80}}, 100, 80); },
         MapSource::stitch, "3 pictures", {100, 80, PixelForm::rgb}},
        {"a picture turned by 90 degrees", picture_page("q 0 100 -80 0 80 0 cm /Im0 Do Q", "[0 0 80 100]"),
         MapSource::render, "turned by 90 degrees", {}, 150},
        {"labels over the picture", picture_page("q 24 0 0 19.2 0 0 cm /Im0 Do Q BT /F1 2 Tf 5 5 Td (A) Tj ET", "[0 0 24 19.2]"),
         MapSource::render, "something is drawn over the picture", {}, 300},
        {"a raster base with zones over it", picture_page("q 24 0 0 19.2 0 0 cm /Im0 Do Q 0 0 1 RG 0.1 w 2 2 10 10 re S", "[0 0 24 19.2]"),
         MapSource::render, "something is drawn over the picture", {}, 300},
        {"a logo on a drawn map", picture_page("q 10 0 0 8 0 0 cm /Im0 Do Q " + zones), MapSource::render,
         "covers only", {}, 400},
        {"a picture with a legend beside it", picture_page("q 60 0 0 48 0 0 cm /Im0 Do Q 0 0 1 rg 70 0 30 80 re f"),
         MapSource::render, "covers only", {}, 150},
        {"a drawn map", [&](PdfBuilder& pdf) { pdf.add_page(zones + "BT /F1 6 Tf 10 70 Td (Zone) Tj ET"); },
         MapSource::render, "no picture", {}, 400},
        {"a drawn map 200 inches wide", [&](PdfBuilder& pdf) { pdf.add_page(zones, "<< >>", "[0 0 14400 14400]"); },
         MapSource::render, "no picture", {}, 327.675},
        {"a page that draws, but not its picture", picture_page(zones), MapSource::render, "not its largest picture", {}, 400},
        {"a page that draws nothing, its picture unused", picture_page("q Q"), MapSource::extract, "draws nothing"},
        {"pages that draw nothing", [](PdfBuilder& pdf) { pdf.add_page("1 g 0 0 612 792 re f"); }, MapSource::nothing,
         "draw nothing"},
        {"a picture no page uses", [](PdfBuilder& pdf) { pdf.add_raw_image(4, 4, "/DeviceGray", std::string(16, 'a')); },
         MapSource::extract, "no page uses"},
    };
    for (const Case& c : cases) {
        PdfBuilder pdf;
        c.make(pdf);
        // The last cases have no drawn map at all. A white fill on an empty page counts as drawing
        // nothing, unlike a white patch over a picture. A picture that no page draws is still
        // taken as stored.
        const MapPlan planned = plan(pdf);
        EXPECT_EQ(planned.source, c.source) << c.label << ": " << planned.reason;
        // Only a part of the reason is compared, which leaves the rest of the sentence free to
        // change.
        EXPECT_NE(planned.reason.find(c.reason), std::string::npos) << c.label << ": " << planned.reason;
        if (c.source == MapSource::stitch) {
            EXPECT_EQ(planned.shape, c.shape) << c.label;
        }
        if (c.source == MapSource::render) {
            EXPECT_NEAR(planned.dpi, c.dpi, 0.01) << c.label << ": " << planned.dpi_reason;
        }
    }
}

TEST_F(PagePlacementTest, StitchedPiecesGiveTheMapTheyWereCutFrom) {
    struct Case {
        std::string label;
        std::vector<Piece> pieces;
        PictureShape shape;
        // The expected sample at (x, y); colour maps repeat it three times.
        std::function<std::uint8_t(std::uint32_t, std::uint32_t)> expected;
    };
    std::vector<Piece> shuffled = grid(4, 4, 25, 20);
    std::reverse(shuffled.begin(), shuffled.end());
    // One colour tile makes the whole map RGB, so the fifteen grey tiles have to be widened to
    // three samples per pixel.
    shuffled[5].rgb = true;
    // The pattern never exceeds 250, so the 255 of bare paper cannot be mistaken for a sample of a
    // piece.
    const std::vector<Case> cases = {
        {"a 4 x 4 grid drawn in any order, one tile in colour", shuffled, {100, 80, PixelForm::rgb}, pattern},
        {"strips side by side", {{0, 0, 30, 80}, {30, 0, 30, 80}, {60, 0, 40, 80}}, {100, 80, PixelForm::grey}, pattern},
        {"a gap between pieces stays white", {{0, 0, 40, 20}, {50, 0, 40, 20}}, {90, 20, PixelForm::grey},
         [](std::uint32_t x, std::uint32_t y) -> std::uint8_t { return x >= 40 && x < 50 ? 255 : pattern(x, y); }},
        {"where pieces overlap the later one shows", {{0, 0, 40, 20, false, 10}, {30, 10, 40, 20, false, 20}},
         {70, 30, PixelForm::grey},
         [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
             // The point (35, 15) lies in both pieces and shows 20, since that piece is drawn
             // later. The point (5, 25) lies in neither and stays white.
             if (x >= 30 && y >= 10) return 20;
             return x < 40 && y < 20 ? 10 : 255;
         }},
    };
    for (const Case& c : cases) {
        PdfBuilder pdf;
        std::uint32_t width = 0, height = 0;
        // The page is made just large enough for the pieces. With the gap, the second piece ends
        // at 50 + 40 = 90, so the map is 90 wide.
        for (const Piece& p : c.pieces) width = std::max(width, p.x + p.width), height = std::max(height, p.y + p.height);
        add_pieces(pdf, c.pieces, width, height);
        const std::string path = save(pdf);
        auto file = open_pdf_file(path);
        ASSERT_TRUE(file) << file.error();
        PictureSink sink;
        auto streamed = stream_pdf_map(path, *file, sink);
        ASSERT_TRUE(streamed) << c.label << ": " << streamed.error() << " (" << plan(pdf).reason << ")";
        ASSERT_EQ(sink.shape_, c.shape) << c.label;
        // A sink with fewer rows would still hold a full buffer of zeros, so the count of rows is
        // checked before the samples.
        ASSERT_EQ(sink.rows_, c.shape.height) << c.label;
        const unsigned spp = samples_per_pixel(c.shape.form);
        // Differences are counted and reported once per case; a separate check for each sample
        // could print thousands of failures.
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < c.shape.height; ++y) {
            for (std::uint32_t x = 0; x < c.shape.width; ++x) {
                for (unsigned s = 0; s < spp; ++s) wrong += sink.samples_[(std::size_t{y} * c.shape.width + x) * spp + s] != c.expected(x, y);
            }
        }
        EXPECT_EQ(wrong, 0u) << c.label;
    }
}

TEST_F(PagePlacementTest, PiecesSideBySideAreGatheredAWindowOfRowsAtATime) {
    PdfBuilder pdf;
    // The middle piece starts 5 rows lower than its neighbours, so its first rows must come out
    // white, also where a window ends among them.
    add_pieces(pdf, {{0, 0, 30, 80}, {30, 5, 30, 75, true}, {60, 0, 40, 80}}, 100, 80);
    auto set = PdfImageSet::open(save(pdf));
    ASSERT_TRUE(set) << set.error();
    // Windows of 80 rows (all), 7, 1; a band needing more windows than allowed renders.
    for (const std::uint64_t window_rows : {80u, 7u, 1u}) {
        // A row takes 100 × 3 = 300 bytes, so the window holds exactly `window_rows` rows. With
        // one row per window the map needs 80 windows, which is just what is allowed.
        const MapPlan planned = plan_map(*set, {.stitch_window_bytes = window_rows * 300, .stitch_windows = 80});
        ASSERT_EQ(planned.source, MapSource::stitch) << planned.reason;
        PictureSink sink;
        auto streamed = stream_stitched_map(*set, planned, sink);
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(*streamed, std::nullopt) << window_rows;
        ASSERT_EQ(sink.shape_, (PictureShape{100, 80, PixelForm::rgb}));
        std::size_t wrong = 0;
        for (std::uint32_t y = 0; y < 80; ++y) {
            for (std::uint32_t x = 0; x < 100; ++x) {
                // White is expected only above the middle piece, in columns 30 to 59 of rows 0 to
                // 4. The result must be the same for every window size.
                const std::uint8_t expected = x >= 30 && x < 60 && y < 5 ? 255 : pattern(x, y);
                for (unsigned c = 0; c < 3; ++c) wrong += sink.samples_[(std::size_t{y} * 100 + x) * 3 + c] != expected;
            }
        }
        EXPECT_EQ(wrong, 0u) << window_rows;
    }
    // Windows of 7 rows need 12 to cover 80 rows, 11 full ones and one of 3. That is more than the
    // 8 allowed, so the plan falls back to rendering.
    const MapPlan too_tall = plan_map(*set, {.stitch_window_bytes = 7 * 300, .stitch_windows = 8});
    EXPECT_EQ(too_tall.source, MapSource::render);
}

// Two routes to the same picture are compared: reading the map image directly, and going through
// the page's placement. The picture fills the 72 by 48 page, so both must give the same rows.
TEST_F(PagePlacementTest, APictureCoveringItsPageGivesTheRowsItAlwaysGave) {
    PdfBuilder pdf;
    const int image = pdf.add_jpeg_image(make_jpeg(300, 200, JpegKind::rgb, {200, 120, 40}, false, true));
    pdf.add_raw_image(100, 100, "/DeviceGray", std::string(10000, 'a'));  // a second, smaller picture
    pdf.add_page("q 72 0 0 48 0 0 cm /Im0 Do Q", xobjects({{"Im0", image}}), "[0 0 72 48]");
    const std::string path = save(pdf);
    PictureSink today;
    auto counted_today = stream_map_image(path, today);
    ASSERT_TRUE(counted_today) << counted_today.error();
    auto file = open_pdf_file(path);
    ASSERT_TRUE(file);
    PictureSink placed;
    auto counted = stream_pdf_map(path, *file, placed);
    ASSERT_TRUE(counted) << counted.error();
    // The numbers returned by the two routes must agree too, although the file holds a second
    // picture that the page does not draw.
    EXPECT_EQ(*counted, *counted_today);
    EXPECT_EQ(placed.shape_, today.shape_);
    EXPECT_EQ(placed.samples_, today.samples_);
    // The picture goes to the sink in one pass, without an earlier attempt that was started and
    // dropped.
    EXPECT_EQ(placed.begins_, 1);
}


// Every tile file under a map folder, by its path within tiles/.
std::map<std::string, std::string> tiles_of(const std::filesystem::path& maps) {
    std::map<std::string, std::string> tiles;
    for (const auto& folder : std::filesystem::directory_iterator(maps)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path() / "tiles")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            // The key starts at "tiles" and leaves out the map folder's own name, so the tiles of
            // two separate conversions can be compared.
            tiles[std::filesystem::relative(entry.path(), folder.path()).string()] =
                std::string(std::istreambuf_iterator<char>(file), {});
        }
    }
    return tiles;
}

TEST_F(PagePlacementTest, AConvertedGridOfTilesIsTheMapStoredWhole) {
    PdfBuilder tiled;
    // Sixteen pieces of 300 by 200 make up 1200 by 800, cut from the same pattern as the single
    // picture below.
    add_pieces(tiled, grid(4, 4, 300, 200), 1200, 800);
    PdfBuilder whole;
    add_pieces(whole, {{0, 0, 1200, 800}}, 1200, 800);
    std::map<std::string, std::string> tiles[2];
    for (int i = 0; i < 2; ++i) {
        // The conversion is given no folder, so the home has to exist before it runs. Each round
        // gets a new one, and the tiles are read into memory before it goes away.
        testing::TempDataHome home;
        auto converted = run_conversion(AppHandle(std::make_shared<testing::RecordingSink>()), save(i == 0 ? tiled : whole, "map" + std::to_string(i) + ".pdf"));
        ASSERT_TRUE(converted) << converted.error();
        EXPECT_EQ(converted->meta.width, 1200u);
        EXPECT_EQ(converted->meta.height, 800u);
        // True for both documents: sixteen pieces of one map count as one picture.
        EXPECT_EQ(converted->large_pictures, 1u);
        tiles[i] = tiles_of(home.data_folder() / "maps");
    }
    // With tiles of 256, 1200 by 800 needs 5 × 4, 600 by 400 needs 3 × 2 and 300 by 200 needs 2 ×
    // 1. From 150 by 100 down to 1 by 1 there are nine more levels of one tile each: 20 + 6 + 2 +
    // 9 = 37.
    EXPECT_EQ(tiles[0].size(), 37u);  // 5 × 4 + 3 × 2 + 2 × 1 + 9 × 1
    // Compared as a plain condition, so that a failure does not print the bytes of every tile.
    EXPECT_TRUE(tiles[0] == tiles[1]);
}


TEST_F(PagePlacementTest, ADrawnPageAPageDrawnOverAndAStitchThatBreaksConvertAsRendered) {
    std::string zones;
    // Twelve bars, 5 points wide and 6 apart; the last ends at 71, within the page of 72.
    for (int i = 0; i < 12; ++i) zones += "0.2 0.6 0.3 rg " + std::to_string(i * 6) + " 4 5 28 re f ";
    const std::string noisy = make_jpeg(64, 64, JpegKind::rgb, {90, 160, 60}, false, true);
    struct Case {
        std::string label;
        std::function<void(PdfBuilder&)> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a drawn map", [&](PdfBuilder& pdf) { pdf.add_page(zones + "BT /F1 6 Tf 4 30 Td (Zone) Tj ET", xobjects({}), "[0 0 72 36]"); },
         "no picture"},
        {"labels over a picture",
         [](PdfBuilder& pdf) {
             const int image = pdf.add_raw_image(100, 80, "/DeviceGray", std::string(8000, '\x80'));
             pdf.add_page("q 24 0 0 19.2 0 0 cm /Im0 Do Q BT /F1 2 Tf 5 5 Td (A) Tj ET", xobjects({{"Im0", image}}),
                          "[0 0 24 19.2]");
         },
         "drawn over the picture"},
        {"a piece that breaks part-way",
         [&](PdfBuilder& pdf) {
             const int whole = pdf.add_jpeg_image(noisy);
             // Keeps the first six tenths of the bytes. The header survives, so the plan still
             // finds two pictures on one grid, and the damage shows only once the rows are read.
             const int broken = pdf.add_jpeg_image(noisy.substr(0, noisy.size() * 6 / 10));
             pdf.add_page("q 64 0 0 64 0 0 cm /A Do Q q 64 0 0 64 64 0 cm /B Do Q", xobjects({{"A", whole}, {"B", broken}}),
                          "[0 0 128 64]");
         },
         "2 pictures on one grid"},
    };
    for (const Case& c : cases) {
        PdfBuilder pdf;
        c.make(pdf);
        const std::string path = save(pdf, "drawn.pdf");
        const MapPlan planned = plan(pdf);
        EXPECT_NE(planned.reason.find(c.reason), std::string::npos) << c.label << ": " << planned.reason;
        // The broken piece is planned as a stitch, so the plan to fall back on is built here in
        // the way its name says, and its resolution gives the size to expect. The other two cases
        // are planned as rendered from the start.
        const MapPlan rendered = planned.source == MapSource::render ? planned : render_instead(planned, "broke");
        // Asks for the size of the rendered page without converting it, which gives the test a
        // figure that does not depend on run_conversion.
        auto shape = rendered_page_shape(path, {.page_index = 0, .dpi = rendered.dpi});
        ASSERT_TRUE(shape) << c.label << ": " << shape.error();
        testing::TempDataHome home;
        auto converted = run_conversion(AppHandle(std::make_shared<testing::RecordingSink>()), path);
        // A piece that breaks part-way must not fail the conversion; the map still has to come
        // out, at the rendered size.
        ASSERT_TRUE(converted) << c.label << ": " << converted.error();
        EXPECT_EQ(converted->meta.width, shape->width) << c.label;
        EXPECT_EQ(converted->meta.height, shape->height) << c.label;
    }
}

}  // namespace
}  // namespace plexora
