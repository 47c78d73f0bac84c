#pragma once
// pdf/: the map picture out of a PDF: image scan, JPEG decoding, extraction, inspect.
#include <string>

#include "picture/map_raster.hpp"

namespace plexora {

// Takes the map picture out of a PDF: the decodable image stream with the
// largest area, as grey or RGB. Errors are the user texts
// "Не удалось открыть PDF: …" and the not-found text.
Result<MapRaster> extract_map_image(const std::string& path);

}  // namespace plexora
