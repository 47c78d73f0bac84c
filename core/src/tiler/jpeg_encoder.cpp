/*
 * Compresses pixels to JPEG through libjpeg, either a whole picture into a string or rows into a
 * sink as they arrive. Both ways share set_compression and the error handling: stop_on_error
 * stores libjpeg's message and jumps back to the setjmp of the function that entered the library,
 * and the public method turns that into a failed Status. JpegEncoder keeps its compressor from one
 * picture to the next. JpegRowEncoder needs begin, then write_rows until the height is reached,
 * then finish, and refuses further work once libjpeg or the sink has failed.
 */
#include "tiler/jpeg_encoder.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <algorithm>
#include <csetjmp>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace plexora {

namespace {

constexpr std::string_view failure_prefix = "Ошибка кодирования JPEG: ";
constexpr std::uint32_t largest_side = 65535;
// Rows handed to the compressor per call; the colour conversion buffer of a
// grey picture holds this many rows.
constexpr std::uint32_t rows_per_call = 16;
constexpr std::size_t first_buffer_size = 64 * 1024;

struct ErrorState {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return, and its default ends the process. The text is
// formatted before the jump, while cinfo still holds the error's code and parameters. The jump
// needs a setjmp whose function is still running, which is why compress, start_rows, compress_rows
// and finish_rows each set their own.
[[noreturn]] void stop_on_error(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
    cinfo->err->format_message(cinfo, state->message);
    std::longjmp(state->jump, 1);
}

// Stands in for libjpeg's default, which writes messages to stderr.
void print_nothing(j_common_ptr) {}

// Appends the compressed bytes to a string whose memory outlives one file.
struct StringDestination {
    jpeg_destination_mgr manager;  // first, so libjpeg's pointer is ours too
    std::string* out;
};

JOCTET* bytes_of(std::string& text, std::size_t from) { return reinterpret_cast<JOCTET*>(text.data()) + from; }

// Runs inside jpeg_start_compress. The string is stretched to its whole capacity, so a reused one
// offers the memory it already has: a capacity of 200000 gives 200000 free bytes, a fresh string
// 65536. Until finish_output cuts it, its size is the buffer's size, not the number of bytes
// written.
void start_output(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<StringDestination*>(cinfo->dest);
    std::string& out = *destination->out;
    bool grown = true;
    try {
        out.resize(std::max(out.capacity(), first_buffer_size));
    } catch (...) {
        grown = false;
    }
    // Raised outside the handler, because a longjmp out of a catch block would leave the exception
    // unfinished; the flag carries the result across. grow_output does the same.
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    cinfo->dest->next_output_byte = bytes_of(out, 0);
    cinfo->dest->free_in_buffer = out.size();
}

// libjpeg calls this when the buffer is full, and all of it counts as used. Doubling turns 65536
// bytes into 131072, with writing resumed at offset 65536. The pointer is taken anew because
// resize may move the string.
boolean grow_output(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<StringDestination*>(cinfo->dest);
    std::string& out = *destination->out;
    const std::size_t used = out.size();
    bool grown = true;
    try {
        out.resize(used * 2);
    } catch (...) {
        grown = false;
    }
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    cinfo->dest->next_output_byte = bytes_of(out, used);
    cinfo->dest->free_in_buffer = out.size() - used;
    return TRUE;
}

void finish_output(j_compress_ptr cinfo) {
    auto* destination = reinterpret_cast<StringDestination*>(cinfo->dest);
    // Cuts off the unused tail: a size of 131072 with 31072 free leaves a file of 100000 bytes.
    destination->out->resize(destination->out->size() - cinfo->dest->free_in_buffer);
}

// The one set of settings every file gets (see JpegEncoder).
void set_compression(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height, bool rgbx, int quality) {
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = rgbx ? 4 : 3;
    cinfo.in_color_space = rgbx ? JCS_EXT_RGBX : JCS_RGB;
    // The defaults depend on in_color_space, so that is set before this call; the settings below
    // override defaults and must stay after it.
    jpeg_set_defaults(&cinfo);
    // TRUE holds the quantisation table entries to 255, the limit for baseline JPEG.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.write_Adobe_marker = FALSE;
    for (int c = 0; c < cinfo.num_components; ++c) {
        // By default the colour components are stored at half size in both directions; equal
        // factors keep them at full size.
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.optimize_coding = FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
    cinfo.dct_method = JDCT_ISLOW;
}

}  // namespace

// cinfo holds pointers to error and destination, so a State must stay at one address while the
// compressor exists.
struct JpegEncoder::State {
    jpeg_compress_struct cinfo{};
    ErrorState error{};
    StringDestination destination{};
    // Set once jpeg_create_compress has returned. It decides whether an error aborts the picture
    // or destroys the object, and whether the destructor has anything to free.
    bool created = false;
    JSAMPROW rows[rows_per_call]{};
    std::vector<std::uint8_t> rgb;
};

namespace {

// Samples the compressor reads as they are; other forms go through RGB rows.
bool read_in_place(PixelForm form) { return form == PixelForm::rgb || form == PixelForm::rgba; }

// The setjmp frame: only trivially destructible locals live here, so a
// longjmp from libjpeg skips no destructor.
bool compress(JpegEncoder::State& state, const PictureView& picture, std::string& out) {
    jpeg_compress_struct& cinfo = state.cinfo;
    // The direct call gives 0 and work goes on; an error in libjpeg brings control back here with
    // 1, its message already stored.
    if (setjmp(state.error.jump)) {
        if (state.created) {
            // Leaves the object ready for the next picture.
            jpeg_abort_compress(&cinfo);
        } else {
            // The create itself failed: what it made is freed, and the next
            // picture creates the object afresh instead of using a half one.
            jpeg_destroy_compress(&cinfo);
        }
        return false;
    }
    if (!state.created) {
        // The error manager must be in place before the create, which can itself fail. The
        // destination is set after it, because the create clears the structure.
        cinfo.err = jpeg_std_error(&state.error.manager);
        state.error.manager.error_exit = stop_on_error;
        state.error.manager.output_message = print_nothing;
        jpeg_create_compress(&cinfo);
        state.created = true;
        state.destination.manager.init_destination = start_output;
        state.destination.manager.empty_output_buffer = grow_output;
        state.destination.manager.term_destination = finish_output;
        cinfo.dest = &state.destination.manager;
    }
    // Set for each picture, since the compressor outlives the string given to the previous call.
    state.destination.out = &out;

    // An alpha sample is dropped, never blended: the compressor skips the
    // fourth byte of RGBA pixels itself.
    set_compression(cinfo, picture.width, picture.height, picture.form == PixelForm::rgba, JPEG_QUALITY);
    jpeg_start_compress(&cinfo, TRUE);

    const std::size_t rgb_row = std::size_t{picture.width} * 3;
    // jpeg_write_scanlines advances next_scanline, so the loop follows the compressor's own count.
    // A height of 40 goes out as 16, 16 and 8 rows.
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint32_t y = cinfo.next_scanline;
        const std::uint32_t count = std::min(rows_per_call, picture.height - y);
        for (std::uint32_t k = 0; k < count; ++k) {
            if (read_in_place(picture.form)) {
                state.rows[k] = const_cast<JSAMPROW>(picture.row(y + k));
            } else {
                // The compressor gets the whole batch in one call, so each converted row needs its
                // own place until then.
                state.rows[k] = state.rgb.data() + k * rgb_row;
                convert_row_to_rgb(picture.row(y + k), picture.form, picture.width, state.rows[k]);
            }
        }
        jpeg_write_scanlines(&cinfo, state.rows, count);
    }
    // Runs finish_output, so `out` has its final length only after this call.
    jpeg_finish_compress(&cinfo);
    return true;
}

}  // namespace

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {}

JpegEncoder::~JpegEncoder() {
    if (state_->created) jpeg_destroy_compress(&state_->cinfo);
}

Status check_jpeg_size(std::uint32_t width, std::uint32_t height) {
    if (width >= 1 && width <= largest_side && height >= 1 && height <= largest_side) return {};
    return fail(std::string(failure_prefix) + "Format error encoding Jpeg:\nInvalid image size (" +
                std::to_string(width) + " x " + std::to_string(height) +
                ") to encode as JPEG: width and height must be >= 1 and <= 65535");
}

Status JpegEncoder::encode(const PictureView& picture, std::string& out) {
    if (auto fits = check_jpeg_size(picture.width, picture.height); !fits) return fits;
    // Sized here and not in compress, where a longjmp must not skip any cleanup. A grey picture
    // 256 pixels wide takes 256 * 3 * 16 = 12288 bytes.
    if (!read_in_place(picture.form)) {
        try {
            state_->rgb.resize(std::size_t{picture.width} * 3 * rows_per_call);
        } catch (const std::bad_alloc&) {
            return fail(std::string(failure_prefix) + "Insufficient memory");
        }
    }
    if (!compress(*state_, picture, out)) return fail(std::string(failure_prefix) + state_->error.message);
    return {};
}

// The bytes go out in pieces of this size.
constexpr std::size_t row_encoder_buffer_size = 256 * 1024;

struct JpegRowEncoder::State {
    jpeg_compress_struct cinfo{};
    ErrorState error{};
    jpeg_destination_mgr destination{};
    bool created = false;
    // Set by row_encoder_failure and never cleared: after it, begin, write_rows and finish are all
    // refused.
    bool failed = false;
    ByteSink out;
    std::string buffer;
    // Why `out` refused the bytes, told instead of libjpeg's message.
    std::string sink_failure;
    JSAMPROW rows[rows_per_call]{};
};

namespace {

JpegRowEncoder::State& row_encoder_of(j_compress_ptr cinfo) {
    // The destination manager is the first member of nothing we own, so the
    // state travels in client_data.
    return *static_cast<JpegRowEncoder::State*>(cinfo->client_data);
}

// Used at the start of the file and again after each full piece, when the sink has had the bytes
// and the buffer can be overwritten.
void start_row_output(j_compress_ptr cinfo) {
    auto& state = row_encoder_of(cinfo);
    cinfo->dest->next_output_byte = reinterpret_cast<JOCTET*>(state.buffer.data());
    cinfo->dest->free_in_buffer = state.buffer.size();
}

// The Status lives and dies in here, before libjpeg may jump.
bool hand_on(JpegRowEncoder::State& state, std::size_t count) {
    // The view holds only for this call, as the next piece reuses the buffer; a sink that needs
    // the bytes later must copy them.
    auto handed = state.out(std::string_view(state.buffer.data(), count));
    if (handed) return true;
    state.sink_failure = handed.error();
    return false;
}

boolean pass_row_output(j_compress_ptr cinfo) {
    auto& state = row_encoder_of(cinfo);
    // The full buffer goes out, so every piece before the last is exactly row_encoder_buffer_size
    // long. The error code only triggers the jump; the caller is told sink_failure.
    if (!hand_on(state, state.buffer.size())) ERREXIT(cinfo, JERR_FILE_WRITE);
    start_row_output(cinfo);
    return TRUE;
}

// Hands on what is left in the buffer. If the file's last byte has just filled it, the count is 0
// and the sink gets an empty piece.
void end_row_output(j_compress_ptr cinfo) {
    auto& state = row_encoder_of(cinfo);
    if (!hand_on(state, state.buffer.size() - cinfo->dest->free_in_buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// The setjmp frames: only trivially destructible locals live in them.
bool start_rows(JpegRowEncoder::State& state, std::uint32_t width, std::uint32_t height, int quality) {
    jpeg_compress_struct& cinfo = state.cinfo;
    if (setjmp(state.error.jump)) return false;
    cinfo.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = stop_on_error;
    state.error.manager.output_message = print_nothing;
    jpeg_create_compress(&cinfo);
    state.created = true;
    cinfo.client_data = &state;
    state.destination.init_destination = start_row_output;
    state.destination.empty_output_buffer = pass_row_output;
    state.destination.term_destination = end_row_output;
    cinfo.dest = &state.destination;
    set_compression(cinfo, width, height, false, quality);
    jpeg_start_compress(&cinfo, TRUE);
    return true;
}

// Moving on by `now` relies on the compressor taking all rows offered, which holds because
// pass_row_output returns TRUE or jumps, and never asks libjpeg to pause. 35 rows go out as 16, 16
// and 3.
void pass_rows(JpegRowEncoder::State& state, const std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t now = std::min(count, rows_per_call);
        for (std::uint32_t k = 0; k < now; ++k) state.rows[k] = const_cast<JSAMPROW>(rows + k * stride);
        jpeg_write_scanlines(&state.cinfo, state.rows, now);
        rows += now * stride;
        count -= now;
    }
}

// The loop lives in pass_rows, so nothing here changes after setjmp.
bool compress_rows(JpegRowEncoder::State& state, const std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
    if (setjmp(state.error.jump)) return false;
    pass_rows(state, rows, stride, count);
    return true;
}

bool finish_rows(JpegRowEncoder::State& state) {
    if (setjmp(state.error.jump)) return false;
    // libjpeg raises an error here if fewer rows than the image height were written, so finishing
    // early fails.
    jpeg_finish_compress(&state.cinfo);
    return true;
}

}  // namespace

JpegRowEncoder::JpegRowEncoder() : state_(std::make_unique<State>()) {}

JpegRowEncoder::~JpegRowEncoder() {
    if (state_->created) jpeg_destroy_compress(&state_->cinfo);
}

namespace {

// The sink's own error comes first and goes out without the JPEG prefix, since the encoding was
// not at fault.
Status row_encoder_failure(JpegRowEncoder::State& state) {
    state.failed = true;
    if (!state.sink_failure.empty()) return fail(state.sink_failure);
    return fail(std::string(failure_prefix) + state.error.message);
}

}  // namespace

// A refused size or a failed buffer allocation leaves created and failed unset, so begin may be
// called again. The buffer is sized before start_rows, because starting the compressor already
// points libjpeg at it.
Status JpegRowEncoder::begin(std::uint32_t width, std::uint32_t height, int quality, ByteSink out) {
    if (state_->created || state_->failed) return fail(std::string(failure_prefix) + "encoder already used");
    if (auto fits = check_jpeg_size(width, height); !fits) return fits;
    try {
        state_->buffer.resize(row_encoder_buffer_size);
    } catch (const std::bad_alloc&) {
        return fail(std::string(failure_prefix) + "Insufficient memory");
    }
    state_->out = std::move(out);
    if (!start_rows(*state_, width, height, quality)) return row_encoder_failure(*state_);
    return {};
}

Status JpegRowEncoder::write_rows(const std::uint8_t* rows, std::size_t stride, std::uint32_t count) {
    if (!state_->created || state_->failed) return fail(std::string(failure_prefix) + "encoder not ready");
    // Comparing with the rows that remain avoids an overflowing sum. With 96 of 100 rows written,
    // a count of 5 is refused before any row is passed, and the encoder can still take the last 4.
    if (count > state_->cinfo.image_height - state_->cinfo.next_scanline) {
        return fail(std::string(failure_prefix) + "too many rows");
    }
    if (!compress_rows(*state_, rows, stride, count)) return row_encoder_failure(*state_);
    return {};
}

Status JpegRowEncoder::finish() {
    if (!state_->created || state_->failed) return fail(std::string(failure_prefix) + "encoder not ready");
    if (!finish_rows(*state_)) return row_encoder_failure(*state_);
    return {};
}

// Makes a new encoder for each call, so no working memory is reused; for many pictures one
// JpegEncoder spares that.
Result<std::string> encode_jpeg(const MapRaster& picture) {
    JpegEncoder encoder;
    std::string bytes;
    if (auto encoded = encoder.encode(view_of(picture), bytes); !encoded) return fail(encoded.error());
    return bytes;
}

}  // namespace plexora
