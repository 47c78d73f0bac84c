// Makes a drawn (vector) zoning map PDF for the render benchmark, the way GIS
// and CAD exporters write them: one page of parcels filled in zone colours
// with thin boundaries, hatched zones, roads, zone codes and street names in
// Cyrillic (DejaVu Sans embedded as a TrueType font), a frame and a title.
// Thousands of paths; no picture at all.
//
//   make_drawn_map OUT.pdf [WIDTH_MM HEIGHT_MM [SEED]]
//
// The default is A0 portrait (841 × 1189 mm).
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Rgb {
    double r, g, b;
};

// Zone colours and codes as zoning maps use them.
const Rgb zone_colours[] = {{1.00, 0.93, 0.60}, {0.98, 0.75, 0.55}, {0.80, 0.60, 0.85}, {0.65, 0.85, 0.55},
                            {0.60, 0.80, 0.95}, {0.85, 0.85, 0.85}, {0.95, 0.65, 0.70}, {0.75, 0.90, 0.80}};
const char* const zone_codes[] = {"Ж-1", "Ж-2", "ОД-1", "Р-1", "ИТ-2", "П-1", "ОД-2", "СХ-1"};
const char* const street_names[] = {"ул. Садовая", "пр. Мира", "ул. Лесная", "ул. Заречная", "ш. Московское",
                                    "ул. Юбилейная", "пер. Школьный", "ул. Набережная"};

// UTF-8 Cyrillic and ASCII to the font's one-byte code (Windows-1251 layout).
std::string to_code_page(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
        i += 2;
        if (code >= 0x410 && code <= 0x44F) out += static_cast<char>(0xC0 + (code - 0x410));
        else if (code == 0x401) out += static_cast<char>(0xA8);
        else if (code == 0x451) out += static_cast<char>(0xB8);
        else out += '?';
    }
    return out;
}

std::string pdf_string(const std::string& bytes) {
    std::string out = "(";
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

QPDFObjectHandle make_font(QPDF& pdf) {
    std::ifstream in(font_file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_drawn_map: %s is missing (fonts-dejavu-core)\n", font_file);
        std::exit(1);
    }
    std::string ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto file = pdf.newStream(ttf);
    file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(ttf.size())));
    // Widths are approximate (DejaVu's average advance); readers use them only
    // to place the next glyph.
    std::string widths = "[";
    for (int code = 32; code <= 255; ++code) widths += code == 32 ? "318 " : "620 ";
    widths += "]";
    std::string differences = "[168 /uni0401 184 /uni0451 192";
    for (unsigned code = 0x410; code <= 0x44F; ++code) {
        char name[16];
        std::snprintf(name, sizeof name, " /uni%04X", code);
        differences += name;
    }
    differences += "]";
    auto descriptor = QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
        "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 >>");
    descriptor.replaceKey("/FontFile2", file);
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 "
                                        "/LastChar 255 /Widths " + widths +
                                        " /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences " +
                                        differences + " >> >>");
    font.replaceKey("/FontDescriptor", pdf.makeIndirectObject(descriptor));
    return pdf.makeIndirectObject(font);
}

void text(std::ostringstream& out, double x, double y, double size, const std::string& utf8, double angle = 0) {
    const double c = std::cos(angle), s = std::sin(angle);
    out << "BT /F1 " << number(size) << " Tf " << number(c) << ' ' << number(s) << ' ' << number(-s) << ' '
        << number(c) << ' ' << number(x) << ' ' << number(y) << " Tm " << pdf_string(to_code_page(utf8)) << " Tj ET\n";
}

std::string draw_map(double page_w, double page_h, unsigned seed) {
    std::mt19937 random(seed);
    auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
    std::ostringstream out;
    const double margin = 40, cell = 42;
    const double map_w = page_w - 2 * margin, map_h = page_h - 2 * margin - 80;
    const int columns = static_cast<int>(map_w / cell), rows = static_cast<int>(map_h / cell);

    // Corners of the parcel grid, jittered so that parcels are irregular.
    std::vector<std::vector<std::pair<double, double>>> corner(rows + 1, std::vector<std::pair<double, double>>(columns + 1));
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= columns; ++i) {
            const bool edge = i == 0 || j == 0 || i == columns || j == rows;
            corner[j][i] = {margin + i * cell + (edge ? 0 : uniform(-12, 12)),
                            margin + j * cell + (edge ? 0 : uniform(-12, 12))};
        }
    out << "0.3 w 1 j\n";
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const int zone = static_cast<int>(random() % 8);
            const auto& colour = zone_colours[zone];
            const auto [x0, y0] = corner[j][i];
            const auto [x1, y1] = corner[j][i + 1];
            const auto [x2, y2] = corner[j + 1][i + 1];
            const auto [x3, y3] = corner[j + 1][i];
            // A parcel of five or six sides: a notch on two edges.
            const double mx = (x0 + x1) / 2 + uniform(-4, 4), my = (y0 + y1) / 2 + uniform(-6, 6);
            const double nx = (x1 + x2) / 2 + uniform(-6, 6), ny = (y1 + y2) / 2 + uniform(-4, 4);
            std::ostringstream path;
            path << number(x0) << ' ' << number(y0) << " m " << number(mx) << ' ' << number(my) << " l " << number(x1)
                 << ' ' << number(y1) << " l " << number(nx) << ' ' << number(ny) << " l " << number(x2) << ' '
                 << number(y2) << " l " << number(x3) << ' ' << number(y3) << " l h\n";
            out << number(colour.r) << ' ' << number(colour.g) << ' ' << number(colour.b) << " rg 0.25 0.25 0.25 RG\n"
                << path.str() << "B\n";
            if (zone == 3 || zone == 5) {
                // Hatching clipped to the parcel.
                out << "q " << path.str() << "W n 0.15 0.35 0.15 RG 0.25 w\n";
                const double left = std::min(x0, x3) - 12, right = std::max(x1, x2) + 12;
                const double bottom = std::min(y0, y1) - 12, top = std::max(y2, y3) + 12;
                for (double d = left - (top - bottom); d < right; d += 4)
                    out << number(d) << ' ' << number(bottom) << " m " << number(d + (top - bottom)) << ' '
                        << number(top) << " l\n";
                out << "S Q\n";
            }
        }
    // Roads: a grey casing under a white centre line, across the map.
    for (int road = 0; road < 90; ++road) {
        std::ostringstream path;
        double x = uniform(margin, margin + map_w), y = uniform(margin, margin + map_h);
        double heading = uniform(0, 6.2832);
        path << number(x) << ' ' << number(y) << " m";
        for (int step = 0; step < 24; ++step) {
            heading += uniform(-0.25, 0.25);
            x = std::clamp(x + 60 * std::cos(heading), margin, margin + map_w);
            y = std::clamp(y + 60 * std::sin(heading), margin, margin + map_h);
            path << ' ' << number(x) << ' ' << number(y) << " l";
        }
        const double width = road % 5 == 0 ? 7 : 4;
        out << "0.45 0.45 0.45 RG " << number(width + 1.5) << " w " << path.str() << " S\n"
            << "1 1 1 RG " << number(width) << " w " << path.str() << " S\n";
        text(out, x + 4, y + 4, 6, street_names[road % 8], heading);
    }
    // Zone codes on every parcel, black on the fill.
    out << "0 0 0 rg\n";
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const auto [x0, y0] = corner[j][i];
            text(out, x0 + 10, y0 + 16, 7, zone_codes[(i * 7 + j * 3) % 8]);
        }
    // Frame, title and a small legend.
    out << "0 0 0 RG 2 w " << number(margin) << ' ' << number(margin) << ' ' << number(map_w) << ' ' << number(map_h)
        << " re S\n";
    text(out, margin, page_h - margin - 40, 36, "Карта градостроительного зонирования");
    for (int k = 0; k < 8; ++k) {
        const double lx = margin + 900 + k * 170, ly = page_h - margin - 60;
        const auto& colour = zone_colours[k];
        out << number(colour.r) << ' ' << number(colour.g) << ' ' << number(colour.b) << " rg " << number(lx) << ' '
            << number(ly) << " 30 20 re f 0 0 0 rg\n";
        text(out, lx + 36, ly + 5, 12, zone_codes[k]);
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: make_drawn_map OUT.pdf [WIDTH_MM HEIGHT_MM [SEED]]\n");
        return 2;
    }
    const double mm = 72.0 / 25.4;
    const double page_w = (argc >= 4 ? std::atof(argv[2]) : 841) * mm;
    const double page_h = (argc >= 4 ? std::atof(argv[3]) : 1189) * mm;
    const unsigned seed = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 7;

    QPDF pdf;
    pdf.emptyPDF();
    auto contents = pdf.newStream(draw_map(page_w, page_h, seed));
    auto page = QPDFObjectHandle::parse("<< /Type /Page /Resources << /Font << >> >> >>");
    page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 " + number(page_w) + " " + number(page_h) + "]"));
    page.replaceKey("/Contents", contents);
    page.getKey("/Resources").getKey("/Font").replaceKey("/F1", make_font(pdf));
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    QPDFWriter writer(pdf, argv[1]);
    writer.setCompressStreams(true);
    writer.write();
    return 0;
}
