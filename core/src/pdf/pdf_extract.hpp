#pragma once
// pdf/: the map picture out of a PDF: image scan, JPEG decoding, extraction, inspect.
#include <string>

#include "picture/map_raster.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

// Streams the map picture of a PDF into `sink`: the decodable image stream
// with the largest area, as grey or RGB rows from the top. Candidates are
// tried largest first (the first in object order on a tie) and the first
// whose data holds up wins; one that breaks part-way is dropped and the next
// begins the sink again, so the sink throws away what it had. Errors are the
// user texts "Не удалось открыть PDF: …", the not-found text, and the sink's
// own failures.
Status stream_map_image(const std::string& path, RowSink& sink);

// The same picture whole in memory.
Result<MapRaster> extract_map_image(const std::string& path);

}  // namespace plexora
