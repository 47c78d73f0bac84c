#pragma once
// Where on the Earth the map lies, as the PDF says: the geospatial viewports
// of the page (`/VP` with a `/Measure` of subtype `/GEO`) and the older
// `/LGIDict` registration, read and tied to the map's own pixels.
//
// Nothing here transforms between coordinate systems. What a file gives in
// the map's own system (an LGIDict's registration or matrix, a viewport
// whose system is geographic) becomes an affine transform; a viewport in a
// projected system gives latitudes and longitudes only, which cannot become
// metres without a projection library, so its tie points are kept as they
// are, with the system's WKT beside them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "pdf/map_plan.hpp"
#include "pdf/page_placement.hpp"

class QPDF;

namespace plexora {

class PdfImageSet;

enum class GeoEncoding {
    viewport,  // the page's /VP viewports, /Measure /GEO
    lgi,       // the page's /LGIDict
    both,      // both, agreeing: the viewport's tie points and the LGIDict's transform
};

const char* geo_encoding_name(GeoEncoding encoding);

// A point on the page (or on the map, once tied to it) and its latitude and
// longitude in degrees, in the geographic system the map's system rests on.
struct GeoTiePoint {
    double x = 0, y = 0;
    double latitude = 0, longitude = 0;
};

struct Georeference {
    GeoEncoding encoding = GeoEncoding::viewport;
    std::string wkt;             // as the file gives it; may be empty
    std::optional<int> epsg;     // where the file names it
    std::string description;     // an LGIDict's projection without WKT, in its own words
    bool geographic = false;     // coordinates are longitude (X) and latitude (Y) in degrees
    // From page points (or map pixels) to the system's X/Y (easting,
    // northing; longitude, latitude when geographic): X = a·x + c·y + e,
    // Y = b·x + d·y + f. Absent where only tie points are known.
    std::optional<PageMatrix> to_coordinates;
    std::vector<GeoTiePoint> tie_points;
};

// What was found, or why nothing was taken (a Russian sentence). Never both.
struct GeoReading {
    std::optional<Georeference> found;
    std::string reason;
};

// Reads the georeferencing of page `page_index` for a map lying over
// `map_area` on it (page points): the viewport holding the map's centre,
// the LGIDict whose neatline does (or the only one). The result is in page
// points. Never throws; a damaged or contradictory dictionary is a reason.
GeoReading read_page_georeference(QPDF& pdf, std::uint32_t page_index, const PageBox& map_area);

// Where the map's pixels (level 0, x to the right and y down from the top
// left corner of the map, pixel corners at whole numbers) lie on its page,
// from the plan that made it; nullopt (with `why`) when the map has no page.
std::optional<PageMatrix> map_pixels_to_page(const MapPlan& plan, PdfImageSet& set, std::string& why);

// The page's georeferencing carried over to the map's pixels.
Georeference tied_to_map(const Georeference& on_page, const PageMatrix& pixels_to_page);

// The whole of it for a map made by `plan`: read, chosen and tied to the
// map's pixels.
GeoReading read_map_georeference(PdfImageSet& set, const MapPlan& plan);

// The content of geo.json:
//   {"format": 1, "encoding": "viewport"|"lgi"|"both",
//    "coordinate_system": {"wkt", "epsg": n|null, "description"?, "geographic"},
//    "pixel_to_coordinates": [a, b, c, d, e, f] | null,
//    "tie_points": [{"x", "y", "latitude", "longitude"}, ...]}
Json geo_json(const Georeference& geo);

// The file beside the tiles that holds it.
inline constexpr const char* geo_file_name = "geo.json";

}  // namespace plexora
