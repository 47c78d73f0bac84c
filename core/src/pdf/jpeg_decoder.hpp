#pragma once
// JPEG decoding for the map picture: 8-bit baseline and progressive, to grey
// (one component) or RGB (three or four components).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "picture/map_raster.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_converter.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

struct JpegInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelForm form = PixelForm::rgb;
};

struct JpegFailure {
    // A picture that is fine but cannot be held in memory, as opposed to data
    // the decoder rejects.
    bool out_of_memory = false;
    std::string detail;
};

// The size and output form from the header alone.
std::expected<JpegInfo, JpegFailure> read_jpeg_info(std::span<const std::uint8_t> jpeg);

// Decodes a JPEG that arrives piece by piece, handing each row to a sink as
// soon as it is decoded; the data is never held whole. Fails on damage at the
// point where the damage shows: data that ends before the last row, or a
// marker where scan data belongs. A JPEG of several scans (progressive, as
// a rule) is held whole as coefficients before its first row: that memory is
// asked of `room` first, and refused as out of memory when it cannot be had.
//
// `decode` is the image's Decode array (see decode_ranges_for), applied to
// the decoded components: grey, RGB, or CMYK before it is shown as RGB.
// Without one, a CMYK JPEG that carries Adobe's segment is read as Adobe
// applications write it, inverted (0 = full ink); with one, the array alone
// says what the samples mean, as for any picture. Adobe applications that
// put such a JPEG in a PDF give it the inverting Decode, so both readings
// give the same inks.
class JpegRowDecoder {
public:
    explicit JpegRowDecoder(RowSink& sink, MemoryRoom room = {}, std::vector<DecodeRange> decode = {});
    ~JpegRowDecoder();
    JpegRowDecoder(const JpegRowDecoder&) = delete;
    JpegRowDecoder& operator=(const JpegRowDecoder&) = delete;

    // Takes the next piece of data and decodes as far as it goes. False once
    // the decode has ended, every row delivered or not: later data is not
    // needed.
    bool feed(std::span<const std::uint8_t> bytes);
    // The data is over; rows still missing make the decode fail.
    void end_of_data();

    bool complete() const;
    // Why the data could not be decoded, when it could not.
    const std::optional<JpegFailure>& damage() const;
    // The sink's own failure (no memory for the picture, a full disk), which
    // ends the whole conversion, and whether it came when the picture began.
    const std::optional<std::string>& sink_failure() const;
    bool sink_failed_at_begin() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace plexora
