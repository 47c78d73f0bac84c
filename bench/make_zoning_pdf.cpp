// Makes a realistic zoning-map PDF for benchmarks: flat coloured zones split
// into parcels, thin boundary lines, hatching and many small text labels on
// white, saved as one JPEG and embedded unchanged (DCTDecode), the way
// scanners and map exporters produce them.
//
//   make_zoning_pdf WIDTH HEIGHT OUT.pdf [SEED | flat]
//
// `flat` paints the whole map in one zone colour instead: any line the viewer
// then shows at a tile edge is a seam of its own making.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height * 3, 255) {}
    void fill(int x0, int y0, int x1, int y1, Rgb c) {
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width_), y1 = std::min(y1, height_);
        for (int y = y0; y < y1; ++y) {
            auto* p = &pixels_[(std::size_t(y) * width_ + x0) * 3];
            for (int x = x0; x < x1; ++x, p += 3) p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    }
    void dot(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
        auto* p = &pixels_[(std::size_t(y) * width_ + x) * 3];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
    int width() const { return width_; }
    int height() const { return height_; }
    const std::uint8_t* row(int y) const { return &pixels_[std::size_t(y) * width_ * 3]; }

private:
    int width_, height_;
    std::vector<std::uint8_t> pixels_;
};

// 5 × 7 glyphs, one row per byte, high bit left.
const std::array<std::array<std::uint8_t, 7>, 16> glyphs = {{
    {0x70, 0x88, 0x98, 0xA8, 0xC8, 0x88, 0x70}, {0x20, 0x60, 0x20, 0x20, 0x20, 0x20, 0x70},
    {0x70, 0x88, 0x08, 0x10, 0x20, 0x40, 0xF8}, {0xF8, 0x10, 0x20, 0x10, 0x08, 0x88, 0x70},
    {0x10, 0x30, 0x50, 0x90, 0xF8, 0x10, 0x10}, {0xF8, 0x80, 0xF0, 0x08, 0x08, 0x88, 0x70},
    {0x30, 0x40, 0x80, 0xF0, 0x88, 0x88, 0x70}, {0xF8, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40},
    {0x70, 0x88, 0x88, 0x70, 0x88, 0x88, 0x70}, {0x70, 0x88, 0x88, 0x78, 0x08, 0x10, 0x60},
    {0xF0, 0x88, 0x88, 0xF0, 0xA0, 0x90, 0x88}, {0x70, 0x88, 0x80, 0x80, 0x80, 0x88, 0x70},
    {0x70, 0x20, 0x20, 0x20, 0x20, 0x20, 0x70}, {0xF0, 0x88, 0x88, 0xF0, 0x80, 0x80, 0x80},
    {0xF8, 0x08, 0x10, 0x20, 0x40, 0x80, 0xF8}, {0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00},
}};

void text(Canvas& canvas, int x, int y, const std::vector<int>& chars, int scale, Rgb colour) {
    for (int glyph : chars) {
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyphs[glyph][row] & (0x80 >> col))
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) canvas.dot(x + col * scale + dx, y + row * scale + dy, colour);
        x += 6 * scale;
    }
}

// Splits a block into parcels, each outlined, many of them numbered.
template <class Between>
void draw_parcels(Canvas& canvas, int x0, int y0, int x1, int y1, Between& between, int depth) {
    const Rgb parcel_line{110, 110, 120}, ink{40, 40, 48};
    int w = x1 - x0, h = y1 - y0;
    if (depth > 0 && (w > 140 || h > 140)) {
        if (w >= h) {
            int cut = x0 + w * between(30, 70) / 100;
            draw_parcels(canvas, x0, y0, cut, y1, between, depth - 1);
            draw_parcels(canvas, cut, y0, x1, y1, between, depth - 1);
        } else {
            int cut = y0 + h * between(30, 70) / 100;
            draw_parcels(canvas, x0, y0, x1, cut, between, depth - 1);
            draw_parcels(canvas, x0, cut, x1, y1, between, depth - 1);
        }
        return;
    }
    canvas.fill(x0, y0, x1, y0 + 1, parcel_line), canvas.fill(x0, y0, x0 + 1, y1, parcel_line);
    if (between(0, 2) > 0 && w > 40 && h > 20) {
        std::vector<int> label;
        for (int d = between(2, 4); d > 0; --d) label.push_back(between(0, 9));
        text(canvas, x0 + between(4, std::max(5, w - 30)), y0 + between(4, std::max(5, h - 16)), label, 1, ink);
    }
}

// The residential zone's yellow: light, so that a dark seam stands out.
constexpr Rgb flat_zone{246, 226, 127};

void draw_map(Canvas& canvas, unsigned seed) {
    std::mt19937 random(seed);
    auto between = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const std::array<Rgb, 7> zones = {{{246, 226, 127}, {244, 166, 166}, {201, 179, 230}, {181, 224, 168},
                                       {168, 208, 240}, {240, 196, 138}, {255, 255, 255}}};
    const Rgb ink{40, 40, 48};
    for (int y0 = between(30, 80); y0 < canvas.height() - 100;) {
        int y1 = std::min(y0 + between(220, 700), canvas.height() - 30);
        for (int x0 = between(30, 80); x0 < canvas.width() - 100;) {
            int x1 = std::min(x0 + between(220, 800), canvas.width() - 30);
            canvas.fill(x0, y0, x1, y1, zones[between(0, 6)]);
            draw_parcels(canvas, x0, y0, x1, y1, between, 6);
            // Hatching for protected and special zones.
            if (between(0, 4) == 0) {
                for (int y = y0; y < y1; ++y)
                    for (int x = x0 + ((y - y0) % 14); x < x1; x += 14) canvas.dot(x, y, ink), canvas.dot(x + 1, y, ink);
            }
            // Block boundary and the zone code.
            canvas.fill(x0, y0, x1, y0 + 3, ink), canvas.fill(x0, y1 - 3, x1, y1, ink);
            canvas.fill(x0, y0, x0 + 3, y1, ink), canvas.fill(x1 - 3, y0, x1, y1, ink);
            text(canvas, x0 + 10, y0 + 10, {between(10, 14), between(1, 9), 15, between(0, 9), between(0, 9)}, 3, ink);
            x0 = x1 + between(16, 40);
        }
        y0 = y1 + between(16, 40);
    }
}

std::string encode(const Canvas& canvas) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = canvas.width();
    cinfo.image_height = canvas.height();
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPLE*>(canvas.row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

void write_pdf(const std::string& jpeg, int width, int height, const char* path) {
    QPDF pdf;
    pdf.emptyPDF();
    auto image = pdf.newStream(jpeg);
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    // A page 1 px = 0.24 pt, as a large plotter sheet would be.
    double page_w = width * 0.24, page_h = height * 0.24;
    auto contents = pdf.newStream("q " + std::to_string(page_w) + " 0 0 " + std::to_string(page_h) + " 0 0 cm /Im0 Do Q\n");
    auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << /XObject << >> >> >>");
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + std::to_string(page_w) + " " + std::to_string(page_h) + "]"));
    page.replaceKey("/Contents", contents);
    page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    QPDFWriter writer(pdf, path);
    writer.setStreamDataMode(qpdf_s_preserve);
    writer.write();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.pdf [SEED | flat]\n", argv[0]);
        return 2;
    }
    int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    Canvas canvas(width, height);
    if (argc > 4 && std::string(argv[4]) == "flat") {
        canvas.fill(0, 0, width, height, flat_zone);
    } else {
        draw_map(canvas, argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1);
    }
    write_pdf(encode(canvas), width, height, argv[3]);
    return 0;
}
