// Placeholders until the tiler lands; replaced file by file.
#include "tiler/jpeg_encoder.hpp"
#include "tiler/picture_ops.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/thumbnail.hpp"

namespace plexora {

Result<MapRaster> resize_picture(const MapRaster&, std::uint32_t, std::uint32_t) { return fail("not built yet"); }
Result<std::string> encode_jpeg(const MapRaster&) { return fail("not built yet"); }
Status write_thumbnail(const MapRaster&, const std::filesystem::path&) { return fail("not built yet"); }
void send_progress(const ProgressContext&, std::uint32_t, std::uint32_t) {}
PyramidInfo plan_tile_pyramid(std::uint32_t, std::uint32_t, std::uint32_t) { return {}; }
Result<PyramidInfo> build_tile_pyramid(MapRaster, const std::filesystem::path&, std::uint32_t, ProgressContext) {
    return fail("not built yet");
}

}  // namespace plexora
