#pragma once
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace plexora {

// What map extraction makes of each image stream of a PDF, for diagnosis.
// Writes nothing. The result:
//   {"images": [{"object", "generation", "filter", "width", "height",
//                "form": "grey"|"rgb"  or  "skipped": reason}, ...],
//    "winner": {"object", "generation", "width", "height", "form"} | null,
//    "large_pictures": [{"object", "generation", "width", "height", "winner"}, ...],
//    "page": {"index", "media_box", "visible_box", "rotate", "operators", "painted",
//             "pictures": [{"object", "generation", "inline", "width", "height", "rect",
//                           "visible", "rotation", "mirrored", "pixels_per_point",
//                           "painted_over"}, ...], "notes"} | null,
//    "decision": {"source": "extract"|"stitch"|"render"|"nothing", "reason",
//                 "coverage"?, "width"/"height"/"pieces" (stitch),
//                 "page"/"dpi"/"dpi_reason" (render)},
//    "georeference": the map's geo.json as a conversion would write it (see
//                    geo_json), or {"reason": why none is taken, in Russian}}
// Boxes are [left, bottom, right, top] in points on the page.
// The large pictures are the usable images of at least a quarter of the
// winner's area, largest first, the winner first of all (marked true).
// Each image is judged as PdfImageSet::check judges it: small pictures
// decoded whole, large ones by their beginning, never inflated whole. The
// error is the extraction's open-failure text.
Result<Json> inspect_pdf_images(const std::string& path);

}  // namespace plexora
