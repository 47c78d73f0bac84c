/*
 * Decides whether the map is the largest stored picture, several pictures stitched on one grid, or
 * a rendering of the page. plan_map first settles which page to read, then tries the single
 * picture, then the grid, and turns to rendering when a test rules them out. Each turn to
 * rendering passes through render_instead, which also has choose_dpi set the density. Positions on
 * the page are in points with y growing upwards; the largest picture's pixels per point turn them
 * into map pixels.
 */
#include "pdf/map_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "pdf/pdf_images.hpp"

namespace plexora {

// The switch has no default, so a compiler can warn when an enumerator is added without a name;
// the last return serves values outside the enum.
const char* map_source_name(MapSource source) {
    switch (source) {
        case MapSource::extract: return "extract";
        case MapSource::stitch: return "stitch";
        case MapSource::render: return "render";
        case MapSource::nothing: return "nothing";
    }
    return "nothing";
}

namespace {

// A share of 0.934 becomes "93.4%".
std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", share * 100);
    return text;
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The share of the page's painted area that the rectangle the pictures
// span covers (gaps between them become white in the map, as on paper).
double covered_share(const PagePlacement& page, const std::vector<std::size_t>& pictures) {
    // Without a painted area there is nothing to divide by, and the share is 0. Otherwise pictures
    // spanning 500 × 630 points of a painted 500 × 700 give 0.9; the cap at 1 absorbs rounding.
    if (!page.painted || page.painted->area() <= 0) return 0;
    return std::min(page.span(pictures).intersected(*page.painted).area() / page.painted->area(), 1.0);
}

// True when any visible edge lies more than half a pixel inside the picture's full extent. The
// margin is in points and taken from the denser axis: at 300 dpi, about 4.17 pixels per point, it
// is 0.12 points.
bool clipped(const PlacedPicture& picture) {
    const double margin = 0.5 / std::max(picture.pixels_per_point_x, picture.pixels_per_point_y);
    return picture.visible.left > picture.extent.left + margin || picture.visible.bottom > picture.extent.bottom + margin ||
           picture.visible.right < picture.extent.right - margin || picture.visible.top < picture.extent.top - margin;
}

// The density to render at and why. The picture that covers most of the
// page sets it, when it is the map's base (a quarter of what the page draws
// or more); a logo or a stamp on a drawn map does not.
void choose_dpi(MapPlan& plan, const PagePlacement& page, const MapPlanRules& rules) {
    const PlacedPicture* base = nullptr;
    for (const PlacedPicture& picture : page.pictures) {
        if (picture.width == 0 || picture.height == 0) continue;
        // Strictly larger, so of equal pictures the first in the list stays the base.
        if (!base || picture.visible.area() > base->visible.area()) base = &picture;
    }
    const double painted = page.painted ? page.painted->area() : 0;
    if (base && painted > 0 && base->visible.area() >= 0.25 * painted) {
        // A point is 1/72 inch, so 4.1667 pixels per point are 300 dpi. The denser axis decides,
        // so that neither axis loses detail.
        const double native = 72 * std::max(base->pixels_per_point_x, base->pixels_per_point_y);
        plan.dpi = std::max(native, rules.least_dpi);
        plan.dpi_reason = native >= rules.least_dpi
                              ? "the base picture's own density (" + number_text(native) + " dpi): no detail lost"
                              : "the base picture is coarse (" + number_text(native) + " dpi); what is drawn over it needs " +
                                    number_text(rules.least_dpi) + " dpi to be read";
    } else {
        plan.dpi = rules.drawn_dpi;
        plan.dpi_reason = "a drawn map: " + number_text(rules.drawn_dpi) + " dpi keeps its thinnest lines and smallest labels sharp";
    }
    const double long_side = std::max(page.visible.width(), page.visible.height());
    // The limit applies to whichever density was chosen above. A side of 3370 points at 1500 dpi
    // would be about 70208 px, so with a limit of 65535 the density drops to 1400.154. Rounding
    // down to a thousandth keeps the side from passing the limit again.
    if (long_side > 0 && long_side * plan.dpi / 72 > rules.longest_side) {
        plan.dpi = std::floor(rules.longest_side * 72 / long_side * 1000) / 1000;
        plan.dpi_reason += "; lowered to " + number_text(plan.dpi) + " dpi so the long side stays within " +
                           std::to_string(rules.longest_side) + " px";
    }
}

// Bands of rows in which pieces lie side by side: the largest such band's
// bytes, for the stitcher's memory.
std::uint64_t widest_band_bytes(const std::vector<StitchPiece>& pieces, const std::vector<PdfImage>& images,
                                const PictureShape& shape) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    // The height is read without a test, so each piece's image must have one.
    for (const auto& piece : pieces) spans.emplace_back(piece.y, piece.y + *images[piece.image].height);
    std::ranges::sort(spans);
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < spans.size();) {
        auto [top, bottom] = spans[i];
        std::size_t count = 1;
        // Sorted by top row, pieces are merged while the next one starts above the band's bottom.
        // Rows 0–100 and 50–150 make one band of 150 rows; a piece starting at row 150 only
        // touches it and opens a new band.
        for (++i; i < spans.size() && spans[i].first < bottom; ++i, ++count) bottom = std::max(bottom, spans[i].second);
        // A piece alone in its band does not count, so pieces simply stacked give 0. Rows are
        // measured at the full map width, however narrow the pieces are.
        if (count > 1) largest = std::max<std::uint64_t>(largest, std::uint64_t{bottom - top} * shape.row_bytes());
    }
    return largest;
}

MapPlan render_plan(MapPlan plan, std::string reason, const MapPlanRules& rules) {
    return render_instead(std::move(plan), std::move(reason), rules);
}

}  // namespace

// Needs plan.page to be set, as it is dereferenced here. Pieces of an earlier stitch plan are
// dropped, while the coverage already measured stays in the plan.
MapPlan render_instead(MapPlan plan, std::string reason, const MapPlanRules& rules) {
    plan.source = MapSource::render;
    plan.reason = std::move(reason);
    plan.pieces.clear();
    plan.render_page = plan.page->page_index;
    choose_dpi(plan, *plan.page, rules);
    return plan;
}

MapPlan plan_map(PdfImageSet& set, const MapPlanRules& rules) {
    MapPlan plan;
    const auto& images = set.images();
    // Indices into `images` of those with no reason noted for passing them over.
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].passed_over.empty()) usable.push_back(i);
    }
    // Largest first; the stable sort keeps images of equal area in the set's order, so the choice
    // of the front one is repeatable.
    std::ranges::stable_sort(usable, std::ranges::greater{}, [&](std::size_t i) { return images[i].area(); });
    QPDF& pdf = set.document();
    const std::uint32_t pages = count_pages(pdf);

    // The page to read: the one holding the largest picture, else the first
    // that draws anything.
    if (!usable.empty()) {
        const PdfImage& largest = images[usable.front()];
        auto page = page_naming_image(pdf, largest.object, largest.generation);
        // Here and when the page cannot be read, plan.page stays empty, so such a plan cannot be
        // handed to render_instead.
        if (!page) {
            plan.source = MapSource::extract;
            plan.reason = "no page uses the largest picture: it is taken as stored";
            return plan;
        }
        auto placement = place_page(pdf, *page, rules.placement);
        if (!placement) {
            plan.source = MapSource::extract;
            plan.reason = "the page of the largest picture cannot be read (" + placement.error() + "): it is taken as stored";
            return plan;
        }
        plan.page = std::move(*placement);
    } else {
        for (std::uint32_t page = 0; page < std::min(pages, rules.pages_without_picture); ++page) {
            auto placement = place_page(pdf, page, rules.placement);
            if (!placement) continue;
            const bool draws = placement->painted.has_value();
            // The first readable page is kept even if it draws nothing, and is replaced only by
            // one that draws, which also ends the search. Pages that cannot be read are skipped.
            if (!plan.page || draws) plan.page = std::move(*placement);
            if (draws) break;
        }
        // The source is left at its default, MapSource::nothing.
        if (!plan.page || !plan.page->painted) {
            plan.reason = pages == 0 ? "the PDF has no page and no usable picture" : "the pages draw nothing";
            return plan;
        }
    }
    const PagePlacement& page = *plan.page;
    // Only reached with a usable picture: the branch without one has already returned when nothing
    // is painted.
    if (!page.painted) {
        plan.source = MapSource::extract;
        plan.reason = "the page draws nothing: the largest picture is taken as stored";
        return plan;
    }
    // Must come before the tests below, since coverage and overpainting mean little when part of
    // the page's drawing is unknown.
    if (!page.complete) return render_plan(std::move(plan), "the page could not be read whole", rules);
    if (usable.empty()) return render_plan(std::move(plan), "the page holds no picture that could be taken: it is drawn", rules);

    // Placed pictures that are usable images of the set, and how often each is drawn.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::size_t> image_index;
    for (std::size_t i : usable) image_index.emplace(std::pair{images[i].object, images[i].generation}, i);
    std::map<std::size_t, std::vector<std::size_t>> placed_as;  // image → placements
    for (std::size_t p = 0; p < page.pictures.size(); ++p) {
        const PlacedPicture& picture = page.pictures[p];
        // An inline image is part of the page's content and has no object number to look up.
        if (picture.inline_image) continue;
        auto found = image_index.find({picture.object, picture.generation});
        if (found != image_index.end()) placed_as[found->second].push_back(p);
    }
    const std::size_t largest = usable.front();
    auto largest_placed = placed_as.find(largest);
    // A page can name a picture among its resources without ever drawing it.
    if (largest_placed == placed_as.end())
        return render_plan(std::move(plan), "the page draws, but not its largest picture", rules);
    // The stored picture would come out unturned, unlike the page a reader shows.
    if (page.rotate != 0)
        return render_plan(std::move(plan), "the page is shown turned by " + std::to_string(page.rotate) + " degrees", rules);
    if (largest_placed->second.size() > 1)
        return render_plan(std::move(plan), "the largest picture is drawn more than once", rules);

    const std::size_t single = largest_placed->second.front();
    const PlacedPicture& map_picture = page.pictures[single];
    if (!map_picture.upright()) {
        // `turned` is empty for a skewed picture. The texts read, for example, "turned by 90
        // degrees, mirrored" or "skewed and mirrored".
        std::string how = map_picture.turned ? "turned by " + std::to_string(*map_picture.turned) + " degrees" : "skewed";
        if (map_picture.mirrored) how += map_picture.turned ? ", mirrored" : " and mirrored";
        return render_plan(std::move(plan), "the largest picture is placed " + how, rules);
    }
    // Taken as stored, the picture would show parts that the page hides.
    if (clipped(map_picture)) return render_plan(std::move(plan), "the largest picture is clipped", rules);

    const double single_share = covered_share(page, {single});
    // Kept in a variable because it also chooses the reason given further down when no grid is
    // found.
    const bool single_clear = !page.painted_over({single}, edge_margin(map_picture.visible));
    if (single_clear && single_share >= rules.coverage) {
        plan.coverage = single_share;
        plan.source = MapSource::extract;
        plan.reason = "one picture covers " + percent(single_share) + " of what the page draws, with nothing over it";
        return plan;
    }

    // Pieces of one grid: upright, unclipped, drawn once, at the largest
    // picture's density within half a pixel over each piece.
    const double dx = static_cast<double>(*images[largest].width) / map_picture.extent.width();
    const double dy = static_cast<double>(*images[largest].height) / map_picture.extent.height();
    std::vector<std::size_t> grid;  // placements, in the order drawn
    for (const auto& [image, placements] : placed_as) {
        if (placements.size() != 1) continue;
        const PlacedPicture& picture = page.pictures[placements.front()];
        if (!picture.upright() || clipped(picture)) continue;
        // At 4.1667 pixels per point, a picture 1000 pixels wide fits when placed 240 points wide;
        // at 240.2 points it would span 1000.8 pixels and is left out.
        if (std::abs(picture.extent.width() * dx - *images[image].width) > 0.5 ||
            std::abs(picture.extent.height() * dy - *images[image].height) > 0.5)
            continue;
        grid.push_back(placements.front());
    }
    // placed_as runs by image index, so the drawing order has to be restored: where pieces
    // overlap, the later one must end on top.
    std::ranges::sort(grid, {}, [&](std::size_t p) { return page.pictures[p].sequence; });
    // The largest picture meets its own density, so a single entry means it found no partner. If
    // nothing is drawn over it, the test above can only have failed on coverage.
    if (grid.size() < 2) {
        plan.coverage = single_share;
        return render_plan(std::move(plan),
                           single_clear ? "the picture covers only " + percent(single_share) + " of what the page draws"
                                        : "something is drawn over the picture",
                           rules);
    }
    const double grid_share = covered_share(page, grid);
    // Stored before the tests below, so a plan that turns to rendering still tells what the grid
    // covered.
    plan.coverage = grid_share;
    if (page.painted_over(grid, edge_margin(page.span(grid))))
        return render_plan(std::move(plan), "something is drawn over the pictures", rules);
    if (grid_share < rules.coverage)
        return render_plan(std::move(plan), std::to_string(grid.size()) + " pictures on one grid cover only " +
                                                percent(grid_share) + " of what the page draws", rules);

    PageBox area;
    for (std::size_t p : grid) area = area.united(page.pictures[p].extent);
    // The map spans the full extents of its pieces: 960 points at 4.1667 pixels per point give
    // 4000 pixels.
    plan.shape.width = static_cast<std::uint32_t>(std::lround(area.width() * dx));
    plan.shape.height = static_cast<std::uint32_t>(std::lround(area.height() * dy));
    plan.shape.form = PixelForm::grey;
    for (std::size_t p : grid) {
        const PlacedPicture& picture = page.pictures[p];
        const std::size_t image = image_index.at({picture.object, picture.generation});
        // One RGB piece makes the whole map RGB; it is grey only when no piece is RGB.
        if (images[image].form == PixelForm::rgb) plan.shape.form = PixelForm::rgb;
        // Map rows count downwards from the top, hence area.top minus the piece's top: 800 and 500
        // points at 4 pixels per point give y = 1200. Each corner is rounded from the same origin,
        // so rounding errors do not add up from piece to piece.
        plan.pieces.push_back({image, static_cast<std::uint32_t>(std::lround((picture.extent.left - area.left) * dx)),
                               static_cast<std::uint32_t>(std::lround((area.top - picture.extent.top) * dy))});
    }
    const std::uint64_t band = widest_band_bytes(plan.pieces, images, plan.shape);
    // With the default rules the limit is 128 MiB times 8 windows, 1 GiB for the largest band. The
    // pieces are already in the plan here, and render_instead clears them.
    if (band > rules.stitch_window_bytes * rules.stitch_windows) {
        return render_plan(std::move(plan), "the pictures lie side by side in bands too tall to gather in memory", rules);
    }
    plan.window_bytes = rules.stitch_window_bytes;
    plan.source = MapSource::stitch;
    plan.reason = std::to_string(grid.size()) + " pictures on one grid cover " + percent(grid_share) +
                  " of what the page draws, with nothing over them";
    return plan;
}

}  // namespace plexora
