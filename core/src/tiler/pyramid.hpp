#pragma once
// tiler/: picture operations, JPEG encoding, thumbnail and the tile pyramid.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "picture/map_raster.hpp"

namespace plexora {

inline constexpr std::uint32_t TILE_SIZE = 256;
inline constexpr std::uint32_t PROGRESS_EVERY = 64;

struct PyramidInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_size = 0;
    std::uint32_t max_level = 0;
    std::uint32_t tile_count = 0;
    bool operator==(const PyramidInfo&) const = default;
};

// One level of the pyramid: its picture's size and its grid of tiles. Tiles
// on the right and bottom edges are smaller than the tile size, never padded.
struct PyramidLevel {
    std::uint32_t level = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    bool operator==(const PyramidLevel&) const = default;
};

// Where a build reports "convert-progress".
struct ProgressContext {
    AppHandle app;
    std::string map_id;
};

// Sends "convert-progress" {id, done, total}; a failure to send is ignored.
void send_progress(const ProgressContext& progress, std::uint32_t done, std::uint32_t total);

// The levels from the full picture (max_level) down to level 0, each half
// the one above, rounded up. tile_size must be at least 1.
std::vector<PyramidLevel> plan_pyramid_levels(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size);

// The geometry alone, without pixels. tile_size must be at least 1.
PyramidInfo plan_tile_pyramid(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size);

// Writes tiles/<level>/<x>_<y>.jpg for every level from full size down to
// 1 × 1, from a picture held whole (conversions stream their rows into a
// PyramidBuilder instead; this feeds it the picture's rows).
Result<PyramidInfo> build_tile_pyramid(MapRaster picture, const std::filesystem::path& map_folder,
                                       std::uint32_t tile_size, ProgressContext progress);

}  // namespace plexora
