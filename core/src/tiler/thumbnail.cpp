#include "tiler/thumbnail.hpp"

#include <algorithm>

#include "platform/platform.hpp"
#include "tiler/jpeg_encoder.hpp"
#include "tiler/map_files.hpp"
#include "tiler/picture_ops.hpp"

namespace plexora {

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
    std::uint32_t thumb_width = std::min(width, THUMB_MAX_WIDTH);
    std::uint64_t thumb_height = std::uint64_t{height} * thumb_width / std::max(width, 1u);
    if (thumb_height > THUMB_MAX_HEIGHT) {
        // A very tall, narrow map: the height decides, the width follows.
        thumb_height = THUMB_MAX_HEIGHT;
        thumb_width = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(std::uint64_t{width} * THUMB_MAX_HEIGHT / std::max(height, 1u), 1));
    }
    return {thumb_width, static_cast<std::uint32_t>(std::max<std::uint64_t>(thumb_height, 1))};
}

Status write_thumbnail(const MapRaster& picture, const std::filesystem::path& map_folder) {
    const auto size = thumbnail_size(picture.width, picture.height);
    JpegEncoder encoder;
    std::string bytes;
    if (size.width == picture.width && size.height == picture.height) {
        // A picture that already fits is its own thumbnail: no copy of it.
        if (auto encoded = encoder.encode(view_of(picture), bytes); !encoded) return encoded;
    } else {
        // A size the encoder refuses fails before the resampling work.
        if (auto fits = check_jpeg_size(size.width, size.height); !fits) return fits;
        auto thumbnail = resize_picture(picture, size.width, size.height);
        if (!thumbnail) return fail(thumbnail.error());
        if (auto encoded = encoder.encode(view_of(*thumbnail), bytes); !encoded) return encoded;
    }
    return write_map_file(map_folder / "thumb.jpg", bytes);
}

}  // namespace plexora
