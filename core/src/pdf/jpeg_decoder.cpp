#include "pdf/jpeg_decoder.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <atomic>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/platform.hpp"

namespace plexora {

namespace {

// Where decoded rows go. Called between libjpeg calls, never across a
// longjmp, so implementations may be ordinary C++.
class RowTarget {
public:
    virtual ~RowTarget() = default;
    // Called once the output size is known; false when the rows cannot be
    // stored (the failure is kept by the target).
    virtual bool prepare(const JpegInfo& info) noexcept = 0;
    virtual std::uint8_t* row(std::uint32_t y) noexcept = 0;
};

struct ErrorState {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer is ours too
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool out_of_memory;
};

[[noreturn]] void stop_on_error(j_common_ptr cinfo) {
    auto* state = reinterpret_cast<ErrorState*>(cinfo->err);
    cinfo->err->format_message(cinfo, state->message);
    state->out_of_memory = cinfo->err->msg_code == JERR_OUT_OF_MEMORY;
    std::longjmp(state->jump, 1);
}

// libjpeg treats data that ends early as a warning and fills the rest of the
// picture with grey. A tiny file declaring a huge picture would then make us
// fill gigabytes, and a cut-off scan would pass for a map: both end the
// decode here instead. Other warnings (stray bytes, bad codes) are survivable
// and kept silent.
void on_message(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) stop_on_error(cinfo);
}

void print_nothing(j_common_ptr) {}

// Owns the decompressor for the duration of one decode.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorState error{};
    std::vector<std::uint8_t> cmyk_row;
    bool inverted_cmyk = false;
};

bool prepare_cmyk_row(Decoder& decoder, std::size_t bytes) noexcept {
    try {
        decoder.cmyk_row.resize(bytes);
        return true;
    } catch (...) {
        return false;
    }
}

// Adobe applications store CMYK JPEGs inverted (0 = full ink) and mark them
// with an Adobe segment; the plain form has 255 = full ink.
void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int i = 0; i < 3; ++i) {
            unsigned c = inverted ? cmyk[i] : 255u - cmyk[i];
            rgb[i] = static_cast<std::uint8_t>((c * k + 127u) / 255u);
        }
    }
}

enum class Outcome { decoded, failed, target_refused };

// The setjmp frame: only trivially destructible locals live here, so a
// longjmp from libjpeg skips no destructor. `target` null means header only.
Outcome run_decoder(Decoder& decoder, std::span<const std::uint8_t> jpeg, JpegInfo& info, RowTarget* target) {
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    cinfo.err = jpeg_std_error(&decoder.error.manager);
    decoder.error.manager.error_exit = stop_on_error;
    decoder.error.manager.emit_message = on_message;
    decoder.error.manager.output_message = print_nothing;
    if (setjmp(decoder.error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::failed;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);

    const bool grey = cinfo.num_components == 1;
    const bool four = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
    info = JpegInfo{cinfo.image_width, cinfo.image_height, grey ? PixelForm::grey : PixelForm::rgb};
    if (!target) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::decoded;
    }

    jpeg_start_decompress(&cinfo);
    info = JpegInfo{cinfo.output_width, cinfo.output_height, grey ? PixelForm::grey : PixelForm::rgb};
    if (four) {
        decoder.inverted_cmyk = cinfo.saw_Adobe_marker;
        if (!prepare_cmyk_row(decoder, std::size_t{cinfo.output_width} * 4)) {
            decoder.error.out_of_memory = true;
            jpeg_destroy_decompress(&cinfo);
            return Outcome::failed;
        }
    }
    if (!target->prepare(info)) {
        jpeg_destroy_decompress(&cinfo);
        return Outcome::target_refused;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        std::uint8_t* out = target->row(cinfo.output_scanline);
        JSAMPROW row = four ? decoder.cmyk_row.data() : out;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        if (four) cmyk_to_rgb(decoder.cmyk_row.data(), out, cinfo.output_width, decoder.inverted_cmyk);
    }
    // Every row is in; whatever follows the last scan (even a missing end
    // marker) no longer matters, so the stream is not read to its end.
    jpeg_destroy_decompress(&cinfo);
    return Outcome::decoded;
}

class RasterTarget final : public RowTarget {
public:
    ~RasterTarget() override { finish(); }

    bool prepare(const JpegInfo& info) noexcept override {
        auto raster = MapRaster::allocate(info.width, info.height, info.form);
        if (!raster) {
            failure_ = std::move(raster.error());
            return false;
        }
        raster_ = std::move(*raster);
        start_committing();
        return true;
    }
    std::uint8_t* row(std::uint32_t y) noexcept override {
        const std::size_t offset = y * raster_.row_bytes();
        written_.store(offset, std::memory_order_relaxed);
        return raster_.samples.data() + offset;
    }

    // Stops the committing thread; the raster is complete or abandoned.
    void finish() noexcept {
        stop_.store(true);
        if (committer_.joinable()) committer_.join();
    }

    MapRaster raster_;
    std::string failure_;

private:
    // A fresh map picture is a gigabyte whose pages the system must clear on
    // first touch, which the decoder would otherwise wait for row by row.
    // Another core backs the memory with pages from the far end, until it
    // meets the rows already decoded.
    void start_committing() noexcept {
        const std::size_t size = raster_.samples.size();
        if (size < 32 * commit_step) return;
        std::uint8_t* memory = raster_.samples.data();
        try {
            committer_ = std::thread([this, memory, size] {
                for (std::size_t offset = (size - 1) / commit_step * commit_step; !stop_.load(); offset -= commit_step) {
                    if (offset <= written_.load(std::memory_order_relaxed) + commit_step) break;
                    platform::commit_picture_memory(memory, offset, std::min(commit_step, size - offset));
                }
            });
        } catch (...) {
            // Without the thread the decoder simply meets the faults itself.
        }
    }

    static constexpr std::size_t commit_step = std::size_t{2} << 20;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> stop_{false};
    std::thread committer_;
};

class DiscardTarget final : public RowTarget {
public:
    bool prepare(const JpegInfo& info) noexcept override {
        try {
            row_.resize(std::size_t{info.width} * samples_per_pixel(info.form));
            return true;
        } catch (...) {
            return false;
        }
    }
    std::uint8_t* row(std::uint32_t) noexcept override { return row_.data(); }

private:
    std::vector<std::uint8_t> row_;
};

JpegFailure failure_of(const Decoder& decoder) {
    return JpegFailure{decoder.error.out_of_memory, decoder.error.message};
}

}  // namespace

std::expected<JpegInfo, JpegFailure> read_jpeg_info(std::span<const std::uint8_t> jpeg) {
    Decoder decoder;
    JpegInfo info;
    if (run_decoder(decoder, jpeg, info, nullptr) != Outcome::decoded) return std::unexpected(failure_of(decoder));
    return info;
}

std::expected<MapRaster, JpegFailure> decode_jpeg(std::span<const std::uint8_t> jpeg) {
    Decoder decoder;
    JpegInfo info;
    RasterTarget target;
    switch (run_decoder(decoder, jpeg, info, &target)) {
        case Outcome::decoded: target.finish(); return std::move(target.raster_);
        case Outcome::target_refused: return std::unexpected(JpegFailure{true, target.failure_});
        case Outcome::failed: break;
    }
    return std::unexpected(failure_of(decoder));
}

std::expected<JpegInfo, JpegFailure> check_jpeg_decodes(std::span<const std::uint8_t> jpeg) {
    Decoder decoder;
    JpegInfo info;
    DiscardTarget target;
    switch (run_decoder(decoder, jpeg, info, &target)) {
        case Outcome::decoded: return info;
        case Outcome::target_refused: return std::unexpected(JpegFailure{true, "not enough memory for one row"});
        case Outcome::failed: break;
    }
    return std::unexpected(failure_of(decoder));
}

}  // namespace plexora
