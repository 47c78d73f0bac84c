#include "pdf/pdf_images.hpp"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include "pdf/image_form.hpp"
#include "pdf/pdf_extract.hpp"
#include "pdf/jpeg_decoder.hpp"
#include "pdf/jpx_decoder.hpp"
#include "picture/row_converter.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

// The header may follow a little junk, as readers have always allowed;
// beyond that the file is not a PDF at all. qpdf itself would try to rebuild
// any file as a PDF, which can turn arbitrary bytes into a "document".
constexpr std::size_t header_search_window = 1024;

// Where writers put the file's last "%%EOF": at the end, maybe followed by a
// little junk or a comment, as readers have always allowed.
constexpr long eof_search_window = 1024;

// Whether the file's last bytes hold its "%%EOF"; a download or copy cut
// short loses them. A file whose end cannot be looked at (beyond what ftell
// can tell) counts as whole. Leaves the stream anywhere.
bool ends_with_eof_marker(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return true;
    const long size = std::ftell(stream);
    if (size < 0) return true;
    const long from = size > eof_search_window ? size - eof_search_window : 0;
    if (std::fseek(stream, from, SEEK_SET) != 0) return true;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    tail.resize(std::fread(tail.data(), 1, tail.size(), stream));
    return tail.find("%%EOF") != std::string::npos;
}

std::string open_failure(std::string_view reason) { return std::string(open_failure_prefix) + std::string(reason); }

std::string open_failure(std::string_view advice, std::string_view details) {
    return open_failure(explained_failure(advice, details));
}

// qpdf's wording where it names one of the load failures users meet;
// otherwise its own message, which never contains the file's path.
std::string describe_load_failure(const QPDFExc& error) {
    const std::string& detail = error.getMessageDetail();
    if (detail.find("unable to find trailer dictionary") != std::string::npos) return "Invalid file trailer";
    if (detail.find("unable to find /Root dictionary") != std::string::npos) return "A required object was not found";
    return detail;
}

// What the user can do, by the kind of failure qpdf reports; its own words
// follow for support.
std::string load_failure_text(const QPDFExc& error) {
    const std::string details = describe_load_failure(error);
    switch (error.getErrorCode()) {
        case qpdf_e_password: return open_failure(locked_pdf_advice, details);
        case qpdf_e_system: return open_failure(details);
        // Unsupported features and internal faults are no damage of the
        // file; every other kind is the file's structure being broken.
        case qpdf_e_unsupported:
        case qpdf_e_internal: return open_failure(details);
        default: return open_failure(damaged_pdf_advice, details);
    }
}

// A PDF real as the 32-bit float it stands for, truncated toward zero into a
// signed 64-bit number, saturating, NaN giving 0.
std::int64_t truncate_real(std::string text) {
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    double parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        parsed = text.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (error != std::errc{}) {
        parsed = 0;
    }
    const float value = static_cast<float>(parsed);
    if (std::isnan(value)) return 0;
    if (value >= 0x1p63f) return std::numeric_limits<std::int64_t>::max();
    if (value <= -0x1p63f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> whole_number_of(QPDFObjectHandle value) {
    if (value.isIndirect()) return std::nullopt;
    if (value.isInteger()) return static_cast<std::int64_t>(value.getIntValue());
    if (value.isReal()) return truncate_real(value.getRealValue());
    return std::nullopt;
}

std::optional<std::uint32_t> dimension_of(QPDFObjectHandle value) {
    auto number = whole_number_of(value);
    if (!number) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number));
}

// Thrown by a sink to end a qpdf pipeline early: qpdf unwinds its filters,
// reports the stream as not piped, and the sink remembers why.
struct PipelineStop final : std::exception {
    const char* what() const noexcept override { return "image data: enough read"; }
};

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

// Raw samples beyond twice what the picture needs (and a margin for small
// ones) can never be used: data like that is damaged or built to make us
// inflate gigabytes, and the image is passed over.
std::uint64_t allowed_data_length(std::uint64_t needed) {
    constexpr std::uint64_t margin = std::uint64_t{1} << 20;
    std::uint64_t allowed = 0;
    if (__builtin_mul_overflow(needed, 2, &allowed) || __builtin_add_overflow(allowed, margin, &allowed)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return allowed;
}

// Counts a stream's data without keeping it, ending the pipeline as soon as
// the count reaches `limit`: no filter chain runs for longer than what it
// delivers could be used.
class CountingSink final : public Pipeline {
public:
    explicit CountingSink(std::uint64_t limit) : Pipeline("image data", nullptr), limit_(limit) {}

    void write(unsigned char const*, size_t length) override {
        if (reached_limit_) throw PipelineStop();
        received_ = std::min<std::uint64_t>(received_ + length, limit_);
        if (received_ >= limit_) {
            reached_limit_ = true;
            throw PipelineStop();
        }
    }
    void finish() override {}

    void restart() {
        received_ = 0;
        reached_limit_ = false;
    }
    std::uint64_t received() const { return received_; }
    // The data went on to the limit; what came later was never produced.
    bool reached_limit() const { return reached_limit_; }

private:
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    bool reached_limit_ = false;
};

// A stream's bytes in one growing buffer, or only their first `limit`: the
// read ends once more arrives. (qpdf's own buffer pipeline grows chunk by
// chunk and takes most of a second for a large map.) Each time the buffer
// doubles, the room for it is asked first; without it the read ends too.
class CollectSink final : public Pipeline {
public:
    explicit CollectSink(std::size_t limit = std::numeric_limits<std::size_t>::max(), MemoryRoom room = {})
        : Pipeline("image bytes", nullptr), limit_(limit), room_(room) {}

    void write(unsigned char const* data, size_t length) override {
        const std::size_t take = std::min(length, limit_ - bytes_.size());
        if (bytes_.size() + take > bytes_.capacity()) {
            const std::size_t wanted = std::min(std::max(bytes_.size() + take, bytes_.capacity() * 2), limit_);
            if (wanted > small_buffer && !room_.allows(wanted)) {
                out_of_memory_ = true;
                throw PipelineStop();
            }
            bytes_.reserve(wanted);
        }
        bytes_.append(reinterpret_cast<const char*>(data), take);
        if (take < length) {
            cut_short_ = true;
            throw PipelineStop();
        }
    }
    void finish() override {}

    std::span<const std::uint8_t> bytes() const {
        return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
    }
    bool cut_short() const { return cut_short_; }
    bool out_of_memory() const { return out_of_memory_; }

private:
    // Buffers up to this size grow without asking.
    static constexpr std::size_t small_buffer = std::size_t{1} << 20;
    std::size_t limit_;
    MemoryRoom room_;
    bool cut_short_ = false;
    bool out_of_memory_ = false;
    std::string bytes_;
};

// JPEG headers sit at the start of the data, after at most a few segments of
// metadata; reading this much is enough as a rule.
constexpr std::size_t jpeg_header_prefix = std::size_t{1} << 20;
// Past this no JPEG header is believed to end: only data behind general
// filters, which could inflate without end, is held to it.
constexpr std::size_t jpeg_header_limit = std::size_t{64} << 20;

std::string too_large_text(const PdfImage& image) {
    return plexora::too_large_text(image.width.value_or(0), image.height.value_or(0));
}

// Judging whether an image's data gives its picture decodes this many bytes
// of it at most: a picture this small is judged whole, a larger one by its
// beginning (and by what its stored data could hold at most, see
// FilterChain::most_decoded_from). What comes later is found when it is
// converted, where a picture that breaks part-way gives way to the next.
// Inflating a whole picture only to judge it took minutes for a few
// kilobytes of nested Flate that declare 100000 × 100000.
constexpr std::uint64_t judging_bytes = std::uint64_t{16} << 20;

// Takes rows and keeps none, for judging whether data decodes; after
// judging_bytes of rows it has seen enough and ends the decode.
class DiscardSink final : public RowSink {
public:
    explicit DiscardSink(MemoryRoom room) : room_(room) {}

    Status begin(const PictureShape& shape) override {
        const std::uint64_t bytes = std::uint64_t{shape.row_bytes()} * batch;
        if (!room_.allows(bytes)) return fail("not enough memory for one row");
        rows_.resize(static_cast<std::size_t>(bytes));
        enough_after_ = std::max<std::uint64_t>(judging_bytes / std::max<std::size_t>(shape.row_bytes(), 1), 1);
        rows_seen_ = 0;
        return {};
    }
    Room room() override { return Room{rows_.data(), batch}; }
    Status commit(std::uint32_t count) override {
        rows_seen_ += count;
        if (rows_seen_ < enough_after_) return {};
        enough_ = true;
        return fail("judged by its first rows");
    }
    // The rows went on as far as judging looks.
    bool enough() const { return enough_; }

private:
    static constexpr std::uint32_t batch = 16;
    MemoryRoom room_;
    std::vector<std::uint8_t> rows_;
    std::uint64_t enough_after_ = 1;
    std::uint64_t rows_seen_ = 0;
    bool enough_ = false;
};

// Hands a JPEG's stored bytes to the row decoder as qpdf reads them, and
// ends the read once the decoder needs no more.
class JpegRowPipe final : public Pipeline {
public:
    JpegRowPipe(RowSink& sink, MemoryRoom room, std::vector<DecodeRange> decode)
        : Pipeline("jpeg rows", nullptr), decoder_(sink, room, std::move(decode)) {}

    void write(unsigned char const* data, size_t length) override {
        if (!decoder_.feed({data, length})) throw PipelineStop();
    }
    void finish() override {}

    JpegRowDecoder& decoder() { return decoder_; }

private:
    JpegRowDecoder decoder_;
};

// Cuts raw sample data into stored rows as it arrives, turns each into an
// output row and delivers them; after the last row it only counts, up to the
// limit past which the data is unusable.
class RawRowPipe final : public Pipeline {
public:
    RawRowPipe(RowSink& sink, const PictureShape& shape, RowConverter converter, std::uint64_t limit)
        : Pipeline("raw rows", nullptr), sink_(sink), shape_(shape), converter_(std::move(converter)), limit_(limit) {
        if (!converter_.copies()) stored_row_.resize(converter_.stored_row_bytes());
    }

    void write(unsigned char const* data, size_t length) override {
        if (reached_limit_ || failure_) throw PipelineStop();
        received_ = std::min<std::uint64_t>(received_ + length, limit_);
        const std::size_t row_bytes = shape_.row_bytes();
        while (length > 0 && rows_ < shape_.height) {
            if (room_.count == 0) {
                room_ = sink_.room();
                filled_ = 0;
            }
            if (converter_.copies()) {
                const std::size_t space = std::size_t{room_.count} * row_bytes - filled_;
                const std::size_t take = std::min(space, length);
                std::memcpy(room_.rows + filled_, data, take);
                filled_ += take;
                data += take;
                length -= take;
            } else {
                const std::size_t take = std::min(stored_row_.size() - staged_, length);
                std::memcpy(stored_row_.data() + staged_, data, take);
                staged_ += take;
                data += take;
                length -= take;
                if (staged_ < stored_row_.size()) break;
                converter_.convert(stored_row_.data(), room_.rows + filled_);
                filled_ += row_bytes;
                staged_ = 0;
            }
            if (filled_ == std::size_t{room_.count} * row_bytes) {
                rows_ += room_.count;
                const auto committed = sink_.commit(room_.count);
                room_ = {};
                if (!committed) {
                    failure_ = committed.error();
                    throw PipelineStop();
                }
            }
        }
        if (received_ >= limit_) {
            reached_limit_ = true;
            throw PipelineStop();
        }
    }
    void finish() override {}

    // Starts over, for a second read of the data in another form.
    Status restart() {
        rows_ = 0;
        received_ = 0;
        filled_ = 0;
        staged_ = 0;
        room_ = {};
        reached_limit_ = false;
        return sink_.begin(shape_);
    }

    bool complete() const { return rows_ == shape_.height; }
    bool reached_limit() const { return reached_limit_; }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    RowSink& sink_;
    PictureShape shape_;
    RowConverter converter_;
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    std::uint32_t rows_ = 0;
    RowSink::Room room_;
    std::size_t filled_ = 0;  // bytes in the current room
    std::vector<std::uint8_t> stored_row_;
    std::size_t staged_ = 0;  // bytes of the current stored row
    bool reached_limit_ = false;
    std::optional<std::string> failure_;
};

// A JPEG or JPEG 2000 image after general filters: the stream's filter list
// is cut to those filters, so that qpdf undoes them and hands over the coded
// picture. The loaded document is only ever read, never written.
void keep_general_filters(QPDFObjectHandle& stream, const FilterChain& chain) {
    const std::size_t count = chain.general_count();
    auto dict = stream.getDict();
    auto parameters = dict.getKey("/DecodeParms");
    if (count == 0) return;
    auto filters = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < count; ++i) filters.appendItem(QPDFObjectHandle::newName("/" + chain.names[i]));
    dict.replaceKey("/Filter", filters);
    if (parameters.isArray()) {
        auto kept = QPDFObjectHandle::newArray();
        for (std::size_t i = 0; i < count; ++i) {
            kept.appendItem(static_cast<int>(i) < parameters.getArrayNItems() ? parameters.getArrayItem(static_cast<int>(i))
                                                                             : QPDFObjectHandle::newNull());
        }
        dict.replaceKey("/DecodeParms", kept);
    } else {
        dict.removeKey("/DecodeParms");
    }
}

// Stored data may be longer than what it stands for by what text encodings
// add (ASCIIHex doubles it, with line breaks besides).
std::uint64_t allowed_stored_length(std::uint64_t needed, unsigned text_filters) {
    std::uint64_t allowed = allowed_data_length(needed);
    for (unsigned i = 0; i < text_filters; ++i) {
        if (__builtin_mul_overflow(allowed, 2, &allowed)) return std::numeric_limits<std::uint64_t>::max();
    }
    return allowed;
}

}  // namespace

struct PdfImageSet::Document {
    // The file, when the set opened it itself; otherwise the caller's, which
    // qpdf reads for as long as the set lives.
    std::optional<platform::ReadableFile> own_file;
    std::optional<std::string> damage;  // see PdfImageSet::damage
    MemoryRoom room;
    QPDF pdf;
    // Parallel to images_.
    std::vector<QPDFObjectHandle> streams;
    std::vector<FilterChain> chains;
    std::vector<StoredLayout> layouts;  // raw images
    std::vector<std::vector<DecodeRange>> coded_decodes;  // JPEG and JPEG 2000 images: their Decode arrays
    std::vector<std::uint64_t> needed;  // raw images: bytes of samples needed
    // JPEG 2000 images: the space the PDF gives, and how many bytes of
    // codestream are believable for the declared picture.
    std::vector<std::optional<SampleSpace>> jpx_spaces;
    std::vector<std::uint64_t> jpx_limits;
    // JPEG 2000 images: what OpenJPEG holds while decoding, 32 bits a sample.
    std::vector<std::uint64_t> jpx_memory;

    // A raw image's samples: its filter chain undone by qpdf, or the stored
    // bytes when there is no filter or only Flate that does not inflate (such
    // data has always been read as it is stored). Ends as soon as the sink
    // stops the read. Returns why the filters could not be undone, if so.
    template <class Sink, class Restart>
    std::optional<std::string> pipe_samples(std::size_t index, Sink& sink, Restart restart) {
        QPDFObjectHandle& stream = streams[index];
        const FilterChain& chain = chains[index];
        if (!chain.names.empty() && stream.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_specialized, true, false)) {
            if (stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_specialized, true, false)) return std::nullopt;
            if (sink.reached_limit() || !chain.only_flate()) return std::nullopt;
            if (auto restarted = restart(); restarted) return restarted;
        } else if (!chain.names.empty() && !chain.only_flate()) {
            return "filters cannot be undone with these parameters";
        }
        stream.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false);
        return std::nullopt;
    }

    // Why a raw image's data cannot give its samples, judged without keeping
    // them and without decoding more than judging_bytes of a large picture;
    // nullopt when it can.
    std::optional<std::string> judge_raw_data(std::size_t index) {
        const bool whole = needed[index] <= judging_bytes;
        CountingSink counter(whole ? allowed_data_length(needed[index]) : judging_bytes);
        if (auto refused = pipe_samples(index, counter, [&]() -> std::optional<std::string> {
                counter.restart();
                return std::nullopt;
            })) {
            return refused;
        }
        if (whole) return judge_received(counter, needed[index]);
        if (!counter.reached_limit()) return "data too short";
        return std::nullopt;
    }

    Result<std::optional<std::string>> stream_raw(std::size_t index, const PdfImage& image, RowSink& sink) {
        const PictureShape shape{*image.width, *image.height, *image.form};
        // The stored row being cut and a row of CMYK on its way to RGB.
        const std::uint64_t row_buffers = std::uint64_t{*layouts[index].row_bytes(*image.width)} + std::uint64_t{*image.width} * 4;
        if (!room.allows(row_buffers)) return data_or_sink_failure(index, image, too_large_text(image));
        if (auto begun = sink.begin(shape); !begun) return data_or_sink_failure(index, image, begun.error());
        RawRowPipe rows(sink, shape, RowConverter(*image.width, layouts[index]), allowed_data_length(needed[index]));
        std::optional<std::string> sink_restart_failure;
        auto refused = pipe_samples(index, rows, [&]() -> std::optional<std::string> {
            // Data that does not inflate is read once more as stored.
            if (auto begun = rows.restart(); !begun) {
                sink_restart_failure = begun.error();
                return begun.error();
            }
            return std::nullopt;
        });
        if (sink_restart_failure) return fail(*sink_restart_failure);
        if (rows.failure()) return fail(*rows.failure());
        if (refused) return refused;
        if (rows.reached_limit()) return std::optional<std::string>(far_too_much_data);
        if (!rows.complete()) return std::optional<std::string>("data too short");
        return std::optional<std::string>();
    }

    Result<std::optional<std::string>> stream_jpeg(std::size_t index, const PdfImage& image, RowSink& sink) {
        JpegRowPipe rows(sink, room, coded_decodes[index]);
        pipe_coded_bytes(index, rows);
        JpegRowDecoder& decoder = rows.decoder();
        decoder.end_of_data();
        if (decoder.sink_failure()) {
            if (decoder.sink_failed_at_begin()) return data_or_sink_failure(index, image, *decoder.sink_failure());
            return fail(*decoder.sink_failure());
        }
        if (decoder.complete()) return std::optional<std::string>();
        const JpegFailure damage = decoder.damage().value_or(JpegFailure{false, "data ended early"});
        if (damage.out_of_memory) return fail(too_large_text(image));
        return std::optional<std::string>("JPEG: " + damage.detail);
    }

    // When the sink cannot take the picture at all (no memory for it), data
    // that would not have given the picture anyway still only passes the
    // image over, as it would have with the memory there.
    Result<std::optional<std::string>> data_or_sink_failure(std::size_t index, const PdfImage& image,
                                                            const std::string& failure) {
        std::optional<std::string> unusable;
        if (chains[index].coding == ImageCoding::jpeg) {
            DiscardSink rows(room);
            auto judged = stream_jpeg(index, image, rows);
            if (judged) unusable = *judged;
        } else {
            unusable = judge_raw_data(index);
        }
        if (unusable) return unusable;
        return fail(failure);
    }

    // Why the stored data of raw image `index` cannot be its samples,
    // judged by its length alone: longer than any data for the picture could
    // be stored in, or too short to give it even at the filters' largest
    // expansion. Counted, not copied, and never further than could be used.
    std::optional<std::string> judge_stored_length(std::size_t index) {
        CountingSink stored(allowed_stored_length(needed[index], chains[index].text_filters()));
        streams[index].pipeStreamData(&stored, nullptr, 0, qpdf_dl_none, true, false);
        if (stored.reached_limit()) return far_too_much_data;
        // Flate data that does not inflate is read as stored (see pipe_samples).
        const std::uint64_t most = std::max(chains[index].most_decoded_from(stored.received()), stored.received());
        if (most < needed[index]) return "data too short";
        return std::nullopt;
    }

    static std::optional<std::string> judge_received(const CountingSink& sink, std::uint64_t needed) {
        if (sink.reached_limit()) return far_too_much_data;
        if (sink.received() < needed) return "data too short";
        return std::nullopt;
    }

    static constexpr const char* far_too_much_data = "data far larger than the picture";

    // A JPEG's or JPEG 2000's own bytes: the general filters before it
    // undone (see keep_general_filters), qpdf still decrypting.
    void pipe_coded_bytes(std::size_t index, Pipeline& sink) {
        const auto level = chains[index].general_count() > 0 ? qpdf_dl_specialized : qpdf_dl_none;
        streams[index].pipeStreamData(&sink, nullptr, 0, level, true, false);
    }

    // What the dictionary (and for JPEG the header) says about image
    // `index`: its size and form, or why it can never be the map.
    void judge_dictionary(std::size_t index, PdfImage& image, const std::set<QPDFObjGen>& masks) {
        QPDFObjectHandle& stream = streams[index];
        auto dict = stream.getDict();
        if (masks.contains(QPDFObjGen(static_cast<int>(image.object), image.generation))) {
            image.passed_over = "mask of another image";
            return;
        }
        auto chain = read_filter_chain(dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
        if (chain) {
            image.filters = chain->names;
            chains[index] = *chain;
        }
        auto space_value = dict.getKey("/ColorSpace");
        auto space = space_value.isNull() ? std::expected<ColourSpace, std::string>(std::unexpected("no colour space name"))
                                          : read_colour_space(space_value);
        if (space) image.colour_space = space->summary;
        // Anything but a number means the usual 8 bits.
        const auto bits = whole_number_of(dict.getKey("/BitsPerComponent"));
        if (bits) image.bits = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*bits, 0, 1 << 16));
        if (!chain) {
            image.passed_over = chain.error();
            return;
        }
        if (auto stencil = dict.getKey("/ImageMask"); stencil.isBool() && stencil.getBoolValue()) {
            image.passed_over = "image mask";
            return;
        }
        if (chain->coding != ImageCoding::raw && !chain->predictors.empty()) {
            image.passed_over = "predictor before coded picture data";
            return;
        }
        if (chain->coding != ImageCoding::raw) {
            keep_general_filters(stream, *chain);
            coded_decodes[index] = read_decode_array(dict.getKey("/Decode"));
        }
        if (chain->coding == ImageCoding::jpeg) {
            // The JPEG's own header decides, whatever the dictionary says.
            image.colour_space.reset();
            image.bits.reset();
            auto info = read_jpeg_header(index);
            if (!info) {
                image.passed_over = "JPEG: " + info.error().detail;
                return;
            }
            image.width = info->width;
            image.height = info->height;
            image.form = info->form;
            return;
        }
        if (chain->coding == ImageCoding::jpx) {
            image.bits.reset();  // the codestream's own precision is used
            if (space && space->palette) {
                image.passed_over = "JPEG 2000 with an Indexed colour space";
                return;
            }
            if (!space && !space_value.isNull()) {
                image.passed_over = space.error();
                return;
            }
            if (space) jpx_spaces[index] = space->space;
            auto info = read_jpx_header(index);
            if (!info) {
                image.passed_over = info.error();
                return;
            }
            image.width = info->width;
            image.height = info->height;
            image.form = pixel_form_of(info->space);
            // A lossless codestream of up to 16-bit samples is never longer
            // than the samples themselves by much.
            std::uint64_t samples = 0;
            if (__builtin_mul_overflow(image.area(), std::uint64_t{info->components} * 2, &samples)) {
                image.passed_over = "size overflows";
                return;
            }
            jpx_limits[index] = allowed_data_length(samples);
            jpx_memory[index] = saturating_product(image.area(), std::uint64_t{info->components} * 4);
            return;
        }
        image.width = dimension_of(dict.getKey("/Width"));
        image.height = dimension_of(dict.getKey("/Height"));
        if (!image.width || !image.height) {
            image.passed_over = "no numeric Width or Height";
            return;
        }
        // A picture without pixels cannot be a map: it would only fail
        // later, when its tiles are written.
        if (*image.width == 0 || *image.height == 0) {
            image.passed_over = "zero Width or Height";
            return;
        }
        if (!space) {
            image.passed_over = space.error();
            return;
        }
        StoredLayout layout{space->space, static_cast<unsigned>(image.bits.value_or(8)), space->palette,
                            read_decode_array(dict.getKey("/Decode"))};
        const bool palette_bits = layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8;
        if (!(palette_bits || (layout.bits == 16 && !layout.palette))) {
            image.passed_over = "BitsPerComponent " + std::to_string(layout.bits);
            return;
        }
        image.form = layout.form();
        if (auto misfit = predictor_misfit(*chain, *image.width, layout.samples_per_stored_pixel(), layout.bits)) {
            image.passed_over = *misfit;
            return;
        }
        const auto row_bytes = layout.row_bytes(*image.width);
        std::uint64_t needed_bytes = 0;
        std::uint64_t picture_bytes = 0;
        if (!row_bytes || __builtin_mul_overflow(std::uint64_t{*row_bytes}, std::uint64_t{*image.height}, &needed_bytes) ||
            __builtin_mul_overflow(image.area(), std::uint64_t{samples_per_pixel(*image.form)}, &picture_bytes)) {
            image.passed_over = "size overflows";
            return;
        }
        needed[index] = needed_bytes;
        layouts[index] = std::move(layout);
        if (auto unusable = judge_stored_length(index)) image.passed_over = *unusable;
    }

    std::expected<JpxInfo, std::string> read_jpx_header(std::size_t index) {
        CollectSink prefix(jpeg_header_prefix);
        pipe_coded_bytes(index, prefix);
        auto info = read_jpx_info(prefix.bytes(), jpx_spaces[index]);
        if (info || !prefix.cut_short() || !looks_like_jpx(prefix.bytes())) return info;
        CollectSink more(jpeg_header_limit);
        pipe_coded_bytes(index, more);
        return read_jpx_info(more.bytes(), jpx_spaces[index]);
    }

    // The codestream is collected whole (OpenJPEG needs all of it), no
    // further than a codestream for this picture could reach and no further
    // than the memory for it can be had.
    Result<std::optional<std::string>> stream_jpx(std::size_t index, const PdfImage& image, RowSink& sink) {
        // Refused before the codestream is collected when its decoding could
        // never have the memory.
        if (!room.allows(jpx_memory[index])) return fail(too_large_text(image));
        CollectSink whole(static_cast<std::size_t>(
                              std::min<std::uint64_t>(jpx_limits[index], std::numeric_limits<std::size_t>::max())),
                          room);
        pipe_coded_bytes(index, whole);
        if (whole.out_of_memory()) return fail(too_large_text(image));
        if (whole.cut_short()) return std::optional<std::string>(far_too_much_data);
        return decode_jpx(whole.bytes(), jpx_spaces[index], coded_decodes[index], sink, room);
    }

    std::expected<JpegInfo, JpegFailure> read_jpeg_header(std::size_t index) {
        CollectSink prefix(jpeg_header_prefix);
        pipe_coded_bytes(index, prefix);
        auto info = read_jpeg_info(prefix.bytes());
        // More data helps only a header that has begun.
        const auto start = prefix.bytes();
        if (info || !prefix.cut_short() || start.size() < 2 || start[0] != 0xff || start[1] != 0xd8) return info;
        CollectSink whole(chains[index].general_count() > 0 ? jpeg_header_limit
                                                            : std::numeric_limits<std::size_t>::max());
        pipe_coded_bytes(index, whole);
        return read_jpeg_info(whole.bytes());
    }
};

PdfImageSet::PdfImageSet(std::unique_ptr<Document> document, std::vector<PdfImage> images)
    : document_(std::move(document)), images_(std::move(images)) {}
PdfImageSet::PdfImageSet(PdfImageSet&&) noexcept = default;
PdfImageSet& PdfImageSet::operator=(PdfImageSet&&) noexcept = default;
PdfImageSet::~PdfImageSet() = default;

Result<PdfImageSet> PdfImageSet::open(const std::string& path, MemoryRoom room) {
    auto file = open_pdf_file(path);
    if (!file) return fail(file.error());
    auto document = std::make_unique<Document>();
    platform::ReadableFile& opened = document->own_file.emplace(std::move(*file));
    return load(std::move(document), opened, room);
}

Result<PdfImageSet> PdfImageSet::open(platform::ReadableFile& file, MemoryRoom room) {
    return load(std::make_unique<Document>(), file, room);
}

Result<PdfImageSet> PdfImageSet::load(std::unique_ptr<Document> document, platform::ReadableFile& file,
                                      MemoryRoom room) {
    document->room = room;
    std::vector<PdfImage> images;
    try {
        // qpdf reads the file as it needs it, so a map of any size costs no
        // memory for the file itself.
        std::FILE* stream = file.stream();
        std::rewind(stream);
        std::string head(header_search_window, '\0');
        head.resize(std::fread(head.data(), 1, head.size(), stream));
        if (std::ferror(stream)) return fail(open_failure(os_error_text(errno)));
        // An empty file is a download or copy that never got its data.
        if (head.empty()) return fail(open_failure(damaged_pdf_advice, "the file is empty"));
        if (head.find("%PDF-") == std::string::npos) return fail(open_failure(not_a_pdf_advice, "Invalid file header"));
        const bool ends_whole = ends_with_eof_marker(stream);
        if (std::ferror(stream)) return fail(open_failure(os_error_text(errno)));

        QPDF& pdf = document->pdf;
        // Damage is reported through what the scan finds, never printed.
        pdf.setSuppressWarnings(true);
        std::rewind(stream);
        pdf.processFile("PDF", stream, false);
        auto objects = pdf.getAllObjects();
        // Warnings this early mean the file was repaired to be read. Many
        // files are slightly off and read well that way; one that also lacks
        // the end every writer puts last was cut short.
        if (pdf.anyWarnings() && !ends_whole) document->damage = pdf.getWarnings().front().getMessageDetail();
        std::sort(objects.begin(), objects.end(), [](const QPDFObjectHandle& a, const QPDFObjectHandle& b) {
            return a.getObjGen() < b.getObjGen();
        });

        // An image that another image names as its mask is transparency,
        // never the map, even when it is as large as the map.
        std::set<QPDFObjGen> masks;
        for (auto& object : objects) {
            try {
                if (!object.isStream()) continue;
                auto dict = object.getDict();
                auto subtype = dict.getKey("/Subtype");
                if (subtype.isIndirect() || !subtype.isName() || subtype.getName() != "/Image") continue;
                for (const char* key : {"/SMask", "/Mask"}) {
                    auto mask = dict.getKey(key);
                    if (mask.isIndirect()) masks.insert(mask.getObjGen());
                }
                PdfImage image;
                image.object = static_cast<std::uint32_t>(object.getObjectID());
                image.generation = static_cast<std::uint16_t>(object.getGeneration());
                images.push_back(std::move(image));
                document->streams.push_back(object);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                // A damaged object is the object's problem, not the file's.
            }
        }
        objects.clear();

        document->needed.assign(images.size(), 0);
        document->chains.assign(images.size(), FilterChain{});
        document->layouts.assign(images.size(), StoredLayout{});
        document->coded_decodes.assign(images.size(), {});
        document->jpx_spaces.assign(images.size(), std::nullopt);
        document->jpx_limits.assign(images.size(), 0);
        document->jpx_memory.assign(images.size(), 0);
        for (std::size_t i = 0; i < images.size(); ++i) {
            try {
                document->judge_dictionary(i, images[i], masks);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                images[i].passed_over = "unreadable stream";
            }
        }
    } catch (const QPDFExc& error) {
        return fail(load_failure_text(error));
    } catch (const QPDFSystemError& error) {
        return fail(open_failure(os_error_text(error.getErrno())));
    } catch (const std::bad_alloc&) {
        return fail(open_failure("недостаточно памяти"));
    } catch (const std::exception& error) {
        return fail(open_failure(error.what()));
    }
    return PdfImageSet(std::move(document), std::move(images));
}

Result<std::optional<std::string>> PdfImageSet::stream(std::size_t index, RowSink& sink) {
    const PdfImage& image = images_.at(index);
    if (!image.passed_over.empty()) return std::optional<std::string>(image.passed_over);
    try {
        if (document_->chains[index].coding == ImageCoding::jpeg) return document_->stream_jpeg(index, image, sink);
        if (document_->chains[index].coding == ImageCoding::jpx) return document_->stream_jpx(index, image, sink);
        return document_->stream_raw(index, image, sink);
    } catch (const std::bad_alloc&) {
        return fail(too_large_text(image));
    } catch (const std::exception& error) {
        return std::optional<std::string>(error.what());
    }
}

QPDF& PdfImageSet::document() { return document_->pdf; }

const std::optional<std::string>& PdfImageSet::damage() const { return document_->damage; }

std::optional<std::string> PdfImageSet::check(std::size_t index) {
    const PdfImage& image = images_.at(index);
    if (!image.passed_over.empty()) return image.passed_over;
    Document& document = *document_;
    try {
        const ImageCoding coding = document.chains[index].coding;
        if (coding == ImageCoding::raw) return document.judge_raw_data(index);
        // A JPEG 2000 codestream decodes only whole: a large one is judged
        // by its header and by the memory its decoding needs.
        if (coding == ImageCoding::jpx && saturating_product(image.area(), samples_per_pixel(*image.form)) > judging_bytes) {
            if (!document.room.allows(document.jpx_memory[index])) return "not enough memory to decode";
            return std::nullopt;
        }
        DiscardSink rows(document.room);
        auto streamed = coding == ImageCoding::jpeg ? document.stream_jpeg(index, image, rows)
                                                    : document.stream_jpx(index, image, rows);
        if (rows.enough()) return std::nullopt;
        if (!streamed) return "not enough memory to decode";
        return *streamed;
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace plexora
