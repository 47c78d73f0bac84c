#include "catalogue/map_views.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace plexora {

namespace {

constexpr std::array<std::string_view, 4> view_keys = {"centre_x", "centre_y", "map_pixels_per_screen_pixel",
                                                        "rotation"};

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about "`" + std::string.
std::string quoted(std::string_view before, std::string_view key, std::string_view after) {
    std::string text(before);
    text.append(1, '`').append(key).append(1, '`').append(after);
    return text;
}

Result<double> read_number(const Json& object, std::string_view key, double low, double high) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) return fail(quoted("missing ", key, ""));
    if (!found->is_number()) return fail(quoted("", key, " is not a number"));
    const double value = found->get<double>();
    if (!std::isfinite(value) || value < low || value > high)
        return fail(quoted("", key, " is out of range"));
    return value;
}

}  // namespace

Result<MapView> parse_map_view(const Json& value, const MapMeta& map) {
    if (!value.is_object()) return fail("a view is an object");
    for (const auto& [key, _] : value.items())
        if (std::ranges::find(view_keys, key) == view_keys.end()) return fail(quoted("unknown key ", key, ""));
    const double width = map.width;
    const double height = map.height;
    auto x = read_number(value, "centre_x", 0, width);
    if (!x) return std::unexpected(x.error());
    auto y = read_number(value, "centre_y", 0, height);
    if (!y) return std::unexpected(y.error());
    auto scale = read_number(value, "map_pixels_per_screen_pixel", min_map_pixels_per_screen_pixel,
                             std::max({width, height, 1.0}));
    if (!scale) return std::unexpected(scale.error());
    auto rotation = read_number(value, "rotation", 0, 270);
    if (!rotation) return std::unexpected(rotation.error());
    if (*rotation != 0 && *rotation != 90 && *rotation != 180 && *rotation != 270)
        return fail("`rotation` is not a quarter turn");
    return MapView{*x, *y, *scale, static_cast<int>(*rotation)};
}

Json to_json(const MapView& view) {
    Json object = Json::object();
    object["centre_x"] = view.centre_x;
    object["centre_y"] = view.centre_y;
    object["map_pixels_per_screen_pixel"] = view.map_pixels_per_screen_pixel;
    object["rotation"] = view.rotation;
    return object;
}

MapViews::MapViews(const std::filesystem::path& data_folder)
    : maps_folder_(data_folder / "maps"), file_(data_folder / map_views_file_name, map_views_max_bytes) {}

std::optional<MapView> MapViews::find(const MapMeta& map) const {
    const auto views = file_.read();
    const auto entry = views.find(map.id);
    if (entry == views.end()) return std::nullopt;
    auto view = parse_map_view(*entry, map);
    if (!view) return std::nullopt;
    return *view;
}

Status MapViews::remember(const MapMeta& map, const MapView& view, const std::vector<MapMeta>& library) {
    return file_.update([&](Json& views) {
        forget_gone_maps(views, library, maps_folder_);
        views[map.id] = to_json(view);
    });
}

}  // namespace plexora
