#pragma once
#include <cstdint>
#include <string>

#include "lib/map_raster.hpp"

namespace plexora {

inline constexpr int JPEG_QUALITY = 82;

// Complete JPEG file bytes (baseline JFIF, 4:4:4, quality 82), or
// "Ошибка кодирования JPEG: " with the encoder's description.
Result<std::string> encode_jpeg(const MapRaster& picture);

}  // namespace plexora
