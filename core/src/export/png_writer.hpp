#pragma once
// export/: PNG files written row by row through zlib.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace plexora {

// One 8-bit RGB PNG, non-interlaced, each row unfiltered, its bytes handed to
// `out` in pieces as deflate makes them: the picture is never held whole.
// A failure of `out` ends the file with that failure. One file per object.
class PngRowWriter {
public:
    using ByteSink = std::function<Status(std::string_view bytes)>;

    PngRowWriter();
    ~PngRowWriter();
    PngRowWriter(const PngRowWriter&) = delete;
    PngRowWriter& operator=(const PngRowWriter&) = delete;

    // Each side from 1 to 2^31 − 1, as the format allows.
    Status begin(std::uint32_t width, std::uint32_t height, ByteSink out);
    // The next `count` RGB rows, `stride` bytes apart; never more than remain.
    Status write_rows(const std::uint8_t* rows, std::size_t stride, std::uint32_t count);
    // After the last row: the data's end and the closing chunk.
    Status finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace plexora
