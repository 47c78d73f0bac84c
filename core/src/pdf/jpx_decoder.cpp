/*
 * Turns JPEG 2000 data held in memory into rows of 8-bit samples, using OpenJPEG. The public
 * functions that read the picture open a Decode, which picks the codec from the first bytes and
 * reads the header, and info_of then settles size and colour space. Decoding goes on to check the
 * memory, decodes the whole image, and only then begins the sink and fills the rows it lends,
 * committing each batch before asking for the next. Unusable data comes back as a text inside the
 * value, while a sink failure or too little memory comes back as the error.
 */
#include "pdf/jpx_decoder.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>


namespace plexora {

namespace {

// Bytes in memory as an OpenJPEG input stream.
struct MemoryInput {
    // A view, not a copy: the caller's bytes must outlive the Decode that reads them.
    std::span<const std::uint8_t> bytes;
    // Stays within 0 to bytes.size(), as read and skip clamp and seek refuses more, so the
    // subtraction for the bytes left cannot wrap.
    std::size_t offset = 0;

    static OPJ_SIZE_T read(void* buffer, OPJ_SIZE_T size, void* user) {
        auto& input = *static_cast<MemoryInput*>(user);
        const std::size_t left = input.bytes.size() - input.offset;
        // OpenJPEG takes -1, not 0, as the end of the stream.
        if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
        const std::size_t take = std::min<std::size_t>(size, left);
        std::memcpy(buffer, input.bytes.data() + input.offset, take);
        input.offset += take;
        return take;
    }
    static OPJ_OFF_T skip(OPJ_OFF_T count, void* user) {
        auto& input = *static_cast<MemoryInput*>(user);
        if (count < 0) return -1;
        const std::size_t left = input.bytes.size() - input.offset;
        // A skip past the end stops at the end and reports the shorter step: with 10 bytes left, a
        // skip of 25 returns 10.
        const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(count), left);
        input.offset += step;
        return static_cast<OPJ_OFF_T>(step);
    }
    static OPJ_BOOL seek(OPJ_OFF_T position, void* user) {
        auto& input = *static_cast<MemoryInput*>(user);
        // A position equal to the size is allowed; the next read then reports the end.
        if (position < 0 || static_cast<std::uint64_t>(position) > input.bytes.size()) return OPJ_FALSE;
        input.offset = static_cast<std::size_t>(position);
        return OPJ_TRUE;
    }
};

constexpr std::uint8_t jp2_signature[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
constexpr std::uint8_t codestream_start[] = {0xff, 0x4f, 0xff, 0x51};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> bytes, const std::uint8_t (&start)[N]) {
    // The size is tested first, because std::equal would otherwise read past the end of shorter
    // data.
    return bytes.size() >= N && std::equal(start, start + N, bytes.begin());
}

struct StreamDeleter {
    void operator()(opj_stream_t* stream) const noexcept { opj_stream_destroy(stream); }
};
struct CodecDeleter {
    void operator()(opj_codec_t* codec) const noexcept { opj_destroy_codec(codec); }
};
struct ImageDeleter {
    void operator()(opj_image_t* image) const noexcept { opj_image_destroy(image); }
};

// Keeps only the first message, so later ones cannot replace it, and trims its line end because
// callers put the text after a prefix. `user` is the string that open() registers, Decode::error.
void keep_message(const char* message, void* user) {
    auto& text = *static_cast<std::string*>(user);
    if (text.empty()) {
        text = message;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    }
}
// Warnings and notes are dropped so that they never fill the text failure() returns.
void ignore_message(const char*, void*) {}

// One open decode: input, codec and the image once its header is read.
struct Decode {
    // The stream keeps this member's address, so a Decode must stay where it is once opened.
    // Declared first, it is destroyed last, after the stream that reads from it.
    MemoryInput input;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_image_t, ImageDeleter> image;
    std::string error;

    // Returns nullopt when the header is read and `image` is set, else the reason without the
    // "JPEG 2000: " prefix, which the callers add.
    std::optional<std::string> open(std::span<const std::uint8_t> bytes) {
        OPJ_CODEC_FORMAT format;
        if (starts_with(bytes, jp2_signature)) {
            format = OPJ_CODEC_JP2;
        } else if (starts_with(bytes, codestream_start)) {
            format = OPJ_CODEC_J2K;
        } else {
            return "not a JPEG 2000 codestream";
        }
        input.bytes = bytes;
        stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
        codec.reset(opj_create_decompress(format));
        if (!stream || !codec) return "not enough memory to decode";
        // No free function is passed, since the input belongs to this Decode and not to the
        // stream.
        opj_stream_set_user_data(stream.get(), &input, nullptr);
        opj_stream_set_user_data_length(stream.get(), bytes.size());
        opj_stream_set_read_function(stream.get(), MemoryInput::read);
        opj_stream_set_skip_function(stream.get(), MemoryInput::skip);
        opj_stream_set_seek_function(stream.get(), MemoryInput::seek);
        // Registered before the setup, so that a failure there already has OpenJPEG's own words.
        opj_set_error_handler(codec.get(), keep_message, &error);
        opj_set_warning_handler(codec.get(), ignore_message, nullptr);
        opj_set_info_handler(codec.get(), ignore_message, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters)) return failure("decoder setup failed");
        // Otherwise a codestream cut short decodes "successfully", the
        // missing part left flat, and would pass for a map.
        if (!opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE)) return failure("decoder setup failed");
        opj_image_t* read = nullptr;
        const bool header = opj_read_header(stream.get(), codec.get(), &read);
        // Ownership is taken before the result is tested, so an image left by a failed header read
        // is freed too.
        image.reset(read);
        if (!header || !image) return failure("unreadable header");
        return std::nullopt;
    }

    std::string failure(const char* fallback) const { return error.empty() ? fallback : error; }
};

std::expected<JpxInfo, std::string> info_of(const opj_image_t& image, std::optional<SampleSpace> space) {
    // Also keeps the unsigned subtractions below from wrapping. The size is the span between the
    // corners: x0 = 100 and x1 = 1100 give a width of 1000.
    if (image.x1 <= image.x0 || image.y1 <= image.y0) return std::unexpected("JPEG 2000: empty picture");
    JpxInfo info{image.x1 - image.x0, image.y1 - image.y0, image.numcomps, SampleSpace::grey};
    if (space) {
        info.space = *space;
    } else if (info.components == 3) {
        info.space = SampleSpace::rgb;
    } else if (info.components == 4) {
        info.space = image.color_space == OPJ_CLRSPC_SRGB ? SampleSpace::rgb : SampleSpace::cmyk;
    } else if (info.components != 1 && info.components != 2) {
        return std::unexpected("JPEG 2000: " + std::to_string(info.components) + " components");
    }
    // A space given by the caller skips the count tests above, so too few components, or none, are
    // caught here.
    if (info.components < components_of(info.space)) {
        return std::unexpected("JPEG 2000: " + std::to_string(info.components) + " components for the colour space");
    }
    // Only the components that will be read are tested. A precision of 1 to 31 keeps the shifts in
    // to_8_bits in range and its divisor above zero; a size above zero keeps `w - 1` and `h - 1`
    // in decode_jpx from wrapping.
    for (unsigned c = 0; c < components_of(info.space); ++c) {
        const opj_image_comp_t& component = image.comps[c];
        if (component.prec < 1 || component.prec > 31 || component.w == 0 || component.h == 0) {
            return std::unexpected("JPEG 2000: unusable component " + std::to_string(c));
        }
    }
    return info;
}

// OpenJPEG holds every component as 32-bit samples while decoding; that
// much memory must be there, or the picture is refused before decoding.
bool memory_allows(const opj_image_t& image, const JpxInfo& info, const MemoryRoom& room) {
    std::uint64_t bytes = 0;
    // Counts all components of the image, not just those the space uses: 10000 × 8000 pixels with
    // 3 components need 960,000,000 bytes. Width times height fits 64 bits; an overflow in the
    // second product counts as too large.
    if (__builtin_mul_overflow(std::uint64_t{info.width} * info.height, std::uint64_t{image.numcomps} * 4, &bytes)) {
        return false;
    }
    return room.allows(bytes);
}

// One decoded sample as 8 bits: signed samples moved to start at 0, more
// than 8 bits keep their high bits, fewer are scaled to 0–255.
std::uint8_t to_8_bits(OPJ_INT32 value, const opj_image_comp_t& component) {
    const unsigned precision = component.prec;
    std::int64_t v = value;
    if (component.sgnd) v += std::int64_t{1} << (precision - 1);
    const std::int64_t top = (std::int64_t{1} << precision) - 1;
    // Values outside the declared precision are clamped first. Then 12-bit 4095 becomes 4095 >> 4
    // = 255, 4-bit 7 becomes 7 * 255 / 15 = 119, and signed 8-bit -128, moved to 0, stays 0.
    v = std::clamp<std::int64_t>(v, 0, top);
    if (precision > 8) return static_cast<std::uint8_t>(v >> (precision - 8));
    return static_cast<std::uint8_t>(v * 255 / top);
}

}  // namespace

bool looks_like_jpx(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, jp2_signature) || starts_with(bytes, codestream_start);
}

std::expected<JpxInfo, std::string> read_jpx_info(std::span<const std::uint8_t> bytes,
                                                  std::optional<SampleSpace> space) {
    Decode decode;
    if (auto refused = decode.open(bytes)) return std::unexpected("JPEG 2000: " + *refused);
    return info_of(*decode.image, space);
}

Result<std::optional<std::string>> decode_jpx(std::span<const std::uint8_t> bytes, std::optional<SampleSpace> space,
                                              std::vector<DecodeRange> ranges, RowSink& sink, const MemoryRoom& room) {
    Decode decode;
    if (auto refused = decode.open(bytes)) return std::optional<std::string>("JPEG 2000: " + *refused);
    auto info = info_of(*decode.image, space);
    // This text already carries the prefix, unlike the one from open().
    if (!info) return std::optional<std::string>(info.error());
    if (!memory_allows(*decode.image, *info, room)) return fail(too_large_text(info->width, info->height));
    // Both calls must succeed before the sink is begun, so damaged data leaves the sink untouched.
    if (!opj_decode(decode.codec.get(), decode.stream.get(), decode.image.get()) ||
        !opj_end_decompress(decode.codec.get(), decode.stream.get())) {
        return std::optional<std::string>("JPEG 2000: " + decode.failure("data ended early"));
    }
    const opj_image_t& image = *decode.image;
    const unsigned components = components_of(info->space);
    for (unsigned c = 0; c < components; ++c) {
        if (!image.comps[c].data) return std::optional<std::string>("JPEG 2000: component without data");
    }

    // The layout says 8 bits whatever the file's precision, because to_8_bits has brought every
    // sample there before the converter sees it.
    RowConverter converter(info->width, StoredLayout{info->space, 8, std::nullopt, std::move(ranges)});
    const PictureShape shape{info->width, info->height, converter.form()};
    if (auto begun = sink.begin(shape); !begun) return fail(begun.error());
    std::vector<std::uint8_t> stored(converter.stored_row_bytes());
    std::uint32_t y = 0;
    while (y < info->height) {
        const RowSink::Room room = sink.room();
        // The sink may lend more rows than are left, so the last batch is cut to the picture's
        // height.
        const std::uint32_t count = std::min(room.count, info->height - y);
        for (std::uint32_t k = 0; k < count; ++k, ++y) {
            for (unsigned c = 0; c < components; ++c) {
                // Subsampled components cover the picture with fewer samples.
                const opj_image_comp_t& component = image.comps[c];
                // Maps a picture row to the component's nearest row above: with 1000 picture rows
                // and 500 component rows, rows 998 and 999 both read row 499. Columns are mapped
                // the same way.
                const std::uint64_t cy = std::min<std::uint64_t>(std::uint64_t{y} * component.h / info->height, component.h - 1);
                const OPJ_INT32* row = component.data + cy * component.w;
                for (std::uint32_t x = 0; x < info->width; ++x) {
                    const std::uint64_t cx = std::min<std::uint64_t>(std::uint64_t{x} * component.w / info->width, component.w - 1);
                    // Samples are interleaved by pixel, so the row is ready for the converter only
                    // after the loop over the components has ended.
                    stored[std::size_t{x} * components + c] = to_8_bits(row[cx], component);
                }
            }
            converter.convert(stored.data(), room.rows + std::size_t{k} * shape.row_bytes());
        }
        if (auto committed = sink.commit(count); !committed) return fail(committed.error());
    }
    return std::optional<std::string>();
}

}  // namespace plexora
