#pragma once
// Small PDFs and JPEGs made in code for the extraction and conversion tests.
// Header-only so any test program can use it.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>
#include <zlib.h>

namespace plexora::testing {

// cmyk and ycck carry the Adobe segment (samples stored inverted);
// cmyk_plain has none (255 = full ink).
enum class JpegKind { grey, rgb, cmyk, ycck, cmyk_plain };

// A JPEG of one flat colour, given as the samples of one input pixel
// (1 for grey, 3 for RGB, 4 for CMYK and YCCK as stored, Adobe-inverted).
// A noisy one has every sample disturbed, so that its scan data is large.
inline std::string make_jpeg(std::uint32_t width, std::uint32_t height, JpegKind kind, std::vector<std::uint8_t> pixel,
                             bool progressive = false, bool noisy = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = static_cast<int>(pixel.size());
    cinfo.in_color_space = kind == JpegKind::grey ? JCS_GRAYSCALE : kind == JpegKind::rgb ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (kind == JpegKind::ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (kind == JpegKind::cmyk_plain) cinfo.write_Adobe_marker = FALSE;
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row;
    for (std::uint32_t x = 0; x < width; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
    std::uint32_t noise = 12345;
    while (cinfo.next_scanline < height) {
        if (noisy) {
            for (auto& sample : row) sample = static_cast<std::uint8_t>(noise = noise * 1103515245u + 12345u) ;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string jpeg(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

// A lossless JPEG 2000 picture of 8-bit components, as a raw codestream or
// a JP2 file (which records `space`); `sample(x, y, component)` gives the
// samples.
inline std::string make_jpx(std::uint32_t width, std::uint32_t height, unsigned components,
                            const std::function<std::uint8_t(std::uint32_t, std::uint32_t, unsigned)>& sample,
                            bool jp2 = false, OPJ_COLOR_SPACE space = OPJ_CLRSPC_UNSPECIFIED) {
    std::vector<opj_image_cmptparm_t> parameters(components);
    for (auto& component : parameters) {
        component = {};
        component.dx = component.dy = 1;
        component.w = width;
        component.h = height;
        component.prec = 8;
    }
    opj_image_t* image = opj_image_create(components, parameters.data(), space);
    image->x1 = width;
    image->y1 = height;
    for (unsigned c = 0; c < components; ++c) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) image->comps[c].data[y * width + x] = sample(x, y, c);
        }
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;  // lossless
    settings.cp_disto_alloc = 1;
    settings.numresolution = 2;
    settings.tcp_mct = components >= 3 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &settings, image);

    struct Output {
        std::string bytes;
        std::size_t at = 0;
    } output;
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &output, nullptr);
    opj_stream_set_write_function(stream, [](void* data, OPJ_SIZE_T size, void* user) -> OPJ_SIZE_T {
        auto& out = *static_cast<Output*>(user);
        if (out.bytes.size() < out.at + size) out.bytes.resize(out.at + size);
        std::memcpy(out.bytes.data() + out.at, data, size);
        out.at += size;
        return size;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T count, void* user) -> OPJ_OFF_T {
        auto& out = *static_cast<Output*>(user);
        out.at += static_cast<std::size_t>(count);
        if (out.bytes.size() < out.at) out.bytes.resize(out.at);
        return count;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T position, void* user) -> OPJ_BOOL {
        static_cast<Output*>(user)->at = static_cast<std::size_t>(position);
        return OPJ_TRUE;
    });
    const bool encoded = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                         opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return encoded ? output.bytes : std::string();
}

inline std::string deflate(const std::string& data) {
    std::string out;
    Pl_String sink("deflated", nullptr, out);
    Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    return out;
}

// The zlib stream of `unit` repeated `count` times, made without feeding all
// of it: after a full flush each copy compresses to the same bytes, so one
// copy's bytes are repeated and the checksum is combined.
inline std::string zlib_of_repeated(const std::string& unit, std::size_t count) {
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    auto run = [&](const std::string& input, int flush) {
        std::string out;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = static_cast<uInt>(input.size());
        do {
            unsigned char buffer[65536];
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        return out;
    };
    std::string out = run(unit, Z_FULL_FLUSH);  // header and the first copy
    const std::string copy = run(unit, Z_FULL_FLUSH);
    std::string tail = run("", Z_FINISH);
    deflateEnd(&stream);
    for (std::size_t i = 1; i < count; ++i) out += copy;
    const uLong unit_sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(unit.data()),
                                   static_cast<uInt>(unit.size()));
    uLong sum = unit_sum;
    for (std::size_t i = 1; i < count; ++i) sum = adler32_combine(sum, unit_sum, static_cast<z_off_t>(unit.size()));
    for (int i = 0; i < 4; ++i) tail[tail.size() - 4 + i] = static_cast<char>((sum >> (24 - 8 * i)) & 0xff);
    return out + tail;
}

// `count` × `unit` zero bytes deflated `levels` times over: a few kilobytes
// that inflate to as much as a picture of gigabytes declares.
inline std::string nested_flate_zeros(std::size_t unit, std::size_t count, int levels) {
    std::string data = zlib_of_repeated(std::string(unit, '\0'), count);
    for (int level = 1; level < levels; ++level) data = deflate(data);
    return data;
}

// What extraction says when no image can be the map (the product's text).
inline const std::string not_found_text =
    "В PDF не найдено поддерживаемое изображение карты. Поддерживаются PDF, где карта — встроенная картинка (JPEG, "
    "JPEG 2000 или растр без потерь), картинка из нескольких частей или рисунок на странице.";

// A PDF built object by object. Objects keep the order in which they are
// added (after the catalogue and the page tree, objects 1 and 2), and none
// is used by a page unless a test says so.
class PdfBuilder {
public:
    PdfBuilder() { pdf_.emptyPDF(); }

    // `dictionary` in PDF syntax, e.g. "<< /Subtype /Image /Width 2 >>".
    // Returns the stream's object number in the written file.
    int add_stream(const std::string& dictionary, const std::string& data) {
        auto stream = pdf_.newStream();
        stream.replaceDict(QPDFObjectHandle::parse(&pdf_, dictionary));
        stream.replaceStreamData(data, QPDFObjectHandle(), QPDFObjectHandle());
        return stream.getObjectID();
    }

    // Any other object, in PDF syntax; returns its object number.
    int add_object(const std::string& syntax) {
        return pdf_.makeIndirectObject(QPDFObjectHandle::parse(&pdf_, syntax)).getObjectID();
    }

    int add_raw_image(std::uint32_t width, std::uint32_t height, const std::string& colour_space,
                      const std::string& samples, const std::string& extra = "") {
        return add_stream("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
                              std::to_string(height) + " /ColorSpace " + colour_space + " /BitsPerComponent 8 " +
                              extra + " >>",
                          samples);
    }

    int add_jpeg_image(const std::string& jpeg, const std::string& extra = "") {
        return add_stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Filter /DCTDecode " + extra + " >>",
                          jpeg);
    }

    // Sets `key` of object `object`'s dictionary (a stream's too) to `syntax`.
    void replace_key(int object, const std::string& key, const std::string& syntax) {
        auto handle = pdf_.getObjectByID(object, 0);
        (handle.isStream() ? handle.getDict() : handle).replaceKey(key, QPDFObjectHandle::parse(&pdf_, syntax));
    }

    // A page at the end of the page tree that draws `content` with
    // `resources` (PDF syntax; objects named by the numbers add_* return).
    void add_page(const std::string& content, const std::string& resources = "<< >>",
                  const std::string& media_box = "[0 0 612 792]", const std::string& extra = "") {
        auto page = QPDFObjectHandle::parse(&pdf_, "<< /Type /Page /MediaBox " + media_box + " /Resources " +
                                                       resources + " " + extra + " >>");
        page.replaceKey("/Contents", pdf_.newStream(content));
        QPDFPageDocumentHelper(pdf_).addPage(pdf_.makeIndirectObject(page), false);
    }

    // Writes the file; `configure` may set up encryption.
    void save(const std::filesystem::path& path, const std::function<void(QPDFWriter&)>& configure = {}) {
        const auto file = testing::utf8_text(path);
        QPDFWriter writer(pdf_, file.c_str());
        writer.setPreserveUnreferencedObjects(true);
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setObjectStreamMode(qpdf_o_disable);
        writer.setStaticID(true);
        if (configure) configure(writer);
        writer.write();
    }

private:
    QPDF pdf_;
};

// A test with a private folder for the PDFs it writes.
class PdfFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testing::unique_temporary_folder("plexora-pdf");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string save(PdfBuilder& pdf, const std::string& name = "map.pdf") {
        auto path = folder_ / name;
        pdf.save(path);
        return path.string();
    }

    std::filesystem::path folder_;
};

}  // namespace plexora::testing
