#pragma once
#include <cstdint>
#include <filesystem>

#include "lib/map_raster.hpp"

namespace plexora {

inline constexpr std::uint32_t THUMB_MAX_WIDTH = 480;

struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ThumbnailSize&) const = default;
};

// At most 480 wide, the aspect ratio kept (rounded down), at least 1 high.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// Writes thumb.jpg into the map folder, resampled in one step from the full
// picture.
Status write_thumbnail(const MapRaster& picture, const std::filesystem::path& map_folder);

}  // namespace plexora
