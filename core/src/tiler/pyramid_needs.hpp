#pragma once
// What building a map's pyramid needs before it starts: the memory the
// builder holds while it runs and the disk its tiles will take. Both are
// known from the picture's size alone, so a picture too large for the
// machine is refused before its first tile.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

// The most memory a PyramidBuilder holds for a picture of this shape: two
// bands of tile_size rows per level, each lower level's resampler, the
// thumbnail and its resampler, and each worker's tile.
std::uint64_t pyramid_memory_bytes(const PictureShape& shape, std::uint32_t tile_size, bool thumbnail);

// What the tile files of every level will take on the disk, as estimated
// from their pixels (see the figure in the source).
std::uint64_t estimated_tile_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size);

// Free space on the disk that holds `folder` (or its nearest existing parent).
Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder);

// The user's text for tiles that will not fit: "Недостаточно места на диске
// для тайлов карты: нужно около 3,1 ГБ, свободно 1,2 ГБ".
std::string no_disk_room_text(std::uint64_t needed, std::uint64_t free);

}  // namespace plexora
