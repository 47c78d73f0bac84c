#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

// One JPEG file written row by row with JpegEncoder's settings (and a quality
// of the caller's), its bytes handed to `out` in pieces as they are made: a
// picture too large to hold is never held. A failure of `out` ends the file
// with that failure. One file per object.
class JpegRowEncoder {
public:
    using ByteSink = std::function<Status(std::string_view bytes)>;

    JpegRowEncoder();
    ~JpegRowEncoder();
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

    // RGB rows; the size within check_jpeg_size's limits.
    Status begin(std::uint32_t width, std::uint32_t height, int quality, ByteSink out);
    // The next `count` rows, `stride` bytes apart; never more than remain.
    Status write_rows(const std::uint8_t* rows, std::size_t stride, std::uint32_t count);
    // After the last row: the file's end is written.
    Status finish();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The encoder's size limits: each side from 1 to 65535.
Status check_jpeg_size(std::uint32_t width, std::uint32_t height);

// Complete JPEG file bytes, as JpegEncoder::encode makes them.
Result<std::string> encode_jpeg(const MapRaster& picture);

}  // namespace plexora
