#include "pdf/jpeg_decoder.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "picture/cmyk.hpp"


namespace plexora {

namespace {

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
    // Adobe applications store CMYK JPEGs inverted (0 = full ink) and mark
    // them with an Adobe segment; without one, 255 = full ink.
    bool inverted_cmyk = false;
};

// The setjmp frame for reading a header: only trivially destructible
// locals live here, so a longjmp from libjpeg skips no destructor.
bool read_header(Decoder& decoder, std::span<const std::uint8_t> jpeg, JpegInfo& info) {
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    cinfo.err = jpeg_std_error(&decoder.error.manager);
    decoder.error.manager.error_exit = stop_on_error;
    decoder.error.manager.emit_message = on_message;
    decoder.error.manager.output_message = print_nothing;
    if (setjmp(decoder.error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool grey = cinfo.num_components == 1;
    info = JpegInfo{cinfo.image_width, cinfo.image_height, grey ? PixelForm::grey : PixelForm::rgb};
    jpeg_destroy_decompress(&cinfo);
    return true;
}

JpegFailure failure_of(const Decoder& decoder) {
    return JpegFailure{decoder.error.out_of_memory, decoder.error.message};
}

enum class Step { done, suspended, failed };

}  // namespace

// A suspending data source: libjpeg asks for more bytes than have arrived,
// gets none, and returns to us; the next piece resumes it where it stopped.
struct JpegRowDecoder::State {
    struct Source {
        jpeg_source_mgr manager;  // first, so libjpeg's pointer is ours too
        State* state;
    };

    State(RowSink& target, MemoryRoom memory, std::vector<DecodeRange> ranges)
        : sink(target), room(memory), decode(std::move(ranges)) {}

    Decoder decoder;
    Source source{};
    RowSink& sink;
    MemoryRoom room;
    std::vector<DecodeRange> decode;  // as the PDF gives it
    std::vector<std::uint8_t> levels;  // decode_levels for the output components; empty: samples as decoded
    // Bytes of the coefficients held whole for a JPEG of several scans; 0
    // for one scan, decoded a band at a time.
    std::uint64_t whole_coefficients = 0;
    std::vector<std::uint8_t> pending;  // bytes not yet consumed
    std::size_t skip = 0;               // bytes libjpeg skips that have not arrived yet
    bool at_end = false;
    enum class Phase { header, start, rows, complete, ended } phase = Phase::header;
    bool created = false;
    std::optional<JpegFailure> damage;
    std::optional<std::string> sink_failure;
    bool failed_at_begin = false;
    std::vector<JSAMPROW> rows;
    std::vector<std::uint8_t> cmyk_rows;

    static State& of(j_decompress_ptr cinfo) { return *reinterpret_cast<Source*>(cinfo->src)->state; }

    static void init_source(j_decompress_ptr) {}
    static void term_source(j_decompress_ptr) {}

    // More data than has arrived: suspend, or at the end do what the memory
    // source does (warn, which fails, and offer an end marker).
    static boolean fill_input_buffer(j_decompress_ptr cinfo) {
        if (!of(cinfo).at_end) return FALSE;
        static const JOCTET end_marker[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        cinfo->src->next_input_byte = end_marker;
        cinfo->src->bytes_in_buffer = 2;
        return TRUE;
    }

    static void skip_input_data(j_decompress_ptr cinfo, long count) {
        if (count <= 0) return;
        auto& source = *cinfo->src;
        const auto wanted = static_cast<std::size_t>(count);
        if (wanted <= source.bytes_in_buffer) {
            source.next_input_byte += wanted;
            source.bytes_in_buffer -= wanted;
            return;
        }
        State& state = of(cinfo);
        state.skip += wanted - source.bytes_in_buffer;
        source.next_input_byte += source.bytes_in_buffer;
        source.bytes_in_buffer = 0;
        if (state.at_end) (void)fill_input_buffer(cinfo);
    }

    // The setjmp frames: only trivially destructible locals live in them.
    Step read_header() {
        jpeg_decompress_struct& cinfo = decoder.cinfo;
        if (setjmp(decoder.error.jump)) return fail_step();
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_SUSPENDED) return Step::suspended;
        const bool grey = cinfo.num_components == 1;
        const bool four = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = grey ? JCS_GRAYSCALE : four ? JCS_CMYK : JCS_RGB;
        if (jpeg_has_multiple_scans(&cinfo)) whole_coefficients = coefficient_bytes(cinfo);
        return Step::done;
    }

    // What libjpeg's coefficient controller asks for to hold every block of
    // every component (its rows and columns rounded up to whole MCUs), by the
    // sizes the header has set.
    static std::uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
        std::uint64_t total = 0;
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            const auto round_up = [](std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; };
            const std::uint64_t columns = round_up(component.width_in_blocks, std::max(component.h_samp_factor, 1));
            const std::uint64_t rows = round_up(component.height_in_blocks, std::max(component.v_samp_factor, 1));
            total += columns * rows * sizeof(JBLOCK);
        }
        return total;
    }
    Step start() {
        if (setjmp(decoder.error.jump)) return fail_step();
        return jpeg_start_decompress(&decoder.cinfo) ? Step::done : Step::suspended;
    }
    Step read_rows(JSAMPROW* target, std::uint32_t count, std::uint32_t& got) {
        if (setjmp(decoder.error.jump)) return fail_step();
        got = jpeg_read_scanlines(&decoder.cinfo, target, count);
        return got == 0 ? Step::suspended : Step::done;
    }
    Step fail_step() {
        jpeg_destroy_decompress(&decoder.cinfo);
        created = false;
        return Step::failed;
    }

    void create() {
        jpeg_decompress_struct& cinfo = decoder.cinfo;
        cinfo.err = jpeg_std_error(&decoder.error.manager);
        decoder.error.manager.error_exit = stop_on_error;
        decoder.error.manager.emit_message = on_message;
        decoder.error.manager.output_message = print_nothing;
        jpeg_create_decompress(&cinfo);
        created = true;
        source.state = this;
        source.manager.init_source = init_source;
        source.manager.fill_input_buffer = fill_input_buffer;
        source.manager.skip_input_data = skip_input_data;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = term_source;
        cinfo.src = &source.manager;
    }

    void end(Phase how) {
        if (created) jpeg_destroy_decompress(&decoder.cinfo);
        created = false;
        phase = how;
    }
    void damaged() {
        damage = JpegFailure{decoder.error.out_of_memory, decoder.error.message};
        phase = Phase::ended;
    }

    bool cmyk() const {
        return decoder.cinfo.out_color_space == JCS_CMYK;
    }

    // Decodes as far as the data goes.
    void run() {
        jpeg_decompress_struct& cinfo = decoder.cinfo;
        for (;;) {
            switch (phase) {
                case Phase::header: {
                    const Step step = read_header();
                    if (step == Step::failed) return damaged();
                    if (step == Step::suspended) return;
                    if (whole_coefficients > 0 && !room.allows(whole_coefficients)) {
                        damage = JpegFailure{true, "not enough memory for the coefficients of several scans"};
                        return end(Phase::ended);
                    }
                    phase = Phase::start;
                    break;
                }
                case Phase::start: {
                    const Step step = start();
                    if (step == Step::failed) return damaged();
                    if (step == Step::suspended) return;
                    levels = decode_levels(decode_ranges_for(decode, static_cast<unsigned>(cinfo.output_components)), 8);
                    decoder.inverted_cmyk = levels.empty() && cinfo.saw_Adobe_marker;
                    const PictureShape shape{cinfo.output_width, cinfo.output_height,
                                             cinfo.out_color_space == JCS_GRAYSCALE ? PixelForm::grey : PixelForm::rgb};
                    if (auto begun = sink.begin(shape); !begun) {
                        sink_failure = begun.error();
                        failed_at_begin = true;
                        return end(Phase::ended);
                    }
                    phase = Phase::rows;
                    break;
                }
                case Phase::rows: {
                    if (cinfo.output_scanline >= cinfo.output_height) return end(Phase::complete);
                    const RowSink::Room room = sink.room();
                    const std::uint32_t count = std::min<std::uint32_t>(room.count, rows_per_call);
                    const std::size_t out_bytes = std::size_t{cinfo.output_width} * (cmyk() ? 3 : cinfo.output_components);
                    const std::size_t in_bytes = std::size_t{cinfo.output_width} * (cmyk() ? 4 : cinfo.output_components);
                    if (cmyk() && cmyk_rows.size() < in_bytes * count) cmyk_rows.resize(in_bytes * count);
                    rows.resize(count);
                    for (std::uint32_t k = 0; k < count; ++k) {
                        rows[k] = cmyk() ? cmyk_rows.data() + k * in_bytes : room.rows + k * out_bytes;
                    }
                    std::uint32_t got = 0;
                    const Step step = read_rows(rows.data(), count, got);
                    if (step == Step::failed) return damaged();
                    if (step == Step::suspended) return;
                    if (!levels.empty()) {
                        for (std::uint32_t k = 0; k < got; ++k) apply_levels(rows[k], cinfo.output_width);
                    }
                    if (cmyk()) {
                        for (std::uint32_t k = 0; k < got; ++k)
                            cmyk_to_rgb(rows[k], room.rows + k * out_bytes, cinfo.output_width, decoder.inverted_cmyk);
                    }
                    if (auto committed = sink.commit(got); !committed) {
                        sink_failure = committed.error();
                        return end(Phase::ended);
                    }
                    break;
                }
                case Phase::complete:
                case Phase::ended:
                    return;
            }
        }
    }

    // One decoded row's samples replaced by what the Decode array makes of them.
    void apply_levels(std::uint8_t* row, std::uint32_t width) const {
        const auto n = static_cast<std::size_t>(decoder.cinfo.output_components);
        const std::size_t count = std::size_t{width} * n;
        for (std::size_t i = 0; i < count; ++i) row[i] = levels[(i % n) * 256 + row[i]];
    }

    static constexpr std::uint32_t rows_per_call = 16;
};

JpegRowDecoder::JpegRowDecoder(RowSink& sink, MemoryRoom room, std::vector<DecodeRange> decode)
    : state_(std::make_unique<State>(sink, room, std::move(decode))) {
    state_->create();
}

JpegRowDecoder::~JpegRowDecoder() {
    if (state_->created) jpeg_destroy_decompress(&state_->decoder.cinfo);
}

bool JpegRowDecoder::feed(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    if (s.phase == State::Phase::complete || s.phase == State::Phase::ended) return false;
    if (s.skip > 0) {
        const std::size_t skipped = std::min(s.skip, bytes.size());
        s.skip -= skipped;
        bytes = bytes.subspan(skipped);
    }
    auto& source = s.source.manager;
    // Keep what libjpeg has not consumed (it backs up to the start of a unit
    // it could not finish), then append the new piece.
    const std::size_t unread = source.bytes_in_buffer;
    s.pending.erase(s.pending.begin(), s.pending.end() - static_cast<std::ptrdiff_t>(unread));
    s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
    source.next_input_byte = s.pending.data();
    source.bytes_in_buffer = s.pending.size();
    s.run();
    return s.phase != State::Phase::complete && s.phase != State::Phase::ended;
}

void JpegRowDecoder::end_of_data() {
    State& s = *state_;
    s.at_end = true;
    if (s.phase == State::Phase::complete || s.phase == State::Phase::ended) return;
    // libjpeg now meets the end where it wants more (see fill_input_buffer).
    s.run();
}

bool JpegRowDecoder::complete() const { return state_->phase == State::Phase::complete; }
const std::optional<JpegFailure>& JpegRowDecoder::damage() const { return state_->damage; }
const std::optional<std::string>& JpegRowDecoder::sink_failure() const { return state_->sink_failure; }
bool JpegRowDecoder::sink_failed_at_begin() const { return state_->failed_at_begin; }

std::expected<JpegInfo, JpegFailure> read_jpeg_info(std::span<const std::uint8_t> jpeg) {
    Decoder decoder;
    JpegInfo info;
    if (!read_header(decoder, jpeg, info)) return std::unexpected(failure_of(decoder));
    return info;
}

}  // namespace plexora
