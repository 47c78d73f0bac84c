#pragma once
// export/: the georeferencing a map folder may carry (`geo.json`), read only
// as far as a region export needs it: the coordinate system's WKT and the
// affine transform from map pixels to it.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plexora {

// X = a·px + b·py + c, Y = d·px + e·py + f, held as {a, b, c, d, e, f} (the
// file stores the same transform in page-matrix order), where
// (px, py) are full-resolution map pixels measured from the map's top-left
// corner: (0, 0) is the outer corner of the first pixel, (0.5, 0.5) its centre.
struct MapGeoreference {
    std::string wkt;
    std::array<double, 6> pixel_to_crs{};
};

inline constexpr std::string_view georeference_file_name = "geo.json";

// The map folder's `geo.json` ({"format": 1, "coordinate_system": {"wkt",
// …}, "pixel_to_coordinates": [a, b, c, d, e, f] | null, …}, written by the
// conversion), or nothing when it is absent, unreadable, larger than is
// plausible, not of that shape, or holds no transform or a singular or
// non-finite one: a map without usable georeferencing
// is exported as a picture alone.
std::optional<MapGeoreference> read_map_georeference(const std::filesystem::path& map_folder);

// The same from the file's text.
std::optional<MapGeoreference> parse_map_georeference(std::string_view text);

}  // namespace plexora
