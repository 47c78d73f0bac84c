#pragma once
#include <filesystem>

#include "lib/map_raster.hpp"

namespace plexora {

inline constexpr std::uint32_t THUMB_MAX_WIDTH = 480;

// Writes thumb.jpg, at most 480 pixels wide, into the map folder.
Status write_thumbnail(const MapRaster& picture, const std::filesystem::path& map_folder);

}  // namespace plexora
