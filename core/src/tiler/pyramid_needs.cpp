#include "tiler/pyramid_needs.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include "tiler/parallel.hpp"
#include "tiler/picture_ops.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/thumbnail.hpp"

namespace plexora {

namespace {

// Tile JPEGs (q82, 4:4:4) of a generated zoning map (flat zones split into
// parcels, boundary lines, hatching, small labels on white) take 0.22 bytes
// a pixel at the full level and 0.29 bytes per full-level pixel with every
// lower level counted, lower levels holding more detail per pixel. Counted
// here as 0.25 bytes a pixel of every level, so about 0.33 per full-level
// pixel: a flat map takes less, a scan with paper grain more.
constexpr std::uint64_t pixels_per_tile_byte = 4;
// Each file also fills its last block of the file system only in part:
// half a 4 KiB block on average.
constexpr std::uint64_t bytes_per_tile_file = 2048;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t band_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size, PixelForm form) {
    return 2 * std::uint64_t{std::min(tile_size, height)} * width * samples_per_pixel(form);
}

}  // namespace

std::uint64_t pyramid_memory_bytes(const PictureShape& shape, std::uint32_t tile_size, bool thumbnail) {
    const auto levels = plan_pyramid_levels(shape.width, shape.height, tile_size);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        total = saturating_add(total, band_bytes(levels[k].width, levels[k].height, tile_size, shape.form));
        if (k == 0) continue;
        const auto& above = levels[k - 1];
        total = saturating_add(total, RowResampler::memory_bytes(above.width, above.height, shape.form, levels[k].width,
                                                                  levels[k].height));
    }
    if (thumbnail) {
        const auto thumb = thumbnail_size(shape.width, shape.height);
        total = saturating_add(total, std::uint64_t{thumb.width} * thumb.height * samples_per_pixel(shape.form));
        total = saturating_add(
            total, RowResampler::memory_bytes(shape.width, shape.height, shape.form, thumb.width, thumb.height));
    }
    // Each worker's tile on its way into a file: samples and JPEG bytes.
    const std::uint64_t tile = std::uint64_t{tile_size} * tile_size * 3;
    return saturating_add(total, std::uint64_t{parallel_worker_count()} * 2 * tile);
}

std::uint64_t estimated_tile_bytes(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    std::uint64_t total = 0;
    for (const auto& level : plan_pyramid_levels(width, height, tile_size)) {
        const std::uint64_t pixels = std::uint64_t{level.width} * level.height;
        const std::uint64_t files = std::uint64_t{level.columns} * level.rows;
        total = saturating_add(total, pixels / pixels_per_tile_byte + files * bytes_per_tile_file);
    }
    return total;
}

Result<std::uint64_t> free_disk_space(const std::filesystem::path& folder) {
    std::error_code error;
    auto at = folder;
    // The map folder may not be there yet; its disk is its parent's.
    while (!at.empty() && !std::filesystem::exists(at, error) && at.has_relative_path()) at = at.parent_path();
    const auto space = std::filesystem::space(at.empty() ? std::filesystem::path(".") : at, error);
    if (error) return fail(os_error_text(error));
    return static_cast<std::uint64_t>(space.available);
}

std::string no_disk_room_text(std::uint64_t needed, std::uint64_t free) {
    // One decimal, with a comma, in the largest unit under the size.
    const auto size = [](std::uint64_t bytes) {
        constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
        const std::uint64_t unit = bytes >= gib ? gib : bytes >= mib ? mib : kib;
        const char* name = unit == gib ? " ГБ" : unit == mib ? " МБ" : " КБ";
        const std::uint64_t tenths = bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
        return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) + name;
    };
    return "Недостаточно места на диске для тайлов карты: нужно около " + size(needed) + ", свободно " + size(free);
}

}  // namespace plexora
