#pragma once
// JPEG decoding for the map picture: 8-bit baseline and progressive, to grey
// (one component) or RGB (three or four components).
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "picture/map_raster.hpp"

namespace plexora {

struct JpegInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelForm form = PixelForm::rgb;
};

struct JpegFailure {
    // A picture that is fine but cannot be held in memory, as opposed to data
    // the decoder rejects.
    bool out_of_memory = false;
    std::string detail;
};

// The size and output form from the header alone.
std::expected<JpegInfo, JpegFailure> read_jpeg_info(std::span<const std::uint8_t> jpeg);

// The whole picture. Data that ends before the last row counts as damage.
std::expected<MapRaster, JpegFailure> decode_jpeg(std::span<const std::uint8_t> jpeg);

// Decodes every row but keeps none: whether decode_jpeg would succeed if the
// memory for the picture were there.
std::expected<JpegInfo, JpegFailure> check_jpeg_decodes(std::span<const std::uint8_t> jpeg);

}  // namespace plexora
