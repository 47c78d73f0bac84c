#include "export/map_georeference.hpp"

#include <cmath>
#include <cstdint>

#include "base/json.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

// A WKT runs to a few kilobytes; the file holds little more.
constexpr std::uint64_t max_georeference_bytes = 1024 * 1024;

}  // namespace

std::optional<MapGeoreference> parse_map_georeference(std::string_view text) {
    const Json root = Json::parse(text, nullptr, false);
    if (!root.is_object()) return std::nullopt;
    const auto version = root.find("version");
    if (version == root.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
    const auto crs = root.find("crs");
    if (crs == root.end() || !crs->is_object()) return std::nullopt;
    const auto wkt = crs->find("wkt");
    if (wkt == crs->end() || !wkt->is_string() || wkt->get_ref<const std::string&>().empty()) return std::nullopt;
    const auto transform = root.find("pixel_to_crs");
    if (transform == root.end() || !transform->is_array() || transform->size() != 6) return std::nullopt;

    MapGeoreference georeference;
    georeference.wkt = wkt->get<std::string>();
    for (std::size_t i = 0; i < 6; ++i) {
        const Json& number = (*transform)[i];
        if (!number.is_number()) return std::nullopt;
        georeference.pixel_to_crs[i] = number.get<double>();
        if (!std::isfinite(georeference.pixel_to_crs[i])) return std::nullopt;
    }
    const auto& [a, b, c, d, e, f] = georeference.pixel_to_crs;
    const double determinant = a * e - b * d;
    if (!std::isfinite(determinant) || determinant == 0) return std::nullopt;
    return georeference;
}

std::optional<MapGeoreference> read_map_georeference(const std::filesystem::path& map_folder) {
    auto text = platform::read_regular_file_below(map_folder, std::string(georeference_file_name), max_georeference_bytes);
    if (!text) return std::nullopt;
    return parse_map_georeference(*text);
}

}  // namespace plexora
