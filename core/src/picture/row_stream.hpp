#pragma once
// Rows of a picture on their way from a decoder to whoever builds from them,
// from the top row down, without the whole picture ever being in memory.
#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "picture/map_raster.hpp"

namespace plexora {

struct PictureShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelForm form = PixelForm::rgb;

    std::size_t row_bytes() const { return std::size_t{width} * samples_per_pixel(form); }
    bool operator==(const PictureShape&) const = default;
};

// Where a decoder puts rows: it asks for room, fills some of it with packed
// rows and commits them. The sink owns the memory, so rows are decoded
// straight into the place they are used. Any failure ends the stream.
class RowSink {
public:
    struct Room {
        std::uint8_t* rows = nullptr;  // packed rows, row_bytes() apart
        std::uint32_t count = 0;       // at least 1 while rows are due
    };

    virtual ~RowSink() = default;
    // Once before the first row. Called again, the stream starts over: what
    // the sink made of the earlier rows is thrown away.
    virtual Status begin(const PictureShape& shape) = 0;
    virtual Room room() = 0;
    // The first `count` rows of the last room hold the next rows.
    virtual Status commit(std::uint32_t count) = 0;
};

}  // namespace plexora
