#include "pdf/pdf_inspect.hpp"

#include <optional>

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
    return Json{{"images", std::move(images)}, {"winner", std::move(winner)}};
}

}  // namespace plexora
