#pragma once
// The tile pyramid and the thumbnail built from a picture that arrives row by
// row: every tile file and thumb.jpg come out byte for byte as from
// build_tile_pyramid and write_thumbnail on the whole picture, while memory
// holds only bands of tile-size rows and the resamplers' few rows.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "picture/memory_room.hpp"
#include "picture/row_stream.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/pyramid_needs.hpp"

namespace plexora {

inline constexpr std::string_view build_cancelled_text = "Конвертация отменена";

// The schedule: the decoding thread fills a band of the full level while a
// worker of the builder cuts the previous band into tiles (on every core),
// feeds it through the chain of level resamplers (each level from the one
// above, each with a band of its own that is cut as it fills) and through the
// thumbnail's resampler. Tiles are written as soon as they are encoded, in
// no particular order; progress counts written tiles.
class PyramidBuilder final : public RowSink {
public:
    struct Options {
        bool thumbnail = true;  // thumb.jpg beside tiles/
        // Looked at once per band; set, the build ends with build_cancelled_text.
        const std::atomic<bool>* cancelled = nullptr;
        // Asked for the builder's memory (pyramid_memory_bytes) when a picture
        // begins; without it the picture is refused with too_large_text.
        MemoryRoom memory{};
        // Free space on the map folder's disk; a picture whose tiles are
        // estimated to need more (estimated_tile_bytes) is refused with
        // no_disk_room_text before its first tile. Unknown space refuses nothing.
        std::function<Result<std::uint64_t>(const std::filesystem::path& folder)> free_space = free_disk_space;
    };

    PyramidBuilder(std::filesystem::path map_folder, std::uint32_t tile_size, ProgressContext progress,
                   Options options);
    // Waits for work in flight; keeps what was written (see discard).
    ~PyramidBuilder() override;
    PyramidBuilder(const PyramidBuilder&) = delete;
    PyramidBuilder& operator=(const PyramidBuilder&) = delete;

    Status begin(const PictureShape& shape) override;
    Room room() override;
    Status commit(std::uint32_t count) override;

    // After the last row: the last bands, thumb.jpg and the final progress.
    Result<PyramidInfo> finish();

    // Removes every file written so far, once work in flight has stopped.
    void discard();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace plexora
