/*
 * Rebuilds a map's pixel size from its tile files alone and accepts it only when the pyramid
 * planned for that size is wholly on disk. survey_map_folder takes the highest numbered level,
 * counts tiles along its top row and left column, and gets the size of the last column and row
 * from two JPEG headers. That size is planned again, and the plan, not the folder listing, decides
 * which tiles must exist. The few cheap checks run first, so the walk over every tile starts only
 * for a folder that passed them.
 */
#include "conversion/pyramid_survey.hpp"

#include <charconv>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <system_error>

#include "pdf/jpeg_decoder.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

// Our tiles are a few tens of kilobytes; a header never needs more.
constexpr std::uint64_t max_tile_bytes = 4u << 20;
// 2^32 pixels a side at most: deeper levels cannot be ours.
constexpr std::uint32_t max_level_number = 32;

std::filesystem::path tile_path(std::uint32_t level, std::uint32_t x, std::uint32_t y) {
    return std::filesystem::path("tiles") / std::to_string(level) / (std::to_string(x) + "_" + std::to_string(y) + ".jpg");
}

// symlink_status looks at the link itself, so a link counts as missing even when it points to a
// good tile. A failed lookup gives the same answer as an absent file.
bool is_plain_file(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

Result<JpegInfo> tile_header(const std::filesystem::path& map_folder, const std::filesystem::path& tile) {
    auto bytes = platform::read_regular_file_below(map_folder, tile, max_tile_bytes);
    if (!bytes) return fail(tile.generic_string() + ": " + bytes.error());
    auto info = read_jpeg_info(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!info) return fail(tile.generic_string() + ": not a JPEG");
    return *info;
}

// The highest level number among the folders of tiles/ (plain decimal names).
Result<std::uint32_t> top_level(const std::filesystem::path& map_folder) {
    std::error_code error;
    std::set<std::uint32_t> levels;
    for (const auto& entry : std::filesystem::directory_iterator(map_folder / "tiles", error)) {
        const auto name = platform::utf8_from_path(entry.path().filename());
        std::uint32_t level = 0;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), level);
        // Turning the number back into text admits one spelling per level: "7" passes, while "07"
        // parses to 7 but is skipped, since tile_path would never look there.
        if (parsed != std::errc() || end != name.data() + name.size() || std::to_string(level) != name) continue;
        if (level <= max_level_number) levels.insert(level);
    }
    // A folder that can't be opened gives an empty loop, so the error is told apart here from a
    // folder without levels.
    if (error) return fail("tiles: " + os_error_text(error));
    if (levels.empty()) return fail("tiles: no level");
    return *levels.rbegin();
}

// How many tiles of the level run along one edge from (0, 0): x_0.jpg
// for x = 0, 1, … or 0_y.jpg for y = 0, 1, ….
std::uint32_t run_length(const std::filesystem::path& map_folder, std::uint32_t level, bool across) {
    // Stops at the first gap. Numbering starts at 0, so the last tile has index count - 1.
    std::uint32_t count = 0;
    // 2^32 pixels at one pixel per tile column is the bound of any geometry.
    while (count < (1u << 24) && is_plain_file(map_folder / (across ? tile_path(level, count, 0)
                                                                      : tile_path(level, 0, count))))
        ++count;
    return count;
}

}  // namespace

Result<PyramidInfo> survey_map_folder(const std::filesystem::path& map_folder) {
    if (!is_plain_file(map_folder / "thumb.jpg")) return fail("thumb.jpg is missing");
    auto level = top_level(map_folder);
    if (!level) return fail(level.error());
    const std::uint32_t columns = run_length(map_folder, *level, true);
    const std::uint32_t rows = run_length(map_folder, *level, false);
    // Both runs begin at 0_0, so a zero means that tile is missing. Leaving here also keeps the
    // unsigned columns - 1 and rows - 1 below from wrapping.
    if (columns == 0 || rows == 0) return fail(tile_path(*level, 0, 0).generic_string() + " is missing");

    auto last_column = tile_header(map_folder, tile_path(*level, columns - 1, 0));
    if (!last_column) return fail(last_column.error());
    auto last_row = tile_header(map_folder, tile_path(*level, 0, rows - 1));
    if (!last_row) return fail(last_row.error());
    // Every column but the last is a full TILE_SIZE wide. Were TILE_SIZE 256, 4 columns ending in
    // a 100-pixel tile would give 3 · 256 + 100 = 868. The product is taken in 64 bits so that the
    // range check below sees the true value.
    const std::uint64_t width = std::uint64_t{columns - 1} * TILE_SIZE + last_column->width;
    const std::uint64_t height = std::uint64_t{rows - 1} * TILE_SIZE + last_row->height;
    if (last_column->width == 0 || last_column->width > TILE_SIZE || last_row->height == 0 ||
        last_row->height > TILE_SIZE || width > UINT32_MAX || height > UINT32_MAX)
        return fail("the tiles are not of this program's size");

    const auto geometry = plan_tile_pyramid(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), TILE_SIZE);
    // The depth follows from the size, so a differing level number means that these tiles and this
    // geometry don't belong together.
    if (geometry.max_level != *level)
        return fail("level " + std::to_string(*level) + " does not fit a map of " + std::to_string(width) + " × " +
                    std::to_string(height));
    for (const auto& planned : plan_pyramid_levels(geometry.width, geometry.height, TILE_SIZE)) {
        for (std::uint32_t y = 0; y < planned.rows; ++y) {
            for (std::uint32_t x = 0; x < planned.columns; ++x) {
                const auto tile = tile_path(planned.level, x, y);
                if (!is_plain_file(map_folder / tile)) return fail(tile.generic_string() + " is missing");
            }
        }
    }
    return geometry;
}

}  // namespace plexora
