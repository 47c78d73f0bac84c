#pragma once
// export/: the world file that places an exported picture in its coordinate
// system for GIS and CAD programs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace plexora {

// Six lines: A, D, B, E, C, F, where X = A·col + B·row + C and
// Y = D·col + E·row + F for the CENTRE of the picture's pixel (col, row), as
// world files have it. `pixel_to_crs` is the map's transform (see
// MapGeoreference), whose pixels are measured from their outer corner, and
// the picture begins at map pixel (left, top).
std::string world_file_text(const std::array<double, 6>& pixel_to_crs, std::uint32_t left, std::uint32_t top);

// `picture.png` → `picture.pgw`, `picture.jpg` → `picture.jgw`.
std::filesystem::path world_file_path(const std::filesystem::path& picture);

}  // namespace plexora
