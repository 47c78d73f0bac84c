#pragma once
// export/: a rectangle of a map saved as one picture at full resolution,
// assembled from the tiles of the map's full level read back from its folder.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "catalogue/map_meta.hpp"
#include "base/result.hpp"

namespace plexora {

// A rectangle in full-resolution map pixels, from the map's top-left corner.
struct MapRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const MapRegion&) const = default;
};

enum class ExportFormat { png, jpeg };

// The largest region exported: a side a JPEG can hold, and an area that a
// report or a GIS layer can still use (3 GB of RGB samples).
inline constexpr std::uint32_t max_export_side = 65535;
inline constexpr std::uint64_t max_export_pixels = 1'000'000'000;

// The quality of an exported JPEG: above the tiles' own, so that the second
// encoding adds little to what the tiles lost.
inline constexpr int export_jpeg_quality = 92;

// By the output's extension, letter case aside: .png, .jpg or .jpeg.
std::optional<ExportFormat> export_format_for(const std::filesystem::path& output);

// Why a region cannot be exported from a map of this size, in Russian: empty,
// beyond the map's edges or over the limits above.
Status check_export_region(const MapRegion& region, std::uint32_t map_width, std::uint32_t map_height);

struct ExportFailure {
    bool cancelled = false;
    std::string message;
};

struct ExportedFiles {
    std::filesystem::path picture;
    // Only when the map is georeferenced.
    std::optional<std::filesystem::path> world_file;
    std::optional<std::filesystem::path> projection_file;
};

struct RegionExportOptions {
    // Rows written so far of all the region's rows, after each band.
    std::function<void(std::uint32_t done, std::uint32_t total)> progress;
    // Looked at before each band of tile rows; set, the export stops there.
    const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view export_cancelled_text = "Экспорт отменён";

// Writes `region` of the map `map` (whose files are in `map_folder`) to
// `output` as its extension says, band by band of tile rows, so memory holds
// one band of the region's width whatever its height. The picture is written
// under a temporary name and takes `output`'s place only when whole; a
// failure or a cancel leaves nothing new behind. With a usable `geo.json` in
// the map folder, a world file and a `.prj` (the WKT) go beside it.
std::expected<ExportedFiles, ExportFailure> export_map_region(const MapMeta& map,
                                                              const std::filesystem::path& map_folder,
                                                              const MapRegion& region,
                                                              const std::filesystem::path& output,
                                                              const RegionExportOptions& options = {});

}  // namespace plexora
