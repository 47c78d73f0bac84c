#include "picture/map_raster.hpp"

#include <limits>

#include "platform/platform.hpp"

namespace plexora {

Result<SampleBuffer> SampleBuffer::allocate(std::size_t size) {
    SampleBuffer buffer;
    if (size == 0) return buffer;
    auto* memory = static_cast<std::uint8_t*>(platform::allocate_picture_memory(size));
    if (!memory) return fail("Недостаточно памяти для изображения карты (" + std::to_string(size) + " байт)");
    buffer.data_ = std::unique_ptr<std::uint8_t[], detail::ReleasePictureMemory>(memory, detail::ReleasePictureMemory{size});
    buffer.size_ = size;
    return buffer;
}

void detail::ReleasePictureMemory::operator()(std::uint8_t* memory) const noexcept {
    platform::release_picture_memory(memory, size);
}

Result<MapRaster> MapRaster::allocate(std::uint32_t width, std::uint32_t height, PixelForm form) {
    const std::uint64_t size = std::uint64_t{width} * height * samples_per_pixel(form);
    if (size > std::numeric_limits<std::size_t>::max()) return fail("Изображение карты слишком велико");
    auto samples = SampleBuffer::allocate(static_cast<std::size_t>(size));
    if (!samples) return fail(samples.error());
    return MapRaster{width, height, form, std::move(*samples)};
}

}  // namespace plexora
