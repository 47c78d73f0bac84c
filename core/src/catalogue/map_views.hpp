#pragma once
// The last view of each map, remembered in views.json beside the catalogue so
// that a map opens again where the user left it, whatever the window's size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "catalogue/map_meta.hpp"
#include "catalogue/state_file.hpp"

namespace plexora {

inline constexpr std::string_view map_views_file_name = "views.json";
// About 120 bytes a view: room for thousands of maps, and a read stays small.
inline constexpr std::uint64_t map_views_max_bytes = 1 << 20;

// A view in terms of the map, not of the window: the centre in map pixels and
// the zoom as map pixels per screen pixel (2 shows the map at 50 %).
struct MapView {
    double centre_x = 0;
    double centre_y = 0;
    double map_pixels_per_screen_pixel = 1;
    int rotation = 0;  // degrees clockwise: 0, 90, 180 or 270

    bool operator==(const MapView&) const = default;
};

// The closest the viewer ever zooms in is 2.5 screen pixels per map pixel;
// this leaves room for rounding without admitting nonsense.
inline constexpr double min_map_pixels_per_screen_pixel = 1.0 / 64;

// Reads a view of `map` as the page sends it and views.json keeps it: an
// object with exactly the four keys, finite numbers, the centre on the map,
// a zoom between min_map_pixels_per_screen_pixel and the whole map in one
// screen pixel, and a quarter-turn rotation. The error names what is wrong.
Result<MapView> parse_map_view(const Json& value, const MapMeta& map);

Json to_json(const MapView& view);

// views.json: {"<map id>": view, …}. Reading never fails; an entry that does
// not fit its map reads as no view.
class MapViews {
public:
    explicit MapViews(const std::filesystem::path& data_folder);

    std::optional<MapView> find(const MapMeta& map) const;

    // Remembers the view of `map` and forgets the views of maps that are no
    // longer in `library` (the catalogue as read now, holding `map`), so
    // deleted maps do not linger.
    Status remember(const MapMeta& map, const MapView& view, const std::vector<MapMeta>& library);

private:
    std::filesystem::path maps_folder_;
    StateFile file_;
};

}  // namespace plexora
