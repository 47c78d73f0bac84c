#include "pdf/pdf_extract.hpp"

#include <algorithm>
#include <numeric>

#include "pdf/pdf_images.hpp"

namespace plexora {

namespace {

constexpr std::string_view not_found_text =
    "В PDF не найдено поддерживаемое изображение карты. Поддерживаются PDF, где карта — встроенная картинка "
    "(JPEG или несжатый растр).";

}  // namespace

Result<MapRaster> extract_map_image(const std::string& path) {
    auto set = PdfImageSet::open(path);
    if (!set) return fail(set.error());
    const auto& images = set->images();

    // The map is the candidate with the largest area, the first in object
    // order on a tie. Sizes are known before decoding (JPEG headers,
    // dictionaries), so trying images largest first and stopping at the
    // first that decodes gives the same picture while decoding, as a rule,
    // only the winner.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].passed_over.empty()) order.push_back(i);
    }
    std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return images[i].area(); });

    for (std::size_t index : order) {
        auto decoded = set->decode(index);
        if (!decoded) return fail(decoded.error());
        if (auto* picture = std::get_if<MapRaster>(&*decoded)) return std::move(*picture);
    }
    return fail(std::string(not_found_text));
}

}  // namespace plexora
