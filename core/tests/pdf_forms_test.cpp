// The picture forms PDF images come in: filter chains, colour spaces, bit
// depths, palettes, JPEG behind other filters. Each fixture is written here
// and its expected 8-bit samples are worked out from the PDF rules, never by
// the code under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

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

// Checks that extract_map_image turns images stored in many PDF forms into the right 8-bit
// samples, and that forms it passes over end in the not-found message. The encoders at the top
// produce filter data, and make_picture yields a picture's packed bytes together with the samples
// they must decode to. Each test wraps such data in an image dictionary, saves a small PDF,
// extracts from it and compares the result. The expected values come from the arithmetic here, so
// a change to one of these helpers changes what the tests demand.
const std::string& not_found = testing::not_found_text;

// ---- Encoders for the filters, written from their definitions. ----

std::string ascii_hex(const std::string& data) {
    // Two digits per byte, high nibble first, with a line break after every 30 bytes so that
    // decoders also meet white space inside the data. hex_string relies on exactly these additions
    // when it strips them again.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        out += digits[byte >> 4];
        out += digits[byte & 15];
        if (i % 30 == 29) out += "\n ";  // white space is ignored
    }
    // The closing '>' is the filter's end-of-data mark.
    return out + '>';
}

// Packs four bytes, high byte first, into a 32-bit word and writes it as five base-85 digits
// counted from '!'. A last group of n bytes is filled up with zeros and cut to n + 1 digits: the
// single byte 0x41 becomes 0x41000000, whose first digits are 20 and 75, so "5l" is written.
std::string ascii85(const std::string& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        const std::size_t n = std::min<std::size_t>(4, data.size() - i);
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            word = word << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
        }
        // The short form 'z' stands for four whole zero bytes. A shorter zero group must be
        // spelled out, because its digit count is what tells the decoder how many bytes remain.
        if (word == 0 && n == 4) {
            out += 'z';
            continue;
        }
        char group[5];
        // The remainder gives the lowest digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + word % 85);
            word /= 85;
        }
        out.append(group, n + 1);
        // Breaks the line after the sixteenth group of each 64 input bytes. A group written as 'z'
        // has already left the loop body and brings no break.
        if (i % 64 == 60) out += '\n';
    }
    return out + "~>";
}

// LZW as PDF defines it: 9- to 12-bit codes, high bit first, 256 clears the
// table, 257 ends the data; with early change the code grows one entry
// before the table needs it.
std::string lzw(const std::string& data, bool early_change) {
    std::string out;
    std::uint32_t bit_buffer = 0;
    int bit_count = 0;
    int width = 9;
    // Appends a code at the current width and writes out whole bytes from the top. Fewer than 8
    // bits stay pending and a code has at most 12, so the 32-bit buffer never loses a bit that is
    // still needed; older bits simply shift out.
    auto put = [&](unsigned code) {
        bit_buffer = bit_buffer << width | code;
        bit_count += width;
        while (bit_count >= 8) {
            out += static_cast<char>((bit_buffer >> (bit_count - 8)) & 0xff);
            bit_count -= 8;
        }
    };
    std::map<std::string, unsigned> table;
    unsigned next = 258;
    unsigned emitted = 0;  // codes since the last clear
    auto emit = [&](unsigned code) {
        // The code goes out at the old width before the count moves on; a widening below affects
        // only the code after it.
        put(code);
        ++emitted;
        // The decoder adds an entry for every code but the first, one code
        // behind the encoder, and widens after entry 511 − early change.
        if (emitted >= 2) {
            // With early change the 254th code after a clear gives 258 + 254 - 2 + 1 = 511, so the
            // 255th is the first of 10 bits. Without it the 255th code reaches 511 and the 256th
            // is the first wide one. The steps at 1023 and 2047 work the same way, up to 12 bits.
            const unsigned added = 258 + emitted - 2 + (early_change ? 1 : 0);
            if (added == 511 || added == 1023 || added == 2047) ++width;
        }
    };
    auto clear = [&] {
        // The clear code itself still has the width in force before it; only then does the width
        // fall back to 9. Swapping these lines would put the decoder out of step as soon as the
        // width had grown.
        put(256);
        width = 9;
        table.clear();
        next = 258;
        emitted = 0;
    };
    // The data opens with a clear code, so encoder and decoder start from the same empty table.
    clear();
    std::string word;
    for (char c : data) {
        std::string longer = word + c;
        // Single bytes are their own codes 0 to 255 and are not kept in the table. The word is
        // therefore always either one byte or a string already in the table, which makes the
        // lookups below valid.
        if (longer.size() == 1 || table.contains(longer)) {
            word = longer;
            continue;
        }
        emit(word.size() == 1 ? static_cast<unsigned char>(word[0]) : table[word]);
        // The longer string gets its number only after the code for its prefix has been written,
        // as the decoder can build that entry only once it has seen the next code.
        table[longer] = next++;
        word = std::string(1, c);
        // Starts afresh well before 4096 entries, so no code needs more than 12 bits. The pending
        // byte is written first, since its word is dropped and would otherwise be missing from the
        // output.
        if (next == 4000) {
            emit(word.size() == 1 ? static_cast<unsigned char>(word[0]) : table[word]);
            word.clear();
            clear();
        }
    }
    if (!word.empty()) emit(word.size() == 1 ? static_cast<unsigned char>(word[0]) : table[word]);
    // The end code comes after the last word, whose emit may have widened the codes, so it is
    // written at the width the decoder expects by then.
    put(257);
    // Leftover bits are moved to the top of a last byte and padded with zeros below.
    if (bit_count > 0) out += static_cast<char>((bit_buffer << (8 - bit_count)) & 0xff);
    return out;
}

// Writes runs of 3 to 128 equal bytes as a length byte of 257 minus the run and one copy, and
// other bytes as literals behind a length byte of their count minus 1. For example "aaab" becomes
// 254, 'a', 0, 'b', 128. Pairs stay in literals, where a run would save nothing.
std::string run_length(const std::string& data) {
    std::string out;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
        if (run >= 3) {
            out += static_cast<char>(257 - run);
            out += data[i];
            i += run;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(128, data.size() - i);
        // The byte at i does not begin a run of three, so at least one literal is certain and the
        // loop always advances. The literal ends early where three equal bytes start, leaving them
        // to the next round.
        std::size_t literal = 1;
        while (literal < n && !(literal + 2 < n && data[i + literal] == data[i + literal + 1] &&
                                data[i + literal] == data[i + literal + 2])) {
            ++literal;
        }
        out += static_cast<char>(literal - 1);
        out += data.substr(i, literal);
        i += literal;
    }
    // Length byte 128 is neither a run nor a literal but ends the data, which is why both kinds
    // stop at 128 bytes.
    return out + static_cast<char>(128);
}

// ---- Pictures: stored samples and the 8-bit samples they stand for. ----

constexpr std::uint32_t width = 37;  // odd, so that sub-byte rows are padded
constexpr std::uint32_t height = 30;

// The bytes as an image stream holds them before any filter, and the decoded samples in the same
// pixel order. Stored rows may end in padding bits; expected has none, so the two sizes differ for
// narrow samples.
struct Picture {
    std::string stored;
    std::vector<std::uint8_t> expected;
};

// Spreads the stored range over 0 to 255: 1 of 2 bits becomes 85 and 7 of 4 bits becomes 119. With
// 16 bits the low byte is dropped and not rounded, so 0x12ff gives 18, where scaling would give
// 19.
unsigned to_8_bits(unsigned value, unsigned bits) {
    if (bits == 16) return value >> 8;
    return static_cast<unsigned>(std::lround(value * 255.0 / ((1u << bits) - 1)));
}

// Light left after one ink and black, both with 255 as full ink. Ink 200 with black 40 gives 55 ×
// 215 / 255 = 46.4, rounded to 46; full black gives 0 whatever the ink.
std::uint8_t ink_to_light(unsigned ink, unsigned black) {
    return static_cast<std::uint8_t>(std::lround((255.0 - ink) * (255.0 - black) / 255.0));
}

// `components` samples of `bits` bits per pixel, rows padded to whole bytes;
// `pixel` gives the output samples for the stored values of one pixel.
Picture make_picture(unsigned components, unsigned bits,
                     const std::function<std::vector<std::uint8_t>(const std::vector<unsigned>&)>& pixel,
                     unsigned modulo = 0) {
    // The number of values a sample can take, used as the modulus when the caller gives none of
    // its own.
    const unsigned top = bits == 16 ? 65536u : 1u << bits;
    Picture picture;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Accumulator and bit count are new for each row, so no row shares a byte with the one
        // before it.
        std::uint32_t accumulator = 0;
        int filled = 0;
        // Appends one value, high bit first. At most 7 bits wait when up to 16 arrive, which fits
        // the 32-bit accumulator.
        auto put = [&](unsigned value, unsigned count) {
            accumulator = accumulator << count | value;
            filled += static_cast<int>(count);
            while (filled >= 8) {
                picture.stored += static_cast<char>((accumulator >> (filled - 8)) & 0xff);
                filled -= 8;
            }
        };
        for (std::uint32_t x = 0; x < width; ++x) {
            std::vector<unsigned> values;
            for (unsigned c = 0; c < components; ++c) {
                // Neighbouring pixels, rows and components get different values, so swapped
                // channels or shifted rows show up in the comparison. The sum stays at or below
                // 4147; the factor 251 spreads it over 16 bits, as the high byte would otherwise
                // never exceed 16.
                unsigned value = (x * 37 + y * 91 + c * 53 + (x * y) % 7 + 11) * (bits == 16 ? 251u : 1u);
                values.push_back(value % (modulo ? modulo : top));
            }
            for (unsigned value : values) put(value, bits);
            auto out = pixel(values);
            picture.expected.insert(picture.expected.end(), out.begin(), out.end());
        }
        // Fills the last byte of the row with zero bits. At 1 bit per pixel a row has 37 bits, so
        // it takes 5 bytes with 3 bits of padding, and a reader that ignores the padding drifts
        // from the second row on.
        if (filled > 0) put(0, static_cast<unsigned>(8 - filled));
    }
    return picture;
}

// For grey and RGB each stored component becomes one output sample, changed only in depth.
Picture plain(unsigned components, unsigned bits) {
    return make_picture(components, bits, [bits](const std::vector<unsigned>& values) {
        std::vector<std::uint8_t> out;
        for (unsigned value : values) out.push_back(static_cast<std::uint8_t>(to_8_bits(value, bits)));
        return out;
    });
}

// Four inks go in and three light samples come out. Each ink is reduced to 8 bits before black is
// applied; at 16 bits the other order could round differently.
Picture cmyk(unsigned bits) {
    return make_picture(4, bits, [bits](const std::vector<unsigned>& values) {
        const unsigned black = to_8_bits(values[3], bits);
        return std::vector<std::uint8_t>{ink_to_light(to_8_bits(values[0], bits), black),
                                         ink_to_light(to_8_bits(values[1], bits), black),
                                         ink_to_light(to_8_bits(values[2], bits), black)};
    });
}

// A palette of `entries` entries of `components` samples each; stored
// indices run up to `index_modulo` − 1, past hival where that is larger.
struct TestPalette {
    // The entries back to back as raw bytes; indexed derives their number from this length divided
    // by components.
    std::string table;
    unsigned components;
};

// The first bytes are 5, 76 and 147. As 71 is odd, no byte value repeats within 256 consecutive
// ones, so reading a wrong entry changes the result.
TestPalette make_palette(unsigned entries, unsigned components) {
    TestPalette palette{"", components};
    for (unsigned i = 0; i < entries * components; ++i) palette.table += static_cast<char>((i * 71 + 5) % 256);
    return palette;
}

// Stores one index per pixel and expects the palette entry behind it: one sample for grey, three
// for RGB, and three mixed from the inks for CMYK. An index_modulo above the number of entries
// produces indices out of range on purpose.
Picture indexed(const TestPalette& palette, unsigned bits, unsigned index_modulo) {
    const unsigned entries = static_cast<unsigned>(palette.table.size()) / palette.components;
    return make_picture(
        1, bits,
        [&](const std::vector<unsigned>& values) {
            // An index beyond the table stands for its last entry: with 200 entries, 233 is read
            // as 199.
            const unsigned index = std::min(values[0], entries - 1);
            std::vector<unsigned> entry;
            for (unsigned c = 0; c < palette.components; ++c) {
                entry.push_back(static_cast<unsigned char>(palette.table[index * palette.components + c]));
            }
            if (palette.components == 4) {
                return std::vector<std::uint8_t>{ink_to_light(entry[0], entry[3]), ink_to_light(entry[1], entry[3]),
                                                 ink_to_light(entry[2], entry[3])};
            }
            return std::vector<std::uint8_t>(entry.begin(), entry.end());
        },
        index_modulo);
}

// Turns raw bytes into a PDF hexadecimal string, so that 0x05 0x4c becomes "<054c>". The end mark
// and the line breaks of ascii_hex are removed before the brackets go on.
std::string hex_string(const std::string& bytes) {
    std::string hex = ascii_hex(bytes);
    hex.pop_back();
    std::erase_if(hex, [](char c) { return c == '\n' || c == ' '; });
    return "<" + hex + ">";
}

// Cases in a loop are saved under the same default name, so each file replaces the previous one
// and has to be extracted before the next save.
class PictureForms : public testing::PdfFolderTest {};

// Declares the shared width and height, so the data given with it must have that size unless the
// image format carries its own.
std::string image_dictionary(const std::string& rest) {
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " " + rest + " >>";
}

// Runs a table of raw images, each alone in its own PDF. An empty expected list means that
// extraction must fail with the not-found text, in which case form is not looked at.
TEST_F(PictureForms, RawSamplesInEveryFilterChainColourSpaceAndBitDepth) {
    struct Case {
        std::string label;
        std::string dictionary;  // after Width and Height
        std::string data;
        PixelForm form;
        std::vector<std::uint8_t> expected;  // empty: passed over
    };
    const Picture rgb = plain(3, 8);
    const Picture grey = plain(1, 8);
    const std::string rgb8 = "/ColorSpace /DeviceRGB /BitsPerComponent 8 ";
    const TestPalette palette_rgb = make_palette(200, 3);
    // 199 entries make 597 bytes, while a hival of 199 calls for 200 entries and 600 bytes.
    const TestPalette palette_short = make_palette(199, 3);
    const TestPalette palette_cmyk = make_palette(16, 4);
    const TestPalette palette_grey = make_palette(4, 1);
    const Picture indexed_rgb = indexed(palette_rgb, 8, 200);
    // Indices here run up to 255 against 200 entries. The pixel at x = 6, y = 0 stores 6 × 37 + 11
    // = 233 and must come out as entry 199.
    const Picture clamped = indexed(palette_rgb, 8, 256);

    // A PDF lists filters in decoding order, so the encoders are nested with the first filter
    // outermost: [/ASCII85Decode /FlateDecode] needs ascii85(deflate(samples)).
    std::vector<Case> cases = {
        // Filters, each alone and chained.
        {"ASCIIHex", rgb8 + "/Filter /ASCIIHexDecode", ascii_hex(rgb.stored), PixelForm::rgb, rgb.expected},
        {"ASCII85", rgb8 + "/Filter /ASCII85Decode", ascii85(rgb.stored), PixelForm::rgb, rgb.expected},
        {"LZW, early change by default", rgb8 + "/Filter /LZWDecode", lzw(rgb.stored, true), PixelForm::rgb,
         rgb.expected},
        {"LZW, EarlyChange 0", rgb8 + "/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>", lzw(rgb.stored, false),
         PixelForm::rgb, rgb.expected},
        {"RunLength", rgb8 + "/Filter /RunLengthDecode", run_length(rgb.stored), PixelForm::rgb, rgb.expected},
        {"ASCII85 then Flate", rgb8 + "/Filter [/ASCII85Decode /FlateDecode]", ascii85(testing::deflate(rgb.stored)),
         PixelForm::rgb, rgb.expected},
        {"ASCIIHex, LZW, RunLength",
         rgb8 + "/Filter [/ASCIIHexDecode /LZWDecode /RunLengthDecode] /DecodeParms [null << /EarlyChange 1 >> null]",
         ascii_hex(lzw(run_length(rgb.stored), true)), PixelForm::rgb, rgb.expected},
        {"CCITTFax", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode", std::string(200, '\0'),
         PixelForm::grey, {}},
        {"JBIG2", "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", std::string(200, '\0'),
         PixelForm::grey, {}},
        {"DCT in the middle", rgb8 + "/Filter [/DCTDecode /FlateDecode]",
         testing::deflate(make_jpeg(width, height, JpegKind::rgb, {1, 2, 3})), PixelForm::rgb, {}},

        // Colour spaces.
        {"DeviceGray", "/ColorSpace /DeviceGray /BitsPerComponent 8", grey.stored, PixelForm::grey, grey.expected},
        {"CalGray", "/ColorSpace [/CalGray << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8", grey.stored,
         PixelForm::grey, grey.expected},
        {"CalRGB", "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8", rgb.stored,
         PixelForm::rgb, rgb.expected},
        {"DeviceCMYK", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", cmyk(8).stored, PixelForm::rgb, cmyk(8).expected},
        {"CMYK abbreviated", "/ColorSpace /CMYK /BitsPerComponent 8", cmyk(8).stored, PixelForm::rgb, cmyk(8).expected},
        {"Lab", "/ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8", rgb.stored, PixelForm::rgb,
         {}},
        {"Separation", "/ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>] "
                       "/BitsPerComponent 8",
         grey.stored, PixelForm::grey, {}},
        {"DeviceN", "/ColorSpace [/DeviceN [/A /B /C] /DeviceRGB << /FunctionType 2 /Domain [0 1] /N 1 >>] "
                    "/BitsPerComponent 8",
         rgb.stored, PixelForm::rgb, {}},
        {"Pattern", "/ColorSpace /Pattern /BitsPerComponent 8", rgb.stored, PixelForm::rgb, {}},

        // Bit depths.
        {"grey, 1 bit", "/ColorSpace /DeviceGray /BitsPerComponent 1", plain(1, 1).stored, PixelForm::grey,
         plain(1, 1).expected},
        {"grey, 2 bits", "/ColorSpace /DeviceGray /BitsPerComponent 2", plain(1, 2).stored, PixelForm::grey,
         plain(1, 2).expected},
        {"grey, 4 bits", "/ColorSpace /DeviceGray /BitsPerComponent 4", plain(1, 4).stored, PixelForm::grey,
         plain(1, 4).expected},
        {"grey, 16 bits", "/ColorSpace /DeviceGray /BitsPerComponent 16", plain(1, 16).stored, PixelForm::grey,
         plain(1, 16).expected},
        {"RGB, 4 bits", "/ColorSpace /DeviceRGB /BitsPerComponent 4", plain(3, 4).stored, PixelForm::rgb,
         plain(3, 4).expected},
        {"RGB, 16 bits", "/ColorSpace /DeviceRGB /BitsPerComponent 16", plain(3, 16).stored, PixelForm::rgb,
         plain(3, 16).expected},
        {"CMYK, 16 bits", "/ColorSpace /DeviceCMYK /BitsPerComponent 16", cmyk(16).stored, PixelForm::rgb,
         cmyk(16).expected},
        {"RGB, 16 bits, data too short", "/ColorSpace /DeviceRGB /BitsPerComponent 16",
         plain(3, 16).stored.substr(0, plain(3, 16).stored.size() - 1), PixelForm::rgb, {}},
        {"5 bits", "/ColorSpace /DeviceGray /BitsPerComponent 5", grey.stored, PixelForm::grey, {}},

        // TestPalettes.
        {"Indexed RGB, string table", "/ColorSpace [/Indexed /DeviceRGB 199 " + hex_string(palette_rgb.table) +
                                          "] /BitsPerComponent 8",
         indexed_rgb.stored, PixelForm::rgb, indexed_rgb.expected},
        {"Indexed, indices past hival take the last entry",
         "/ColorSpace [/Indexed /DeviceRGB 199 " + hex_string(palette_rgb.table) + "] /BitsPerComponent 8",
         clamped.stored, PixelForm::rgb, clamped.expected},
        {"Indexed, table one entry short",
         "/ColorSpace [/Indexed /DeviceRGB 199 " + hex_string(palette_short.table) + "] /BitsPerComponent 8",
         indexed_rgb.stored, PixelForm::rgb, {}},
        {"Indexed CMYK, 4-bit indices",
         "/ColorSpace [/Indexed /DeviceCMYK 15 " + hex_string(palette_cmyk.table) + "] /BitsPerComponent 4",
         indexed(palette_cmyk, 4, 16).stored, PixelForm::rgb, indexed(palette_cmyk, 4, 16).expected},
        {"Indexed grey, 2-bit indices",
         "/ColorSpace [/Indexed /DeviceGray 3 " + hex_string(palette_grey.table) + "] /BitsPerComponent 2",
         indexed(palette_grey, 2, 4).stored, PixelForm::grey, indexed(palette_grey, 2, 4).expected},
        {"Indexed, 1-bit indices",
         "/ColorSpace [/Indexed /DeviceRGB 1 " + hex_string(palette_rgb.table.substr(0, 6)) + "] /BitsPerComponent 1",
         indexed({palette_rgb.table.substr(0, 6), 3}, 1, 2).stored, PixelForm::rgb,
         indexed({palette_rgb.table.substr(0, 6), 3}, 1, 2).expected},
        {"Indexed, 16-bit indices",
         "/ColorSpace [/Indexed /DeviceRGB 199 " + hex_string(palette_rgb.table) + "] /BitsPerComponent 16",
         plain(1, 16).stored, PixelForm::rgb, {}},
        {"Indexed behind Flate", "/ColorSpace [/Indexed /RGB 199 " + hex_string(palette_rgb.table) +
                                     "] /BitsPerComponent 8 /Filter /FlateDecode",
         testing::deflate(indexed_rgb.stored), PixelForm::rgb, indexed_rgb.expected},

        // Image masks are stencils, not pictures.
        {"ImageMask", "/ImageMask true /BitsPerComponent 1", plain(1, 1).stored, PixelForm::grey, {}},
    };

    // ICC profiles and lookup tables as streams: the dictionary names them by
    // object number, so they are added first (objects 3 onwards).
    struct StreamCase {
        std::string label;
        // A function rather than a string, because an object number is known only once the stream
        // has been added to the PDF at hand.
        std::function<std::string(PdfBuilder&)> dictionary;
        std::string data;
        PixelForm form;
        std::vector<std::uint8_t> expected;
    };
    // Copies n into the returned function, which is called long after icc has returned. The
    // stream's text is no profile, so the cases that succeed show that /N alone settles how many
    // components are read.
    auto icc = [](int n) {
        return [n](PdfBuilder& pdf) {
            const int profile = pdf.add_stream("<< /N " + std::to_string(n) + " >>", "not really a profile");
            return "/ColorSpace [/ICCBased " + std::to_string(profile) + " 0 R] /BitsPerComponent 8";
        };
    };
    const std::vector<StreamCase> stream_cases = {
        {"ICCBased N=1", icc(1), grey.stored, PixelForm::grey, grey.expected},
        {"ICCBased N=3", icc(3), rgb.stored, PixelForm::rgb, rgb.expected},
        {"ICCBased N=4", icc(4), cmyk(8).stored, PixelForm::rgb, cmyk(8).expected},
        {"ICCBased N=2", icc(2), rgb.stored, PixelForm::rgb, {}},
        {"Indexed, table in a Flate stream",
         [&](PdfBuilder& pdf) {
             // The lookup table is compressed by itself, apart from the image data, which has no
             // filter here.
             const int table = pdf.add_stream("<< /Filter /FlateDecode >>", testing::deflate(palette_rgb.table));
             return "/ColorSpace [/Indexed /DeviceRGB 199 " + std::to_string(table) + " 0 R] /BitsPerComponent 8";
         },
         indexed_rgb.stored, PixelForm::rgb, indexed_rgb.expected},
        {"Indexed over ICCBased",
         [&](PdfBuilder& pdf) {
             const int profile = pdf.add_stream("<< /N 3 >>", "profile");
             return "/ColorSpace [/Indexed [/ICCBased " + std::to_string(profile) + " 0 R] 199 " +
                    hex_string(palette_rgb.table) + "] /BitsPerComponent 8";
         },
         indexed_rgb.stored, PixelForm::rgb, indexed_rgb.expected},
    };

    // Adds the image, saves, extracts and compares. A failed ASSERT leaves only this lambda, so
    // the remaining cases still run, and the label tells which one failed.
    auto check = [&](const std::string& label, PdfBuilder& pdf, const std::string& dictionary, const std::string& data,
                     PixelForm form, const std::vector<std::uint8_t>& expected) {
        pdf.add_stream(image_dictionary(dictionary), data);
        const auto path = save(pdf);
        auto raster = extract_map_image(path);
        if (expected.empty()) {
            ASSERT_FALSE(raster) << label;
            EXPECT_EQ(raster.error(), not_found) << label;
            return;
        }
        ASSERT_TRUE(raster) << label << ": " << raster.error();
        EXPECT_EQ(raster->width, width) << label;
        EXPECT_EQ(raster->height, height) << label;
        ASSERT_EQ(raster->form, form) << label;
        // Equal sizes are required before the comparison: mismatch stops at the shorter range, so
        // a cut-off result would otherwise look like a match.
        ASSERT_EQ(raster->samples.size(), expected.size()) << label;
        const std::vector<std::uint8_t> got(raster->samples.data(), raster->samples.data() + raster->samples.size());
        // Finds the position of the first wrong sample, which says more in a failure message than
        // two long dumps would.
        const auto mismatch = std::ranges::mismatch(got, expected);
        EXPECT_TRUE(mismatch.in1 == got.end()) << label << ": first difference at sample "
                                               << (mismatch.in1 - got.begin());
    };
    for (const auto& c : cases) {
        // A new PDF for each case keeps the image the only candidate, so a result cannot come from
        // another one.
        PdfBuilder pdf;
        check(c.label, pdf, c.dictionary, c.data, c.form, c.expected);
    }
    for (const auto& c : stream_cases) {
        PdfBuilder pdf;
        // This call also adds the profile or table to pdf, so it must be given the same builder
        // that check then saves.
        const std::string dictionary = c.dictionary(pdf);
        check(c.label, pdf, dictionary, c.data, c.form, c.expected);
    }
}

TEST_F(PictureForms, JpegsBehindFiltersAndInEveryColourForm) {
    struct Case {
        const char* label;
        JpegKind kind;
        std::vector<std::uint8_t> stored;
        std::string filter;
        // Applied to the finished JPEG; it must undo in reverse what the filters listed before
        // DCTDecode will decode.
        std::function<std::string(const std::string&)> encode;
        PixelForm form;
        std::vector<int> expected;  // empty: passed over
    };
    auto as_is = [](const std::string& jpeg) { return jpeg; };
    // Ink 20 cyan, 200 magenta, 100 yellow, 40 black.
    const std::vector<int> ink_rgb = {ink_to_light(20, 40), ink_to_light(200, 40), ink_to_light(100, 40)};
    // Both CMYK rows describe the same inks, once stored as 255 minus the ink and once directly,
    // and must give the same colour: 198, 46, 131.
    const std::vector<Case> cases = {
        {"after ASCII85", JpegKind::rgb, {200, 40, 10}, "[/ASCII85Decode /DCTDecode]", ascii85, PixelForm::rgb,
         {200, 40, 10}},
        {"after Flate and ASCIIHex", JpegKind::grey, {90}, "[/ASCIIHexDecode /FlateDecode /DCTDecode]",
         [](const std::string& jpeg) { return ascii_hex(testing::deflate(jpeg)); }, PixelForm::grey, {90}},
        {"abbreviated", JpegKind::rgb, {10, 40, 200}, "/DCT", as_is, PixelForm::rgb, {10, 40, 200}},
        {"CMYK, Adobe-inverted", JpegKind::cmyk, {255 - 20, 255 - 200, 255 - 100, 255 - 40}, "/DCTDecode", as_is,
         PixelForm::rgb, ink_rgb},
        {"CMYK, plain", JpegKind::cmyk_plain, {20, 200, 100, 40}, "/DCTDecode", as_is, PixelForm::rgb, ink_rgb},
        {"in the middle of the chain", JpegKind::rgb, {1, 2, 3}, "[/DCTDecode /ASCIIHexDecode]", ascii_hex,
         PixelForm::rgb, {}},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        // The dictionary says DeviceRGB even for grey and CMYK JPEGs, so the expected form shows
        // that the JPEG's own components decide.
        pdf.add_stream("<< /Subtype /Image /Width 24 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " +
                           c.filter + " >>",
                       c.encode(make_jpeg(24, 16, c.kind, c.stored)));
        auto raster = extract_map_image(save(pdf));
        if (c.expected.empty()) {
            ASSERT_FALSE(raster) << c.label;
            EXPECT_EQ(raster.error(), not_found) << c.label;
            continue;
        }
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(raster->width, 24u) << c.label;
        ASSERT_EQ(raster->form, c.form) << c.label;
        const auto n = samples_per_pixel(c.form);
        // The picture has one flat colour, so the first and last pixels are enough, and the last
        // one also shows that the final row arrived. JPEG loses a little precision, hence the
        // tolerance of 3.
        for (std::size_t at : {std::size_t{0}, raster->samples.size() - n}) {
            for (unsigned k = 0; k < n; ++k) EXPECT_NEAR(raster->samples.data()[at + k], c.expected[k], 3) << c.label << " " << k;
        }
    }
}

// Any value may be given by reference: a filter, the filter list, a filter
// in it, and the parameters. Such images were passed over, which lost real
// maps.
TEST_F(PictureForms, FiltersAndParametersGivenByReferenceAreFollowed) {
    const Picture rgb = plain(3, 8);
    std::string predicted;  // PNG "Up" rows of the stored samples
    const std::size_t row = std::size_t{width} * 3;
    // Each row of 37 × 3 = 111 bytes gets a leading tag byte; 2 selects the "Up" predictor, which
    // stores differences from the row above.
    for (std::size_t at = 0; at < rgb.stored.size(); at += row) {
        predicted += '\x02';
        for (std::size_t x = 0; x < row; ++x) {
            // The first row has nothing above it and is predicted from zeros.
            const auto above = at ? static_cast<unsigned char>(rgb.stored[at - row + x]) : 0u;
            // The difference wraps modulo 256: 5 below 250 is stored as 11, and 250 + 11 = 261
            // leads back to 5.
            predicted += static_cast<char>(static_cast<unsigned char>(rgb.stored[at + x]) - above);
        }
    }
    // Colors and Columns must describe the row exactly, since the decoder works out from them
    // where the next tag byte lies.
    const std::string parameters = "<< /Predictor 12 /Colors 3 /Columns " + std::to_string(width) + " >>";
    const struct {
        const char* label;
        std::function<std::string(PdfBuilder&)> filters;  // after /Filter, objects added as needed
        std::string data;
    } cases[] = {
        {"filter name", [](PdfBuilder& pdf) { return std::to_string(pdf.add_object("/FlateDecode")) + " 0 R"; },
         testing::deflate(rgb.stored)},
        {"filter list", [](PdfBuilder& pdf) { return std::to_string(pdf.add_object("[/AHx /Fl]")) + " 0 R"; },
         ascii_hex(testing::deflate(rgb.stored))},
        {"filter in the list",
         [](PdfBuilder& pdf) { return "[/ASCIIHexDecode " + std::to_string(pdf.add_object("/FlateDecode")) + " 0 R]"; },
         ascii_hex(testing::deflate(rgb.stored))},
        {"parameters",
         [&](PdfBuilder& pdf) {
             return "/FlateDecode /DecodeParms " + std::to_string(pdf.add_object(parameters)) + " 0 R";
         },
         testing::deflate(predicted)},
        {"parameters in the list",
         [&](PdfBuilder& pdf) {
             return "[/FlateDecode] /DecodeParms [" + std::to_string(pdf.add_object(parameters)) + " 0 R]";
         },
         testing::deflate(predicted)},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        // The filter function runs while the argument is being built, so the object it refers to
        // exists before the image stream is added.
        pdf.add_stream(image_dictionary("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " + c.filters(pdf)), c.data);
        auto raster = extract_map_image(save(pdf));
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(std::vector<std::uint8_t>(raster->samples.data(), raster->samples.data() + raster->samples.size()),
                  rgb.expected)
            << c.label;
    }

    // A JPEG behind a filter list given by reference.
    PdfBuilder pdf;
    const int list = pdf.add_object("[/FlateDecode /DCTDecode]");
    pdf.add_stream(image_dictionary("/ColorSpace /DeviceRGB /Filter " + std::to_string(list) + " 0 R"),
                   testing::deflate(make_jpeg(24, 16, JpegKind::rgb, {200, 40, 10})));
    auto raster = extract_map_image(save(pdf));
    ASSERT_TRUE(raster) << raster.error();
    // The dictionary declares a width of 37, but the JPEG is 24 wide and its own size counts.
    EXPECT_EQ(raster->width, 24u);
}

// The same formula as in make_picture; the cast to 8 bits takes it modulo 256.
std::uint8_t jpx_sample(std::uint32_t x, std::uint32_t y, unsigned c) {
    return static_cast<std::uint8_t>(x * 37 + y * 91 + c * 53 + (x * y) % 7 + 11);
}

// Lossless codestreams, so the samples come back exactly.
TEST_F(PictureForms, Jpeg2000InEveryComponentForm) {
    struct Case {
        const char* label;
        std::string dictionary;  // after Width and Height
        std::function<std::string(const std::string&)> encode;
        std::string codestream;
        PixelForm form;
        // Gives the expected output samples of one pixel, which can be fewer than the codestream's
        // components.
        std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)> pixel;  // nullptr: passed over
    };
    auto as_is = [](const std::string& bytes) { return bytes; };
    // Uses component 0 only. It also serves the RGB codestream under DeviceGray, where the other
    // two components are to be ignored.
    auto grey = [](std::uint32_t x, std::uint32_t y) { return std::vector<std::uint8_t>{jpx_sample(x, y, 0)}; };
    auto rgb = [](std::uint32_t x, std::uint32_t y) {
        return std::vector<std::uint8_t>{jpx_sample(x, y, 0), jpx_sample(x, y, 1), jpx_sample(x, y, 2)};
    };
    // Four components are taken as inks with 255 as full ink, without the inversion of Adobe
    // JPEGs.
    auto cmyk = [](std::uint32_t x, std::uint32_t y) {
        const unsigned black = jpx_sample(x, y, 3);
        return std::vector<std::uint8_t>{ink_to_light(jpx_sample(x, y, 0), black),
                                         ink_to_light(jpx_sample(x, y, 1), black),
                                         ink_to_light(jpx_sample(x, y, 2), black)};
    };
    const std::string grey_j2k = testing::make_jpx(width, height, 1, jpx_sample);
    const std::string rgb_j2k = testing::make_jpx(width, height, 3, jpx_sample);
    const std::string four_j2k = testing::make_jpx(width, height, 4, jpx_sample);
    const std::string rgb_jp2 = testing::make_jpx(width, height, 3, jpx_sample, true, OPJ_CLRSPC_SRGB);
    // make_jpx returns an empty string when encoding fails. Stopping here keeps a broken fixture
    // from looking like a fault in extraction, or like a rightly refused image.
    ASSERT_FALSE(grey_j2k.empty() || rgb_j2k.empty() || four_j2k.empty() || rgb_jp2.empty());
    const std::vector<Case> cases = {
        {"grey, no ColorSpace", "/Filter /JPXDecode", as_is, grey_j2k, PixelForm::grey, grey},
        {"RGB, DeviceRGB", "/ColorSpace /DeviceRGB /Filter /JPXDecode", as_is, rgb_j2k, PixelForm::rgb, rgb},
        {"RGB JP2, no ColorSpace", "/Filter /JPXDecode", as_is, rgb_jp2, PixelForm::rgb, rgb},
        {"four components, no ColorSpace", "/Filter /JPXDecode", as_is, four_j2k, PixelForm::rgb, cmyk},
        {"four components, DeviceCMYK", "/ColorSpace /DeviceCMYK /Filter /JPXDecode", as_is, four_j2k, PixelForm::rgb,
         cmyk},
        {"RGB read as grey by the PDF's ColorSpace", "/ColorSpace /DeviceGray /Filter /JPXDecode", as_is, rgb_j2k,
         PixelForm::grey, grey},
        {"after ASCII85 and Flate", "/Filter [/ASCII85Decode /FlateDecode /JPXDecode]",
         [](const std::string& bytes) { return ascii85(testing::deflate(bytes)); }, rgb_j2k, PixelForm::rgb, rgb},
        {"grey with a CMYK ColorSpace", "/ColorSpace /DeviceCMYK /Filter /JPXDecode", as_is, grey_j2k, PixelForm::rgb,
         nullptr},
        {"Indexed", "/ColorSpace [/Indexed /DeviceRGB 0 <000000>] /Filter /JPXDecode", as_is, grey_j2k,
         PixelForm::rgb, nullptr},
        {"cut short", "/Filter /JPXDecode", as_is, rgb_j2k.substr(0, rgb_j2k.size() * 2 / 3), PixelForm::rgb,
         nullptr},
        {"not a codestream", "/Filter /JPXDecode", as_is, std::string(400, 'j'), PixelForm::rgb, nullptr},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        pdf.add_stream(image_dictionary(c.dictionary), c.encode(c.codestream));
        auto raster = extract_map_image(save(pdf));
        if (!c.pixel) {
            ASSERT_FALSE(raster) << c.label;
            EXPECT_EQ(raster.error(), not_found) << c.label;
            continue;
        }
        ASSERT_TRUE(raster) << c.label << ": " << raster.error();
        EXPECT_EQ(raster->width, width) << c.label;
        EXPECT_EQ(raster->height, height) << c.label;
        ASSERT_EQ(raster->form, c.form) << c.label;
        std::vector<std::uint8_t> expected;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                auto samples = c.pixel(x, y);
                expected.insert(expected.end(), samples.begin(), samples.end());
            }
        }
        EXPECT_EQ(std::vector<std::uint8_t>(raster->samples.data(), raster->samples.data() + raster->samples.size()),
                  expected)
            << c.label;
    }
}

// A few hundred bytes whose header declares 1073741824 × 1073741824: the
// memory OpenJPEG would need is refused before anything is decoded.
TEST_F(PictureForms, AJpeg2000DeclaringMoreThanMemoryIsRefusedBeforeDecoding) {
    std::string codestream = testing::make_jpx(width, height, 3, jpx_sample);
    // Finds the marker of the size segment. Two bytes each of marker, length and capabilities put
    // Xsiz at offset 6 and Ysiz at 10; the image offset takes 14 to 21, so the tile size follows
    // at 22 and 26. The value written, 0x40000000, is 1073741824, and its literal needs the s
    // suffix to keep the zero bytes.
    const auto siz = codestream.find("\xff\x51");
    ASSERT_NE(siz, std::string::npos);
    // Xsiz, Ysiz, then (after the image offset) XTsiz, YTsiz: one huge tile.
    for (std::size_t field : {siz + 6, siz + 10, siz + 22, siz + 26}) codestream.replace(field, 4, "\x40\0\0\0"s);
    PdfBuilder pdf;
    pdf.add_stream(image_dictionary("/Filter /JPXDecode"), codestream);
    auto raster = extract_map_image(save(pdf));
    ASSERT_FALSE(raster);
    // A shortage of memory is reported with the declared size, unlike a form that is merely passed
    // over.
    EXPECT_EQ(raster.error(), "Недостаточно памяти для изображения карты 1073741824 × 1073741824");
}

// qpdf's writer drops a Crypt filter, so this file is written by hand (qpdf
// finds the objects without a cross-reference table).
TEST_F(PictureForms, ACryptFilterIsPassedOver) {
    // Six bytes are exactly two RGB pixels, and an Identity crypt filter leaves data unchanged, so
    // the image is refused for the filter's name and not for bad data.
    const std::string samples = testing::deflate(std::string(6, 'x'));
    const std::string pdf = "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                            "3 0 obj << /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                            "/Filter [/Crypt /FlateDecode] /DecodeParms [<< /Name /Identity >> null] /Length " +
                            std::to_string(samples.size()) + " >>\nstream\n" + samples +
                            "\nendstream endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    testing::write_text(folder_ / "crypt.pdf", pdf);
    auto raster = extract_map_image((folder_ / "crypt.pdf").string());
    ASSERT_FALSE(raster);
    EXPECT_EQ(raster.error(), not_found);
    // Extraction gives only its general message; the inspection report names the actual reason, so
    // it is checked as well.
    auto report = inspect_pdf_images((folder_ / "crypt.pdf").string());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ((*report)["images"][0]["skipped"], "unsupported filter Crypt") << report->dump();
}

// A small plain JPEG logo must not win over the larger map beside it just
// because the map is stored in a form that was once passed over.
TEST_F(PictureForms, ALargerIndexedMapBeatsASmallJpegLogo) {
    const TestPalette palette = make_palette(200, 3);
    const Picture map = indexed(palette, 8, 200);
    PdfBuilder pdf;
    // 16 × 16 makes 256 pixels against the map's 37 × 30 = 1110. The logo is added first, so it
    // also comes first in the file.
    pdf.add_jpeg_image(make_jpeg(16, 16, JpegKind::rgb, {255, 0, 0}));
    const int profile = pdf.add_stream("<< /N 3 >>", "profile");
    pdf.add_stream(image_dictionary("/ColorSpace [/Indexed [/ICCBased " + std::to_string(profile) + " 0 R] 199 " +
                                    hex_string(palette.table) + "] /BitsPerComponent 8 /Filter /FlateDecode"),
                   testing::deflate(map.stored));
    const auto path = save(pdf);
    auto raster = extract_map_image(path);
    ASSERT_TRUE(raster) << raster.error();
    EXPECT_EQ(raster->width, width);
    EXPECT_EQ(std::vector<std::uint8_t>(raster->samples.data(), raster->samples.data() + raster->samples.size()),
              map.expected);

    auto report = inspect_pdf_images(path);
    ASSERT_TRUE(report) << report.error();
    const Json& images = (*report)["images"];
    // The profile is a stream too but not an image, so only the logo and the map are listed, in
    // the order they were added.
    ASSERT_EQ(images.size(), 2u) << report->dump();
    EXPECT_EQ(images[1]["filters"], Json::parse(R"(["FlateDecode"])"));
    // The description nests the base space with its component count and ends with hival.
    EXPECT_EQ(images[1]["colour_space"], "Indexed(ICCBased/N=3,199)");
    EXPECT_EQ(images[1]["bits"], 8);
    EXPECT_EQ(images[1]["form"], "rgb");
    EXPECT_EQ((*report)["winner"]["width"], width);
}

}  // namespace
}  // namespace plexora
