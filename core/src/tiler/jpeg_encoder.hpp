#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "picture/map_raster.hpp"
#include "tiler/picture_ops.hpp"

namespace plexora {

inline constexpr int JPEG_QUALITY = 82;

// Writes every JPEG file the application stores, with one fixed set of
// settings: baseline JFIF 1.02 (aspect ratio 1:1), three components Y Cb Cr
// without chroma subsampling, the IJG tables scaled for JPEG_QUALITY, the
// standard Huffman tables, no restart markers and no other segments.
// One encoder serves many pictures in turn, reusing its working memory.
class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Replaces the content of `out` with the file's bytes; `out` keeps its
    // capacity from one picture to the next. Fails with
    // "Ошибка кодирования JPEG: " and the encoder's description.
    Status encode(const PictureView& picture, std::string& out);

    // libjpeg's objects; opaque outside the encoder's own file.
    struct State;

private:
    std::unique_ptr<State> state_;
};

// The encoder's size limits: each side from 1 to 65535.
Status check_jpeg_size(std::uint32_t width, std::uint32_t height);

// Complete JPEG file bytes, as JpegEncoder::encode makes them.
Result<std::string> encode_jpeg(const MapRaster& picture);

}  // namespace plexora
