#include "pdf/pdf_inspect.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "pdf/pdf_extract.hpp"
#include "pdf/pdf_images.hpp"

namespace plexora {

namespace {

Json optional_number(const std::optional<std::uint32_t>& value) { return value ? Json(*value) : Json(nullptr); }

const char* form_name(PixelForm form) { return form == PixelForm::grey ? "grey" : "rgb"; }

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
        if (auto reason = set->check(i)) {
            entry["skipped"] = *reason;
        } else {
            entry["form"] = form_name(*image.form);
            usable.push_back(i);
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
        if (!is_large_beside(image.area(), *best_area)) break;
        large.push_back({{"object", image.object},
                         {"generation", image.generation},
                         {"width", *image.width},
                         {"height", *image.height},
                         {"winner", large.empty()}});
    }
    return Json{{"images", std::move(images)}, {"winner", std::move(winner)}, {"large_pictures", std::move(large)}};
}

}  // namespace plexora
