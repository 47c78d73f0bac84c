#include "tiler/pyramid.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tiler/pyramid_builder.hpp"

namespace plexora {

void send_progress(const ProgressContext& progress, std::uint32_t done, std::uint32_t total) {
    Json payload = Json::object();
    payload["id"] = progress.map_id;
    payload["done"] = done;
    payload["total"] = total;
    (void)progress.app.emit("convert-progress", payload);
}

namespace {

std::uint32_t tiles_across(std::uint32_t pixels, std::uint32_t tile_size) {
    return static_cast<std::uint32_t>((std::uint64_t{pixels} + tile_size - 1) / tile_size);
}

}  // namespace

std::vector<PyramidLevel> plan_pyramid_levels(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    const std::uint32_t longest = std::max(width, height);
    const std::uint32_t max_level = longest <= 1 ? 0 : static_cast<std::uint32_t>(std::bit_width(longest - 1));
    std::vector<PyramidLevel> levels;
    levels.reserve(max_level + 1);
    for (std::uint32_t level = max_level + 1; level-- > 0;) {
        levels.push_back({level, width, height, tiles_across(width, tile_size), tiles_across(height, tile_size)});
        width = static_cast<std::uint32_t>((std::uint64_t{width} + 1) / 2);
        height = static_cast<std::uint32_t>((std::uint64_t{height} + 1) / 2);
    }
    return levels;
}

PyramidInfo plan_tile_pyramid(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    const auto levels = plan_pyramid_levels(width, height, tile_size);
    std::uint32_t tile_count = 0;  // wraps like the unsigned 32-bit field it fills
    for (const auto& level : levels) tile_count += level.columns * level.rows;
    return {width, height, tile_size, levels.front().level, tile_count};
}

Result<PyramidInfo> build_tile_pyramid(MapRaster picture, const std::filesystem::path& map_folder,
                                       std::uint32_t tile_size, ProgressContext progress) {
    // The whole picture goes through the same row by row build as a
    // conversion, band by band.
    PyramidBuilder builder(map_folder, tile_size, std::move(progress), {.thumbnail = false});
    const PictureShape shape{picture.width, picture.height, picture.form};
    if (auto begun = builder.begin(shape); !begun) return fail(begun.error());
    for (std::uint32_t row = 0; row < picture.height;) {
        const auto room = builder.room();
        const std::uint32_t count = std::min(room.count, picture.height - row);
        std::memcpy(room.rows, picture.samples.data() + std::size_t{row} * shape.row_bytes(),
                    std::size_t{count} * shape.row_bytes());
        if (auto committed = builder.commit(count); !committed) return fail(committed.error());
        row += count;
    }
    return builder.finish();
}

}  // namespace plexora
