#pragma once
// pdf/: the map picture out of a PDF: image scan, JPEG decoding, extraction, inspect.
#include <atomic>
#include <cstdint>
#include <string>

#include "pdf/georeference.hpp"
#include "picture/map_raster.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_stream.hpp"
#include "platform/platform.hpp"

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
// with at least a quarter of the winner's area that did not break when tried
// and, when not tried, decodes as far as inspect judges it (see
// PdfImageSet::check).
//
// The file is read through `pdf` (see PdfImageSet::open); allocations sized
// from it are asked of `room` first.
Result<std::uint32_t> stream_map_image(platform::ReadableFile& pdf, RowSink& sink, MemoryRoom room = {});
// The same, opening the file at the UTF-8 `path` itself.
Result<std::uint32_t> stream_map_image(const std::string& path, RowSink& sink, MemoryRoom room = {});

// The map as the PDF shows it (see plan_map): the largest picture streamed
// as above when it alone covers what its page draws with nothing over it;
// pictures lying side by side on one grid stitched into one map; otherwise
// the page rendered at `path` (pdf is the same file, opened). The not-found
// text only for a PDF whose pages draw nothing. Returns the large pictures
// as above when the picture was taken as stored, else 1. `cancelled` also
// reaches the renderer between the sink's bands. `georeference`, when given,
// receives where the map lies on the Earth as the PDF says (see
// read_map_georeference), read for the way the map was finally made.
Result<std::uint32_t> stream_pdf_map(const std::string& path, platform::ReadableFile& pdf, RowSink& sink,
                                     MemoryRoom room = {}, const std::atomic<bool>* cancelled = nullptr,
                                     GeoReading* georeference = nullptr);

// Opens the PDF at the UTF-8 `path` for reading (see platform::ReadableFile),
// failing with "Не удалось открыть PDF: " and the reason.
Result<platform::ReadableFile> open_pdf_file(const std::string& path);

// Whether a candidate of `area` counts as a large picture beside a winner of
// `winner_area`.
inline bool is_large_beside(std::uint64_t area, std::uint64_t winner_area) { return area >= winner_area / 4 + (winner_area % 4 != 0); }

// The same picture whole in memory.
Result<MapRaster> extract_map_image(const std::string& path);

}  // namespace plexora
