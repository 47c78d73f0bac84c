#pragma once
// picture/: the raster type and pixel forms shared by PDF extraction and the tiler.
// A decoded picture: samples row by row from the top, no gaps between rows.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/result.hpp"

namespace plexora {

enum class PixelForm : std::uint8_t { grey = 1, grey_alpha = 2, rgb = 3, rgba = 4 };

constexpr unsigned samples_per_pixel(PixelForm form) { return static_cast<unsigned>(form); }

namespace detail {
struct ReleasePictureMemory {
    std::size_t size = 0;
    void operator()(std::uint8_t* memory) const noexcept;
};
}  // namespace detail

// Uninitialised sample memory. Map pictures run to gigabytes, so the buffer
// neither zero-fills nor copies implicitly, and large ones come from the
// platform's picture allocator (huge pages where available).
class SampleBuffer {
public:
    SampleBuffer() = default;
    // Fails, instead of throwing or crashing, when the memory is not there.
    static Result<SampleBuffer> allocate(std::size_t size);

    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[], detail::ReleasePictureMemory> data_;
    std::size_t size_ = 0;
};

struct MapRaster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelForm form = PixelForm::rgb;
    // Exactly width × height × samples_per_pixel(form) bytes.
    SampleBuffer samples;

    std::size_t row_bytes() const { return std::size_t{width} * samples_per_pixel(form); }
    // A picture of this size and form with uninitialised samples.
    static Result<MapRaster> allocate(std::uint32_t width, std::uint32_t height, PixelForm form);
};

}  // namespace plexora
