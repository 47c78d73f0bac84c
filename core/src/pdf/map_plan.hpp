#pragma once
// How the map comes out of a PDF: the picture taken as stored, pictures
// stitched side by side, or the page rendered, decided from where the
// pictures land on the page and what is painted over them. The rule and its
// figures: docs/MAP_SOURCES.md.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/page_placement.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

class PdfImageSet;

enum class MapSource {
    extract,  // the largest picture, as stored
    stitch,   // pictures on one grid, side by side
    render,   // the page as a reader draws it
    nothing,  // the pages draw nothing
};

const char* map_source_name(MapSource source);

struct StitchPiece {
    std::size_t image = 0;  // index into PdfImageSet::images()
    std::uint32_t x = 0;    // its top left corner in map pixels
    std::uint32_t y = 0;
};

struct MapPlan {
    MapSource source = MapSource::nothing;
    std::string reason;
    // The page read, when one was.
    std::optional<PagePlacement> page;
    // What share of the page's painted area the map's pictures cover.
    std::optional<double> coverage;
    // stitch: the map's size and form, and its pieces in the order drawn
    // (a later piece covers an earlier one where they overlap).
    PictureShape shape;
    std::vector<StitchPiece> pieces;
    std::uint64_t window_bytes = 0;  // see MapPlanRules::stitch_window_bytes
    // render: the page and the density, with why that density.
    std::uint32_t render_page = 0;
    double dpi = 0;
    std::string dpi_reason;
};

struct MapPlanRules {
    // Share of the page's painted area that the picture (or the grid) must
    // cover to be taken without rendering.
    double coverage = 0.9;
    // A purely drawn map keeps hairlines and 6-pt labels sharp at this.
    double drawn_dpi = 400;
    // Labels drawn over a coarse picture still need this to be read.
    double least_dpi = 150;
    // The longest side of a rendered map: the largest picture side a map
    // may have (a JPEG's limit).
    std::uint32_t longest_side = 65535;
    // Where pieces lie side by side their rows are gathered this many bytes
    // at a time; a taller band is gathered in windows, each piece decoded
    // again from its top for each window (a band of n windows decodes its
    // pieces n(n+1)/2 times over at most) ...
    std::uint64_t stitch_window_bytes = std::uint64_t{128} << 20;
    // ... and one that needs more windows than this is rendered instead.
    std::uint32_t stitch_windows = 8;
    // Pages looked through for one that draws something, when the PDF has
    // no picture to lead to its page.
    std::uint32_t pages_without_picture = 64;
    PlacementLimits placement{};
};

// Decides from the images of `set` (already judged) and the pages of its
// document. Reads no image data.
MapPlan plan_map(PdfImageSet& set, const MapPlanRules& rules = {});

// The same plan turned to rendering its page (which it must have read), for
// `reason`.
MapPlan render_instead(MapPlan plan, std::string reason, const MapPlanRules& rules = {});

}  // namespace plexora
