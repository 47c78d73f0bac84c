#pragma once
// conversion/: what a finished map folder holds, read back from its files, for
// a map whose record was lost.
#include <filesystem>

#include "base/result.hpp"
#include "tiler/pyramid.hpp"

namespace plexora {

// The pyramid a map folder holds: its size from the tiles of the full level
// (the last column's width, the last row's height, read from their JPEG
// headers), checked against every tile file the geometry asks for and the
// thumbnail. Fails, saying what is missing or wrong, unless every file is
// there; links are never followed. Reads a few JPEG headers and looks at each
// tile file once.
Result<PyramidInfo> survey_map_folder(const std::filesystem::path& map_folder);

}  // namespace plexora
