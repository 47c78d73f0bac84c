#pragma once
// JPEG 2000 decoding for the map picture with OpenJPEG. OpenJPEG decodes a
// codestream only when it holds the whole of it, so the caller bounds the
// bytes it collects, and the declared size is checked against the memory
// there is before decoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_converter.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

struct JpxInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned components = 0;
    SampleSpace space = SampleSpace::rgb;  // what the components are read as
};

// The size and components from the main header (a raw codestream or a JP2
// file). Without a colour space from the PDF (`space` nullopt), the
// component count decides: 1 or 2 grey, 3 RGB, 4 CMYK (RGB for a JP2 that
// says sRGB, the fourth being alpha). Components beyond the space's are
// ignored. The error says why the data is unusable.
std::expected<JpxInfo, std::string> read_jpx_info(std::span<const std::uint8_t> bytes,
                                                  std::optional<SampleSpace> space);

// Whether the bytes begin as a JP2 file or a raw codestream does.
bool looks_like_jpx(std::span<const std::uint8_t> bytes);

// Decodes the whole codestream and then hands its rows to the sink, its
// components read by `ranges` (the image's Decode array, see
// decode_ranges_for).
// nullopt when every row is delivered, else why the data is unusable; the
// error is the sink's failure or the user text for a picture that needs more
// memory than `room` has.
Result<std::optional<std::string>> decode_jpx(std::span<const std::uint8_t> bytes, std::optional<SampleSpace> space,
                                              std::vector<DecodeRange> ranges, RowSink& sink, const MemoryRoom& room);

}  // namespace plexora
