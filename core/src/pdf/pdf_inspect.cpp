/*
 * Judges the image streams of a PDF and gathers the verdicts, the page layout, the map plan and
 * the georeference into one JSON report. The images are checked in set order, and that pass also
 * picks the winner and collects the usable indexes from which the list of large pictures is then
 * cut. The plan is made after this from the same open set, and the georeference is read last
 * because it needs the plan. A file that cannot be opened ends the call with an error, while an
 * image that fails its check is still listed, with its reason.
 */
#include "pdf/pdf_inspect.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "pdf/georeference.hpp"
#include "pdf/map_plan.hpp"
#include "pdf/pdf_extract.hpp"
#include "pdf/pdf_images.hpp"

namespace plexora {

namespace {

// An absent number becomes null, so a reader can tell "not given" from a real 0.
Json optional_number(const std::optional<std::uint32_t>& value) { return value ? Json(*value) : Json(nullptr); }

const char* form_name(PixelForm form) { return form == PixelForm::grey ? "grey" : "rgb"; }

// Points and densities to a hundredth: enough to see a grid, short to read.
double rounded(double value) { return std::round(value * 100) / 100; }

Json box_json(const PageBox& box) {
    return Json::array({rounded(box.left), rounded(box.bottom), rounded(box.right), rounded(box.top)});
}

// Rectangles and densities are rounded for reading, while object numbers and pixel sizes stay
// exact. A picture without a `turned` value is reported as "skewed" in place of a number, so
// "rotation" can hold either type. "painted" is null when the page has no painted box.
Json page_json(const PagePlacement& page) {
    Json pictures = Json::array();
    for (const PlacedPicture& picture : page.pictures) {
        Json entry = {{"object", picture.object},
                      {"generation", picture.generation},
                      {"inline", picture.inline_image},
                      {"width", picture.width},
                      {"height", picture.height},
                      {"rect", box_json(picture.extent)},
                      {"visible", box_json(picture.visible)},
                      {"rotation", picture.turned ? Json(*picture.turned) : Json("skewed")},
                      {"mirrored", picture.mirrored},
                      {"pixels_per_point", Json::array({rounded(picture.pixels_per_point_x), rounded(picture.pixels_per_point_y)})},
                      {"painted_over", picture.painted_over}};
        pictures.push_back(std::move(entry));
    }
    return Json{{"index", page.page_index},
                {"media_box", box_json(page.media)},
                {"visible_box", box_json(page.visible)},
                {"rotate", page.rotate},
                {"operators", page.operators},
                {"painted", page.painted ? box_json(*page.painted) : Json(nullptr)},
                {"pictures", std::move(pictures)},
                {"notes", page.notes}};
}

// `images` must be the list the plan was made from, because a piece holds only an index into it
// and the object number is looked up here. Size and pieces are written only for a stitch, and page
// and density only for a render; the keys are otherwise left out, not set to null. "coverage"
// depends on its own value alone, whatever the source.
Json plan_json(const MapPlan& plan, const std::vector<PdfImage>& images) {
    Json decision = {{"source", map_source_name(plan.source)}, {"reason", plan.reason}};
    if (plan.coverage) decision["coverage"] = rounded(*plan.coverage);
    if (plan.source == MapSource::stitch) {
        decision["width"] = plan.shape.width;
        decision["height"] = plan.shape.height;
        Json pieces = Json::array();
        for (const auto& piece : plan.pieces) {
            pieces.push_back({{"object", images[piece.image].object}, {"generation", images[piece.image].generation},
                              {"x", piece.x}, {"y", piece.y}});
        }
        decision["pieces"] = std::move(pieces);
    }
    if (plan.source == MapSource::render) {
        decision["page"] = plan.render_page;
        decision["dpi"] = rounded(plan.dpi);
        decision["dpi_reason"] = plan.dpi_reason;
    }
    return decision;
}

}  // namespace

Result<Json> inspect_pdf_images(const std::string& path) {
    auto set = PdfImageSet::open(path);
    if (!set) return fail(set.error());
    Json images = Json::array();
    Json winner = nullptr;
    std::optional<std::uint64_t> best_area;
    std::vector<std::size_t> usable;
    for (std::size_t i = 0; i < set->images().size(); ++i) {
        const PdfImage& image = set->images()[i];
        Json entry = {{"object", image.object},
                      {"generation", image.generation},
                      {"filters", image.filters},
                      {"colour_space", image.colour_space ? Json(*image.colour_space) : Json(nullptr)},
                      {"bits", optional_number(image.bits)},
                      {"width", optional_number(image.width)},
                      {"height", optional_number(image.height)}};
        // A null result means the image is usable. The code below then dereferences form, width
        // and height without testing them, so check must pass only images that have all three.
        if (auto reason = set->check(i)) {
            entry["skipped"] = *reason;
        } else {
            entry["form"] = form_name(*image.form);
            usable.push_back(i);
            // The comparison is strict, so the earlier image wins a tie: with areas 100, 400 and
            // 400 the second is the winner.
            if (!best_area || image.area() > *best_area) {
                best_area = image.area();
                winner = {{"object", image.object},
                          {"generation", image.generation},
                          {"width", *image.width},
                          {"height", *image.height},
                          {"form", form_name(*image.form)}};
            }
        }
        images.push_back(std::move(entry));
    }
    // Largest first, as extraction tries them; the winner is the first of its size.
    std::ranges::stable_sort(usable, std::ranges::greater{}, [&](std::size_t i) { return set->images()[i].area(); });
    Json large = Json::array();
    for (std::size_t i : usable) {
        const PdfImage& image = set->images()[i];
        // The areas descend from here on, so the first one that is too small ends the list.
        // `best_area` is set whenever `usable` has an entry, which makes the dereference valid;
        // with no usable image the loop does not run.
        if (!is_large_beside(image.area(), *best_area)) break;
        // `large.empty()` is evaluated before the entry is added, so it is true just for the first
        // one. That is the same image as "winner", because the stable sort keeps equal areas in
        // set order.
        large.push_back({{"object", image.object},
                         {"generation", image.generation},
                         {"width", *image.width},
                         {"height", *image.height},
                         {"winner", large.empty()}});
    }
    const MapPlan plan = plan_map(*set);
    const GeoReading georeference = read_map_georeference(*set, plan);
    // The moved `images` is the local JSON array; the set's own list is still needed for the
    // plan's pieces.
    return Json{{"images", std::move(images)},
                {"winner", std::move(winner)},
                {"large_pictures", std::move(large)},
                {"page", plan.page ? page_json(*plan.page) : Json(nullptr)},
                {"decision", plan_json(plan, set->images())},
                {"georeference", georeference.found ? geo_json(*georeference.found) : Json{{"reason", georeference.reason}}}};
}

}  // namespace plexora
