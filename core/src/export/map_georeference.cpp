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
    const auto format = root.find("format");
    if (format == root.end() || !format->is_number_integer() || format->get<std::int64_t>() != 1) return std::nullopt;
    const auto system = root.find("coordinate_system");
    if (system == root.end() || !system->is_object()) return std::nullopt;
    const auto wkt = system->find("wkt");
    if (wkt == system->end() || !wkt->is_string() || wkt->get_ref<const std::string&>().empty()) return std::nullopt;
    // Null when the file gives tie points alone (their place in metres needs
    // a projection library): no transform, no world file.
    const auto transform = root.find("pixel_to_coordinates");
    if (transform == root.end() || !transform->is_array() || transform->size() != 6) return std::nullopt;

    // Stored as a page matrix: X = m0·x + m2·y + m4, Y = m1·x + m3·y + m5.
    std::array<double, 6> matrix{};
    for (std::size_t i = 0; i < 6; ++i) {
        const Json& number = (*transform)[i];
        if (!number.is_number()) return std::nullopt;
        matrix[i] = number.get<double>();
        if (!std::isfinite(matrix[i])) return std::nullopt;
    }
    MapGeoreference georeference;
    georeference.wkt = wkt->get<std::string>();
    georeference.pixel_to_crs = {matrix[0], matrix[2], matrix[4], matrix[1], matrix[3], matrix[5]};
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
