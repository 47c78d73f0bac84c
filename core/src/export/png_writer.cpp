/*
 * Writes an 8-bit RGB picture as PNG into a byte sink, holding one row and one output buffer
 * instead of the whole picture. begin sends the signature and IHDR, write_rows feeds rows into a
 * single zlib stream that spans all IDAT chunks, and finish closes that stream and sends IEND. The
 * calls must come in that order, with exactly the announced number of rows before finish. An error
 * from the sink, from zlib or in the row count marks the writer failed, and it then refuses
 * further work; one writer makes one picture.
 */
#include "export/png_writer.hpp"

#include <zlib.h>

#include <array>
#include <string>
#include <vector>

namespace plexora {

namespace {

constexpr std::string_view failure_prefix = "Ошибка записи PNG: ";
// PNG keeps width and height within 31 bits.
constexpr std::uint32_t largest_side = 0x7fffffff;
// Compressed data goes out as IDAT chunks of this size.
constexpr std::size_t chunk_size = 256 * 1024;
// zlib's default: what other PNG writers use, a fair trade of time for size.
constexpr int compression_level = 6;

// Most significant byte first, as PNG wants: 768 goes out as 00 00 03 00.
void put_u32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>(value >> 16);
    out += static_cast<char>(value >> 8);
    out += static_cast<char>(value);
}

// Length, type, data and the CRC of type and data.
std::string chunk(std::string_view type, std::string_view data) {
    std::string bytes;
    // 12 is the length, type and CRC at 4 bytes each. The length field counts the data alone, so
    // IEND carries 0.
    bytes.reserve(data.size() + 12);
    put_u32(bytes, static_cast<std::uint32_t>(data.size()));
    bytes += type;
    bytes += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    // zlib takes a null pointer as a request for the starting value, and an
    // empty view may hold one.
    if (!data.empty()) crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    put_u32(bytes, static_cast<std::uint32_t>(crc));
    return bytes;
}

}  // namespace

struct PngRowWriter::State {
    z_stream stream{};
    // Set once deflateInit has succeeded. It tells the destructor that there is a stream to free,
    // and begin that the writer is taken.
    bool stream_made = false;
    bool failed = false;
    bool finished = false;
    ByteSink out;
    std::uint32_t width = 0;
    std::uint32_t rows_left = 0;
    std::vector<std::uint8_t> compressed;
    // One row with its filter byte in front.
    std::vector<std::uint8_t> row;

    ~State() {
        if (stream_made) deflateEnd(&stream);
    }

    Status fail_with(std::string text) {
        failed = true;
        return fail(std::move(text));
    }

    // Sends what deflate has made so far as one IDAT chunk.
    Status send_compressed() {
        // avail_out is the room still free, so the difference is what deflate has written since
        // the last send. Nothing written means no chunk, not an empty one.
        const std::size_t made = compressed.size() - stream.avail_out;
        if (made > 0) {
            auto sent = out(chunk("IDAT", std::string_view(reinterpret_cast<const char*>(compressed.data()), made)));
            if (!sent) return fail_with(sent.error());
        }
        stream.next_out = compressed.data();
        stream.avail_out = static_cast<uInt>(compressed.size());
        return {};
    }

    // Returns success only when all input is taken or, with Z_FINISH, when the stream has ended. A
    // full buffer is sent and deflate called again, as zlib may hold more output than fitted.
    Status deflate_input(const std::uint8_t* bytes, std::size_t size, int flush) {
        stream.next_in = const_cast<Bytef*>(bytes);
        stream.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int result = deflate(&stream, flush);
            if (result == Z_STREAM_END) return send_compressed();
            // Z_BUF_ERROR only says that no progress was possible, for instance when the previous
            // call took the last input and filled the buffer exactly.
            if (result != Z_OK && result != Z_BUF_ERROR) {
                return fail_with(std::string(failure_prefix) + (stream.msg ? stream.msg : "deflate"));
            }
            if (stream.avail_out == 0) {
                if (auto sent = send_compressed(); !sent) return sent;
                continue;
            }
            // Room left and nothing to take: all is in.
            if (stream.avail_in == 0 && flush == Z_NO_FLUSH) return {};
        }
    }
};

PngRowWriter::PngRowWriter() : state_(std::make_unique<State>()) {}
// Defaulted here because unique_ptr needs the complete State to delete it.
PngRowWriter::~PngRowWriter() = default;

Status PngRowWriter::begin(std::uint32_t width, std::uint32_t height, ByteSink out) {
    State& state = *state_;
    if (state.stream_made || state.failed) return fail(std::string(failure_prefix) + "writer already used");
    if (width < 1 || width > largest_side || height < 1 || height > largest_side) {
        return state.fail_with(std::string(failure_prefix) + "размер " + std::to_string(width) + " × " +
                               std::to_string(height) + " вне пределов формата");
    }
    try {
        state.compressed.resize(chunk_size);
        state.row.resize(std::size_t{width} * 3 + 1);
    } catch (const std::bad_alloc&) {
        return state.fail_with(std::string(failure_prefix) + "недостаточно памяти");
    }
    if (deflateInit(&state.stream, compression_level) != Z_OK) {
        return state.fail_with(std::string(failure_prefix) + "недостаточно памяти");
    }
    // Set before anything is sent, so the stream is freed even if the header fails.
    state.stream_made = true;
    state.stream.next_out = state.compressed.data();
    state.stream.avail_out = static_cast<uInt>(state.compressed.size());
    state.out = std::move(out);
    state.width = width;
    state.rows_left = height;

    std::string header("\x89PNG\r\n\x1a\n", 8);
    // Comes to 13 bytes: 4 + 4 for the sides, then five single-byte fields.
    std::string ihdr;
    put_u32(ihdr, width);
    put_u32(ihdr, height);
    ihdr += '\x08';  // bits per sample
    ihdr += '\x02';  // RGB
    ihdr += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
    header += chunk("IHDR", ihdr);
    if (auto sent = state.out(header); !sent) return state.fail_with(sent.error());
    return {};
}

Status PngRowWriter::write_rows(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
    State& state = *state_;
    if (!state.stream_made || state.failed || state.finished) return fail(std::string(failure_prefix) + "writer not ready");
    // Checked before the first row is taken, so an oversized batch adds nothing to the stream.
    if (count > state.rows_left) return state.fail_with(std::string(failure_prefix) + "too many rows");
    const std::size_t row_bytes = std::size_t{state.width} * 3;
    for (std::uint32_t k = 0; k < count; ++k) {
        // Filter type 0 (none) goes before each row.
        state.row[0] = 0;
        // stride may be larger than the row: at width 100 with a stride of 320, 300 bytes are
        // copied and the 20 of padding are passed over.
        std::copy_n(rows + k * stride, row_bytes, state.row.begin() + 1);
        // The one row buffer can be filled again next time round, since deflate_input leaves no
        // input behind on success.
        if (auto taken = state.deflate_input(state.row.data(), state.row.size(), Z_NO_FLUSH); !taken) return taken;
    }
    state.rows_left -= count;
    return {};
}

Status PngRowWriter::finish() {
    State& state = *state_;
    if (!state.stream_made || state.failed || state.finished) return fail(std::string(failure_prefix) + "writer not ready");
    if (state.rows_left != 0) return state.fail_with(std::string(failure_prefix) + "rows missing");
    // Flushes what zlib still holds; the last, usually shorter, IDAT goes out here, ahead of IEND.
    if (auto ended = state.deflate_input(nullptr, 0, Z_FINISH); !ended) return ended;
    state.finished = true;
    if (auto sent = state.out(chunk("IEND", {})); !sent) return state.fail_with(sent.error());
    return {};
}

}  // namespace plexora
