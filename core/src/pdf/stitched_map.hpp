#pragma once
// A map made of pictures that lie side by side on one grid, streamed as one
// picture: each piece is decoded as its own row source; gaps are white and
// where pieces overlap the later-drawn one shows.
#include <optional>
#include <string>

#include "base/result.hpp"
#include "pdf/map_plan.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

class PdfImageSet;

// Streams the stitch `plan` into `sink`: nullopt when every row is
// delivered, else why a piece's data could not give its picture (the sink
// then holds a map begun but not finished). The error is the sink's own
// failure or the text for a band that needs more memory than there is.
//
// A band of rows holding a single piece flows straight through; one where
// pieces lie side by side is gathered whole (its size bounded by the plan).
Result<std::optional<std::string>> stream_stitched_map(PdfImageSet& set, const MapPlan& plan, RowSink& sink,
                                                       MemoryRoom room = {});

}  // namespace plexora
