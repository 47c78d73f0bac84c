#pragma once
// Picture operations shared by the thumbnail and the tile pyramid.
#include <cstdint>

#include "lib/map_raster.hpp"

namespace plexora {

// Resamples to exactly width × height with the triangle filter, keeping the
// pixel form. The source is not changed.
Result<MapRaster> resize_picture(const MapRaster& picture, std::uint32_t width, std::uint32_t height);

}  // namespace plexora
