// Every picture form as a PDF reader shows it: each small picture made here
// is drawn by poppler (pdftoppm, one pixel per sample on a page of the
// picture's size) and must come out of extraction within a few levels of
// what poppler drew.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "pdf/pdf_extract.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using namespace std::string_literals;

// ---- Pictures ----

// Poppler draws a picture through a filter that reaches a pixel into its
// neighbours, so pictures are made of flat cells and only the inner pixels
// of each cell are compared; a cell is as large as a JPEG block, so that a
// JPEG's cells come out flat too.
constexpr std::uint32_t cell = 8;
constexpr std::uint32_t width = 16 * cell;
constexpr std::uint32_t height = 16 * cell;

bool inside_cell(std::uint32_t x, std::uint32_t y) {
    return x % cell >= 2 && x % cell < cell - 2 && y % cell >= 2 && y % cell < cell - 2;
}

// Every 8-bit value once per component over the 256 cells, in another
// order for each component; fewer bits take the value's high bits, 16 bits
// add a low byte.
unsigned sample_at(std::uint32_t x, std::uint32_t y, unsigned component, unsigned bits) {
    const unsigned index = (y / cell) * 16 + x / cell;
    const unsigned value = (index * (component * 2 + 1) * 37 + component * 67) % 256;
    if (bits == 16) return value * 256 + (index * 97 + component) % 256;
    return value >> (8 - bits);
}

// The pattern as PDF stores raw samples: `bits` each, rows padded to bytes.
std::string samples(unsigned components, unsigned bits) {
    std::string out;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t accumulator = 0;
        unsigned filled = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < components; ++c) {
                accumulator = accumulator << bits | sample_at(x, y, c, bits);
                filled += bits;
                while (filled >= 8) {
                    out += static_cast<char>((accumulator >> (filled - 8)) & 0xff);
                    filled -= 8;
                }
            }
        }
        if (filled > 0) out += static_cast<char>((accumulator << (8 - filled)) & 0xff);
    }
    return out;
}

enum class JpegForm { grey, rgb, cmyk, ycck };

// The pattern as a JPEG, its samples stored as they are (not inverted);
// `adobe` writes Adobe's segment, which YCCK always has.
std::string jpeg(JpegForm form, bool adobe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    const int components = form == JpegForm::grey ? 1 : form == JpegForm::rgb ? 3 : 4;
    cinfo.input_components = components;
    cinfo.in_color_space = form == JpegForm::grey ? JCS_GRAYSCALE : form == JpegForm::rgb ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (form == JpegForm::ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (form == JpegForm::cmyk) cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 98, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(std::size_t{width} * components);
    while (cinfo.next_scanline < height) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                row[x * components + c] = static_cast<std::uint8_t>(sample_at(x, cinfo.next_scanline, c, 8));
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

// The pattern as a lossless JPEG 2000 codestream of 8-bit components.
std::string jpx(unsigned components) {
    return testing::make_jpx(width, height, components, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return static_cast<std::uint8_t>(sample_at(x, y, c, 8));
    });
}

// ---- An ICC profile of sRGB, written from the ICC format ----

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}
void put_u16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xff);
    out += static_cast<char>(value & 0xff);
}
void put_s15f16(std::string& out, double value) { put_u32(out, static_cast<std::uint32_t>(std::lround(value * 65536))); }

std::string xyz_tag(double x, double y, double z) {
    std::string tag = "XYZ ";
    put_u32(tag, 0);
    put_s15f16(tag, x);
    put_s15f16(tag, y);
    put_s15f16(tag, z);
    return tag;
}

// A display profile of sRGB: its primaries adapted to D50 and its tone
// curve as a table. Poppler converts through it to its own sRGB output.
std::string srgb_profile() {
    std::string curve = "curv";
    put_u32(curve, 0);
    put_u32(curve, 256);
    for (unsigned i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        put_u16(curve, static_cast<unsigned>(std::lround(linear * 65535)));
    }
    const std::vector<std::pair<std::string, std::string>> tags = {
        {"wtpt", xyz_tag(0.9642, 1.0, 0.8249)}, {"rXYZ", xyz_tag(0.4361, 0.2225, 0.0139)},
        {"gXYZ", xyz_tag(0.3851, 0.7169, 0.0971)}, {"bXYZ", xyz_tag(0.1431, 0.0606, 0.7141)},
        {"rTRC", curve}, {"gTRC", curve}, {"bTRC", curve},
    };
    std::string table;
    std::string data;
    const std::size_t data_start = 128 + 4 + tags.size() * 12;
    put_u32(table, static_cast<std::uint32_t>(tags.size()));
    for (const auto& [signature, body] : tags) {
        table += signature;
        put_u32(table, static_cast<std::uint32_t>(data_start + data.size()));
        put_u32(table, static_cast<std::uint32_t>(body.size()));
        data += body;
        while (data.size() % 4 != 0) data += '\0';
    }
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(data_start + data.size()));
    header += std::string(4, '\0');  // preferred module
    put_u32(header, 0x02100000);      // version 2.1
    header += "mntrRGB XYZ ";
    header += std::string(12, '\0');  // date
    header += "acsp";
    header += std::string(24, '\0');  // platform, flags, device, attributes
    put_u32(header, 0);               // perceptual
    header += xyz_tag(0.9642, 1.0, 0.8249).substr(8);
    header.resize(128, '\0');
    return header + table + data;
}

// ---- PDFs with the picture drawn on the page ----

// How the picture is compared with what poppler drew.
enum class Measure {
    colours,  // its colours
    // Its inks, poppler drawing in CMYK, shown as RGB by the program's one
    // CMYK formula: poppler shows CMYK through a model of printing inks of
    // its own, and the program keeps its plain formula.
    inks,
    // Its inks inverted: Adobe's segment alone inverts a CMYK JPEG's
    // samples here, where poppler reads them as stored.
    inverted_inks,
};

struct Form {
    std::string label;
    // The image dictionary after Width and Height; may add objects (an ICC
    // profile) and name them by reference.
    std::function<std::string(QPDF&)> dictionary;
    std::string data;
    Measure measure = Measure::colours;
};

std::function<std::string(QPDF&)> fixed(std::string rest) {
    return [rest](QPDF&) { return rest; };
}

std::string reference_to(QPDFObjectHandle object) {
    return std::to_string(object.getObjectID()) + " " + std::to_string(object.getGeneration()) + " R";
}

void write_shown_image(const std::filesystem::path& path, const Form& form) {
    QPDF pdf;
    pdf.emptyPDF();
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    auto image = pdf.newStream();
    image.replaceDict(QPDFObjectHandle::parse(
        &pdf, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                  std::to_string(height) + " " + form.dictionary(pdf) + " >>"));
    image.replaceStreamData(form.data, QPDFObjectHandle(), QPDFObjectHandle());
    auto content = pdf.newStream("q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Im0 Do Q");
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        &pdf, "<< /Type /Page /MediaBox [0 0 " + size + "] /Resources << /XObject << /Im0 " + reference_to(image) +
                  " >> >> /Contents " + reference_to(content) + " >>"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    const auto file = testing::utf8_text(path);
    QPDFWriter writer(pdf, file.c_str());
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setStaticID(true);
    writer.write();
}

// Pixels of 3 (RGB) or 4 (CMYK) samples.
struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> samples;
};

std::optional<Pixels> read_ppm(const std::string& bytes) {
    unsigned w = 0, h = 0, top = 0;
    int header = 0;
    if (std::sscanf(bytes.c_str(), "P6 %u %u %u%n", &w, &h, &top, &header) != 3 || top != 255) return std::nullopt;
    const std::size_t size = std::size_t{w} * h * 3;
    if (bytes.size() < header + 1 + size) return std::nullopt;
    const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data()) + header + 1;
    return Pixels{w, h, std::vector<std::uint8_t>(start, start + size)};
}

// An uncompressed little-endian TIFF of 8-bit CMYK, as pdftoppm writes it.
std::optional<Pixels> read_cmyk_tiff(const std::string& bytes) {
    auto at = [&](std::size_t offset, unsigned size) -> std::uint32_t {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < size && offset + i < bytes.size(); ++i) {
            value |= std::uint32_t{static_cast<std::uint8_t>(bytes[offset + i])} << (8 * i);
        }
        return value;
    };
    if (bytes.size() < 8 || bytes.compare(0, 4, "II*\0"s) != 0) return std::nullopt;
    const std::uint32_t directory = at(4, 4);
    const unsigned entries = at(directory, 2);
    Pixels pixels;
    std::vector<std::uint32_t> offsets, counts;
    for (unsigned e = 0; e < entries; ++e) {
        const std::size_t entry = directory + 2 + std::size_t{e} * 12;
        const unsigned tag = at(entry, 2);
        const unsigned size = at(entry + 2, 2) == 3 ? 2 : 4;
        const std::uint32_t count = at(entry + 4, 4);
        auto values = [&] {
            std::vector<std::uint32_t> out;
            const std::size_t first = count * size <= 4 ? entry + 8 : at(entry + 8, 4);
            for (std::uint32_t i = 0; i < count; ++i) out.push_back(at(first + std::size_t{i} * size, size));
            return out;
        };
        if (tag == 256) pixels.width = values()[0];
        if (tag == 257) pixels.height = values()[0];
        if (tag == 259 && values()[0] != 1) return std::nullopt;  // compressed
        if (tag == 277 && values()[0] != 4) return std::nullopt;  // not four inks
        if (tag == 273) offsets = values();
        if (tag == 279) counts = values();
    }
    if (offsets.size() != counts.size()) return std::nullopt;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (std::size_t{offsets[i]} + counts[i] > bytes.size()) return std::nullopt;
        pixels.samples.insert(pixels.samples.end(), bytes.begin() + offsets[i], bytes.begin() + offsets[i] + counts[i]);
    }
    if (pixels.samples.size() != std::size_t{pixels.width} * pixels.height * 4) return std::nullopt;
    return pixels;
}

// What poppler draws of the page: RGB, or with `inks` the CMYK it would print.
std::optional<Pixels> drawn_by_poppler(const std::filesystem::path& pdf, bool inks) {
    const std::string command = std::string("pdftoppm -r 72 -singlefile ") +
                                (inks ? "-overprint -tiff -tiffcompression none '" : "'") + pdf.filename().string() +
                                "' drawn";
    if (testing::run_host_command(command, pdf.parent_path()) != 0) return std::nullopt;
    const std::string drawn = testing::read_text(pdf.parent_path() / (inks ? "drawn.tif" : "drawn.ppm"));
    return inks ? read_cmyk_tiff(drawn) : read_ppm(drawn);
}

// Poppler's inks as the program shows CMYK: each colour's light times the
// black's, R = (255 − C) · (255 − K) / 255 rounded.
Pixels shown_inks(const Pixels& cmyk, bool inverted) {
    Pixels rgb{cmyk.width, cmyk.height, {}};
    for (std::size_t i = 0; i < cmyk.samples.size(); i += 4) {
        auto light = [&](unsigned k) { return inverted ? cmyk.samples[i + k] : 255u - cmyk.samples[i + k]; };
        for (unsigned k = 0; k < 3; ++k) {
            rgb.samples.push_back(static_cast<std::uint8_t>((light(k) * light(3) + 127) / 255));
        }
    }
    return rgb;
}

Pixels as_rgb(const MapRaster& raster) {
    Pixels out{raster.width, raster.height, {}};
    const unsigned n = samples_per_pixel(raster.form);
    for (std::size_t i = 0; i < std::size_t{raster.width} * raster.height; ++i) {
        const std::uint8_t* pixel = raster.samples.data() + i * n;
        for (unsigned c = 0; c < 3; ++c) out.samples.push_back(n == 1 ? pixel[0] : pixel[c]);
    }
    return out;
}

struct Difference {
    int largest = 0;
    double psnr = 0;
    std::size_t at = 0;  // a sample where the difference is largest
};

// Over the inner pixels of the cells.
Difference compare(const Pixels& a, const Pixels& b) {
    Difference d;
    double squares = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const std::size_t pixel = i / 3;
        if (!inside_cell(pixel % width, pixel / width)) continue;
        const int delta = std::abs(int{a.samples[i]} - int{b.samples[i]});
        if (delta > d.largest) {
            d.largest = delta;
            d.at = i;
        }
        squares += double(delta) * delta;
        ++count;
    }
    const double mean = squares / double(count);
    d.psnr = mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
    return d;
}

class PictureColours : public testing::PdfFolderTest {};

TEST_F(PictureColours, EveryFormAsPopplerDrawsIt) {
    const std::string inverting = " /Decode [1 0 1 0 1 0 1 0]";
    auto raw = [](const std::string& space, unsigned bits, const std::string& rest = "") {
        return fixed("/ColorSpace " + space + " /BitsPerComponent " + std::to_string(bits) + rest);
    };
    auto dct = [](const std::string& rest) { return fixed("/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode" + rest); };
    std::string palette;
    for (unsigned i = 0; i < 256; ++i) {
        palette += static_cast<char>(i);
        palette += static_cast<char>(i * 7);
        palette += static_cast<char>(255 - i);
    }
    const std::string indexed = "[/Indexed /DeviceRGB 255 <" + [&] {
        std::string hex;
        for (unsigned char byte : palette) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            hex += digits;
        }
        return hex;
    }() + ">]";
    auto icc = [](int components, const std::string& profile, const std::string& alternate = "") {
        return [=](QPDF& pdf) {
            auto stream = pdf.newStream(profile);
            stream.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(components));
            if (!alternate.empty()) stream.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(alternate));
            return "/ColorSpace [/ICCBased " + reference_to(stream) + "] /BitsPerComponent 8";
        };
    };

    const std::vector<Form> forms = {
        // Decode arrays over every depth and space.
        {"grey", raw("/DeviceGray", 8), samples(1, 8)},
        {"grey, Decode [1 0]", raw("/DeviceGray", 8, " /Decode [1 0]"), samples(1, 8)},
        {"grey, Decode [0.2 0.7]", raw("/DeviceGray", 8, " /Decode [0.2 0.7]"), samples(1, 8)},
        {"RGB, Decode", raw("/DeviceRGB", 8, " /Decode [1 0 0 1 0.25 0.75]"), samples(3, 8)},
        {"grey, 1 bit", raw("/DeviceGray", 1), samples(1, 1)},
        {"grey, 1 bit, Decode [1 0]", raw("/DeviceGray", 1, " /Decode [1 0]"), samples(1, 1)},
        {"grey, 4 bits, Decode [1 0]", raw("/DeviceGray", 4, " /Decode [1 0]"), samples(1, 4)},
        {"RGB, 2 bits, Decode", raw("/DeviceRGB", 2, " /Decode [1 0 0 1 1 0]"), samples(3, 2)},
        {"grey, 16 bits", raw("/DeviceGray", 16), samples(1, 16)},
        {"RGB, 16 bits", raw("/DeviceRGB", 16), samples(3, 16)},
        {"RGB, 16 bits, Decode", raw("/DeviceRGB", 16, " /Decode [1 0 0 1 1 0]"), samples(3, 16)},
        {"CMYK", raw("/DeviceCMYK", 8), samples(4, 8), Measure::inks},
        {"CMYK, inverting Decode", raw("/DeviceCMYK", 8, inverting), samples(4, 8), Measure::inks},
        {"CMYK, 16 bits", raw("/DeviceCMYK", 16), samples(4, 16), Measure::inks},
        {"CMYK, 4 bits, Decode", raw("/DeviceCMYK", 4, " /Decode [0 1 1 0 0.5 1 0 0.5]"), samples(4, 4),
         Measure::inks},
        // A palette's Decode maps the index.
        {"Indexed", raw(indexed, 8), samples(1, 8)},
        {"Indexed, Decode [255 0]", raw(indexed, 8, " /Decode [255 0]"), samples(1, 8)},
        {"Indexed, 4 bits, Decode [15 0]", raw(indexed, 4, " /Decode [15 0]"), samples(1, 4)},
        {"Indexed, 1 bit, Decode [1 0]", fixed("/ColorSpace [/Indexed /DeviceRGB 1 <ff0000 0000ff>] /BitsPerComponent 1 "
                                               "/Decode [1 0]"),
         samples(1, 1)},
        // JPEGs: Decode arrays, and CMYK with and without Adobe's segment.
        {"grey JPEG, Decode [1 0]", fixed("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0]"),
         jpeg(JpegForm::grey, false)},
        {"RGB JPEG, Decode", fixed("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 0 1]"),
         jpeg(JpegForm::rgb, false)},
        {"CMYK JPEG", dct(""), jpeg(JpegForm::cmyk, false), Measure::inks},
        {"CMYK JPEG, inverting Decode", dct(inverting), jpeg(JpegForm::cmyk, false), Measure::inks},
        {"CMYK JPEG, Adobe, inverting Decode", dct(inverting), jpeg(JpegForm::cmyk, true), Measure::inks},
        {"YCCK JPEG, inverting Decode", dct(inverting), jpeg(JpegForm::ycck, true), Measure::inks},
        {"CMYK JPEG, Adobe", dct(""), jpeg(JpegForm::cmyk, true), Measure::inverted_inks},
        {"YCCK JPEG", dct(""), jpeg(JpegForm::ycck, true), Measure::inverted_inks},
        // JPEG 2000 too.
        {"JPEG 2000 grey, Decode [1 0]", fixed("/ColorSpace /DeviceGray /Filter /JPXDecode /Decode [1 0]"),
         jpx(1)},
        {"JPEG 2000 CMYK, inverting Decode", fixed("/ColorSpace /DeviceCMYK /Filter /JPXDecode" + inverting), jpx(4),
         Measure::inks},
        // ICC profiles by their component count.
        {"ICCBased sRGB", icc(3, srgb_profile()), samples(3, 8)},
        {"ICCBased, no usable profile, Alternate", icc(1, "no profile", "/DeviceGray"), samples(1, 8)},
    };
    for (const Form& form : forms) {
        const auto folder = folder_ / std::to_string(&form - forms.data());
        std::filesystem::create_directories(folder);
        const auto pdf = folder / "map.pdf";
        write_shown_image(pdf, form);
        const auto drawn = drawn_by_poppler(pdf, form.measure != Measure::colours);
        ASSERT_TRUE(drawn) << form.label << ": poppler drew nothing";
        ASSERT_EQ(drawn->width, width) << form.label;
        ASSERT_EQ(drawn->height, height) << form.label;
        const Pixels expected = form.measure == Measure::colours
                                    ? *drawn
                                    : shown_inks(*drawn, form.measure == Measure::inverted_inks);
        auto raster = extract_map_image(pdf.string());
        ASSERT_TRUE(raster) << form.label << ": " << raster.error();
        const Pixels ours = as_rgb(*raster);
        ASSERT_EQ(ours.samples.size(), expected.samples.size()) << form.label;
        const Difference d = compare(ours, expected);
        const std::size_t pixel = d.at / 3;
        // Within a few levels everywhere, or, where poppler rounds a level
        // apart here and there, at 40 dB and more.
        EXPECT_TRUE(d.largest <= 3 || d.psnr >= 40)
            << form.label << ": " << d.largest << " apart at (" << pixel % width << ", " << pixel / width
            << ") channel " << d.at % 3 << ": " << int{ours.samples[d.at]} << " here, "
            << int{expected.samples[d.at]} << " by poppler; PSNR " << d.psnr << " dB";
    }
}

// Poppler draws no picture whose Decode array it cannot use; a map is better
// shown with its samples as they are.
TEST_F(PictureColours, AnUnusableDecodeArrayLeavesTheSamplesAsTheyAre) {
    auto extracted = [&](const std::string& label, const std::string& space, unsigned components,
                         const std::string& decode) {
        const auto pdf = folder_ / (label + ".pdf");
        write_shown_image(pdf, {label, fixed("/ColorSpace " + space + " /BitsPerComponent 8" + decode),
                                samples(components, 8)});
        auto raster = extract_map_image(pdf.string());
        EXPECT_TRUE(raster) << label;
        return raster ? as_rgb(*raster).samples : std::vector<std::uint8_t>{};
    };
    const auto grey = extracted("grey", "/DeviceGray", 1, "");
    const auto rgb = extracted("rgb", "/DeviceRGB", 3, "");
    EXPECT_EQ(extracted("one number", "/DeviceGray", 1, " /Decode [1]"), grey);
    EXPECT_EQ(extracted("names", "/DeviceGray", 1, " /Decode [/One /Zero]"), grey);
    EXPECT_EQ(extracted("a name", "/DeviceGray", 1, " /Decode /Inverted"), grey);
    EXPECT_EQ(extracted("too short for RGB", "/DeviceRGB", 3, " /Decode [1 0 1 0]"), rgb);
}

}  // namespace
}  // namespace plexora
