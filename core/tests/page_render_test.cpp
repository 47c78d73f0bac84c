// Pages drawn by the renderer helper: the same pixels as pdftoppm gives,
// bands that join without a seam, and every way the helper can fail (a sink
// that stops, a crash, a hang, a page too large) ending in a Russian text.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "pdf/page_render.hpp"
#include "platform/child_process.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::unique_temporary_folder;

struct PageOptions {
    std::string media_box = "[0 0 300 200]";
    std::string crop_box;  // none when empty
    int rotate = 0;
};

// A small drawn map: filled and stroked zones, a curve, hairlines, hatching
// under a clip and text in a standard font that the file does not embed.
std::string drawn_page_content() {
    return "0.95 0.85 0.5 rg 0.2 0.2 0.2 RG 0.6 w 20 20 m 140 30 l 150 120 l 30 110 l h B\n"
           "0.6 0.8 0.95 rg 150 30 m 280 20 l 270 150 l 160 120 l h B\n"
           "q 30 120 m 140 125 l 130 185 l 35 180 l h W n 0.1 0.5 0.1 RG 0.3 w\n"
           "0 100 m 100 200 l 10 100 m 110 200 l 20 100 m 120 200 l 30 100 m 130 200 l 40 100 m 140 200 l S Q\n"
           "0.8 0.1 0.1 RG 3 w 10 190 m 100 60 200 220 290 10 c S\n"
           "0 0 0 RG 0.1 w 0 100 m 300 101 l S\n"
           "BT /F1 14 Tf 0 0 0 rg 40 60 Td (Zone R-1 / Residential) Tj ET\n"
           "BT /F2 9 Tf 0.2 0.2 0.6 rg 170 80 Td (Industrial park 42) Tj ET\n";
}

void write_pdf(const std::filesystem::path& path, const std::string& content, const PageOptions& options,
               int pages = 1) {
    QPDF pdf;
    pdf.emptyPDF();
    for (int i = 0; i < pages; ++i) {
        auto page = QPDFObjectHandle::parse(
            "<< /Type /Page /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
            "/Encoding /WinAnsiEncoding >> /F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >> >> >> >>");
        page.replaceKey("/MediaBox", QPDFObjectHandle::parse(options.media_box));
        if (!options.crop_box.empty()) page.replaceKey("/CropBox", QPDFObjectHandle::parse(options.crop_box));
        if (options.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(options.rotate));
        page.replaceKey("/Contents", pdf.newStream(content));
        QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter writer(pdf, path.string().c_str());
    writer.write();
}

// Keeps every row; can stop the stream after some commits, as a cancelled
// build does.
class Collect final : public RowSink {
public:
    explicit Collect(int commits_allowed = -1) : commits_allowed_(commits_allowed) {}

    Status begin(const PictureShape& shape) override {
        ++begins;
        if (on_begin) on_begin();
        shape_ = shape;
        pixels.clear();
        buffer_.assign(shape.row_bytes() * 100, 0);
        return {};
    }
    Room room() override { return {buffer_.data(), 100}; }
    Status commit(std::uint32_t count) override {
        if (commits_allowed_ == 0) return fail("Конвертация отменена");
        if (commits_allowed_ > 0) --commits_allowed_;
        ++commits;
        pixels.insert(pixels.end(), buffer_.begin(), buffer_.begin() + count * shape_.row_bytes());
        return {};
    }
    const PictureShape& shape() const { return shape_; }

    std::function<void()> on_begin;
    int begins = 0;
    int commits = 0;
    std::vector<std::uint8_t> pixels;

private:
    int commits_allowed_;
    PictureShape shape_{};
    std::vector<std::uint8_t> buffer_;
};

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

#ifdef _WIN32
// poppler on Windows draws a font that a PDF names but does not embed with
// the system's own: Arial for Helvetica, Times New Roman for Times, Courier
// New for Courier (the test prefix holds Liberation's, made to their
// metrics, under their names). The host's pdftoppm is given the same.
constexpr const char* fonts_as_on_windows = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern"><test name="family"><string>Helvetica</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Liberation Sans</string></edit></match>
  <match target="pattern"><test name="family"><string>Times</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Liberation Serif</string></edit></match>
  <match target="pattern"><test name="family"><string>Courier</string></test>
    <edit name="family" mode="assign" binding="strong"><string>Liberation Mono</string></edit></match>
</fontconfig>
)";
#endif

// pdftoppm's drawing of the same page as a reader shows it (its crop box),
// read from its binary PPM. The page's file name is plain ASCII.
Picture pdftoppm(const std::filesystem::path& pdf, double dpi) {
    std::string command = "pdftoppm -cropbox -r " + std::to_string(dpi) + " -singlefile '" +
                          pdf.filename().string() + "' reference";
#ifdef _WIN32
    testing::write_text(pdf.parent_path() / "fonts.conf", fonts_as_on_windows);
    command = "FONTCONFIG_FILE=\"$PWD/fonts.conf\" " + command;
#endif
    EXPECT_EQ(testing::run_host_command(command, pdf.parent_path()), 0) << command;
    std::ifstream in(pdf.parent_path() / "reference.ppm", std::ios::binary);
    std::string magic;
    int max_value = 0;
    Picture picture;
    in >> magic >> picture.width >> picture.height >> max_value;
    in.get();
    EXPECT_EQ(magic, "P6");
    picture.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return picture;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

// A cap that gives bands of exactly `rows` rows for a page `width` wide.
std::uint64_t memory_for_band(std::uint32_t width, std::uint32_t rows) {
    return render_fixed_memory + render_band_bytes(width, rows);
}

bool no_child_left() {
#ifndef _WIN32
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
#else
    return true;
#endif
}

TEST(PageRender, DrawsThePageAsPdftoppmDoes) {
    struct Case {
        const char* name;
        PageOptions page;
        double dpi;
    };
    const Case cases[] = {
        {"plain page at 72 dpi", {}, 72},
        {"fractional dpi", {}, 97.3},
        {"turned by /Rotate and cut by a crop box", {.crop_box = "[10 15 290 190]", .rotate = 90}, 150},
        {"upside down, shifted media box", {.media_box = "[-50 -20 250 180]", .rotate = 180}, 200},
    };
    const auto folder = unique_temporary_folder("page-render");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdf = folder / "page.pdf";
        write_pdf(pdf, drawn_page_content(), c.page);
        Collect sink;
        ASSERT_TRUE(render_pdf_page(pdf.string(), {.page_index = 0, .dpi = c.dpi}, sink)) << c.name;
        const Picture reference = pdftoppm(pdf, c.dpi);
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.shape(), (PictureShape{reference.width, reference.height, PixelForm::rgb}));
        auto shape = rendered_page_shape(pdf.string(), {.page_index = 0, .dpi = c.dpi});
        ASSERT_TRUE(shape);
        EXPECT_EQ(*shape, sink.shape());
        EXPECT_GE(psnr(sink.pixels, reference.pixels), 35.0);
    }
    EXPECT_TRUE(no_child_left());
    std::filesystem::remove_all(folder);
}

// Cyrillic in Helvetica, which the file names but does not embed: the glyphs
// come from the system's fonts (URW's Nimbus Sans through fontconfig), as
// older Russian map exporters write it (glyph names in /Differences).
std::string cyrillic_page_content() {
    return "BT /F3 28 Tf 0 0 0 rg 20 90 Td <c7eeede020c62d3120e6e8ebe0ff> Tj ET\n";
}

void write_cyrillic_pdf(const std::filesystem::path& path) {
    std::string names;
    auto afii = [](unsigned code) {
        if (code <= 0x415) return 10017 + (code - 0x410);
        if (code <= 0x42F) return 10024 + (code - 0x416);
        if (code <= 0x435) return 10065 + (code - 0x430);
        return 10072 + (code - 0x436);
    };
    for (unsigned code = 0x410; code <= 0x44F; ++code) names += " /afii" + std::to_string(afii(code));
    std::string widths;
    for (int code = 32; code <= 255; ++code) widths += code == 32 ? "278 " : "640 ";
    QPDF pdf;
    pdf.emptyPDF();
    auto page = QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 300 200] /Resources << /Font << /F3 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica /FirstChar 32 /LastChar 255 /Widths [" + widths +
        "] /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [192" + names + "] >> >> >> >> >>");
    page.replaceKey("/Contents", pdf.newStream(cyrillic_page_content()));
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    QPDFWriter writer(pdf, path.string().c_str());
    writer.write();
}

TEST(PageRender, CyrillicInAFontTheFileDoesNotEmbedIsDrawn) {
    const auto folder = unique_temporary_folder("page-render-cyrillic");
    const auto pdf = folder / "page.pdf";
    write_cyrillic_pdf(pdf);
    Collect sink;
    ASSERT_TRUE(render_pdf_page(pdf.string(), {.page_index = 0, .dpi = 150}, sink));
    std::size_t ink = 0;
    for (std::size_t i = 0; i < sink.pixels.size(); i += 3) ink += sink.pixels[i] < 96;
    // "Зона Ж-1 жилая" at 28 pt and 150 dpi has some 3500 dark pixels; with
    // the Cyrillic glyphs missing only "-1" would be drawn, some 300.
    EXPECT_GT(ink, 2000u);
    EXPECT_GE(psnr(sink.pixels, pdftoppm(pdf, 150).pixels), 35.0);
    std::filesystem::remove_all(folder);
}

TEST(PageRender, BandsJoinWithoutSeams) {
    const auto folder = unique_temporary_folder("page-render-bands");
    const auto pdf = folder / "page.pdf";
    write_pdf(pdf, drawn_page_content(), {});
    const PageRenderRequest request{.page_index = 0, .dpi = 300};
    auto shape = rendered_page_shape(pdf.string(), request);
    ASSERT_TRUE(shape);
    Collect whole, banded;
    ASSERT_TRUE(render_pdf_page(pdf.string(), request, whole, {}, {.memory_bytes = memory_for_band(shape->width, 1024)}));
    // 17 rows: bands cut through the text, the curve and the hairline.
    ASSERT_TRUE(render_pdf_page(pdf.string(), request, banded, {}, {.memory_bytes = memory_for_band(shape->width, 17)}));
    ASSERT_EQ(whole.pixels.size(), banded.pixels.size());
    EXPECT_GE(psnr(whole.pixels, banded.pixels), 50.0);
    std::filesystem::remove_all(folder);
}

TEST(PageRender, ACancelStopsTheHelperAtOnce) {
    const auto folder = unique_temporary_folder("page-render-cancel");
    const auto pdf = folder / "page.pdf";
    write_pdf(pdf, drawn_page_content(), {});
    // A sink that fails its second commit, as a cancelled build does, and a
    // flag raised as the rows begin, which the render sees while the helper
    // still draws its first band.
    struct Case {
        const char* name;
        int commits_allowed;
        bool flag;
        int commits;
    };
    const Case cases[] = {{"sink fails", 1, false, 1}, {"flag raised", -1, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancelled{false};
        Collect sink(c.commits_allowed);
        if (c.flag) sink.on_begin = [&] { cancelled = true; };
        const auto started = std::chrono::steady_clock::now();
        auto rendered = render_pdf_page(pdf.string(), {.page_index = 0, .dpi = 1200}, sink, {},
                                        {.memory_bytes = memory_for_band(5000, 32), .cancelled = &cancelled});
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error(), "Конвертация отменена");
        EXPECT_EQ(sink.commits, c.commits);
        EXPECT_TRUE(no_child_left());
        // The whole page takes the helper minutes in bands of 32 rows.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    }
    std::filesystem::remove_all(folder);
}

TEST(PageRender, RefusesPagesItCannotDrawBeforeDrawing) {
    struct Case {
        const char* name;
        PageOptions page;
        PageRenderRequest request;
        std::uint64_t memory;
        const char* error_part;
    };
    const Case cases[] = {
        // poppler takes an all-zero box for a missing one (a letter page), as readers do.
        {"media box without width", {.media_box = "[0 0 0 500]"}, {0, 300}, 0, "пуста"},
        {"200 × 200 inches beyond the largest side", {.media_box = "[0 0 14400 14400]"}, {0, 6000}, 0,
         "слишком велика"},
        {"200 × 200 inches wider than the cap's band", {.media_box = "[0 0 14400 14400]"}, {0, 400},
         std::uint64_t{68} << 20, "не помещается в память"},
        {"no such page", {}, {3, 72}, 0, "В PDF нет страницы 4"},
        {"no dpi", {}, {0, 0}, 0, "Недопустимое разрешение"},
    };
    const auto folder = unique_temporary_folder("page-render-refusals");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pdf = folder / "page.pdf";
        write_pdf(pdf, drawn_page_content(), c.page, 2);
        Collect sink;
        auto rendered = render_pdf_page(pdf.string(), c.request, sink, {}, {.memory_bytes = c.memory});
        ASSERT_FALSE(rendered);
        EXPECT_NE(rendered.error().find(c.error_part), std::string::npos) << rendered.error();
        EXPECT_EQ(sink.begins, 0);
    }
    EXPECT_TRUE(no_child_left());
    std::filesystem::remove_all(folder);
}

TEST(PageRender, AFileThatIsNoPdfIsToldAsSuch) {
    const auto folder = unique_temporary_folder("page-render-broken");
    const auto pdf = folder / "broken.pdf";
    testing::write_text(pdf, "%PDF-1.7\nthis is not a PDF at all\n");
    Collect sink;
    auto rendered = render_pdf_page(pdf.string(), {.page_index = 0, .dpi = 72}, sink);
    ASSERT_FALSE(rendered);
    EXPECT_TRUE(rendered.error().starts_with("Не удалось открыть PDF: ")) << rendered.error();
    std::filesystem::remove_all(folder);
}

// A stand-in helper for the faults poppler could have: it answers the shape
// question like the real one (a 64 × 64 page), then, asked for rows, sends a
// few and crashes, or hangs. `argument` is a folder where it notes that the
// shape was asked.
constexpr std::uint32_t fake_side = 64;

PLEXORA_TEST_ROLE(faulty_page_helper) {
    const auto marker = testing::utf8_path(argument) / "shape-told";
    if (!std::filesystem::exists(marker)) {
        testing::write_text(marker, "");
        const std::uint8_t answer[8] = {fake_side, 0, 0, 0, fake_side, 0, 0, 0};
        return platform::write_standard_output(answer) ? 0 : 1;
    }
    const std::vector<std::uint8_t> rows(fake_side * 3 * 10, 128);
    (void)platform::write_standard_output(rows);
    if (std::filesystem::exists(testing::utf8_path(argument) / "hang"))
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    std::abort();
}

TEST(PageRender, AHelperThatCrashesOrHangsEndsInAText) {
    struct Case {
        const char* name;
        bool hang;
        const char* error_part;
    };
    const Case cases[] = {
        {"crash after ten rows", false, "программа отрисовки аварийно завершилась"},
        {"hang after ten rows", true, "рисовалась дольше 2 с"},
    };
    const auto pdf_folder = unique_temporary_folder("page-render-fault-pdf");
    const auto pdf = pdf_folder / "page.pdf";
    write_pdf(pdf, drawn_page_content(), {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = unique_temporary_folder("page-render-fault");
        if (c.hang) testing::write_text(folder / "hang", "");
        testing::set_environment("PLEXORA_TEST_ROLE", "faulty_page_helper");
        testing::set_environment("PLEXORA_TEST_ROLE_ARGUMENT", testing::utf8_text(folder));
        Collect sink;
        auto rendered = render_pdf_page(pdf.string(), {.page_index = 0, .dpi = 72}, sink, {},
                                        {.per_band = std::chrono::seconds(2)});
        testing::set_environment("PLEXORA_TEST_ROLE", std::nullopt);
        testing::set_environment("PLEXORA_TEST_ROLE_ARGUMENT", std::nullopt);
        ASSERT_FALSE(rendered);
        EXPECT_NE(rendered.error().find(c.error_part), std::string::npos) << rendered.error();
        EXPECT_EQ(sink.shape(), (PictureShape{fake_side, fake_side, PixelForm::rgb}));
        EXPECT_TRUE(no_child_left());
        std::filesystem::remove_all(folder);
    }
    std::filesystem::remove_all(pdf_folder);
}

// A helper's own memory limit: what it holds at the start plus the cap.
PLEXORA_TEST_ROLE(limited_helper) {
    if (!platform::limit_own_memory(std::uint64_t{32} << 20)) return 10;
    testing::report_ready();
    try {
        std::vector<char> within(std::size_t{16} << 20, 1);
        if (within[12345] != 1) return 11;
    } catch (const std::bad_alloc&) {
        return 12;
    }
    try {
        std::vector<char> beyond(std::size_t{256} << 20, 1);
        return beyond[12345] == 1 ? 13 : 14;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

TEST(PageRender, TheHelpersMemoryLimitHolds) {
    if (testing::running_under_wine()) GTEST_SKIP() << "wine keeps no job memory limit";
    auto helper = testing::ChildProcess::start_role("limited_helper", "");
    ASSERT_TRUE(helper.ready());
    EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace plexora
