#pragma once
#include <cstdint>
#include <filesystem>

#include "picture/map_raster.hpp"

namespace plexora {

inline constexpr std::uint32_t THUMB_MAX_WIDTH = 480;
// libjpeg's largest side (JPEG_MAX_DIMENSION): a taller thumbnail could not
// be written at all.
inline constexpr std::uint32_t THUMB_MAX_HEIGHT = 65500;

struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ThumbnailSize&) const = default;
};

// At most 480 wide and 65500 high, the aspect ratio kept (rounded down), at
// least 1 in each direction.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// Writes thumb.jpg into the map folder, resampled in one step from the full
// picture.
Status write_thumbnail(const MapRaster& picture, const std::filesystem::path& map_folder);

}  // namespace plexora
