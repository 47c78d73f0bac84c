#pragma once
// pdf/: the map picture out of a PDF: image scan, JPEG decoding, extraction, inspect.
#include <cstdint>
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
//
// Returns how many large pictures the PDF holds, the winner included: a
// map in strips or on several sheets still gives only its largest picture,
// and the user is told that there were more. A large picture is a candidate
// with at least a quarter of the winner's area that did not break when tried.
Result<std::uint32_t> stream_map_image(const std::string& path, RowSink& sink);

// Whether a candidate of `area` counts as a large picture beside a winner of
// `winner_area`.
inline bool is_large_beside(std::uint64_t area, std::uint64_t winner_area) { return area >= winner_area / 4 + (winner_area % 4 != 0); }

// The same picture whole in memory.
Result<MapRaster> extract_map_image(const std::string& path);

}  // namespace plexora
