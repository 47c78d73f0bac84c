#pragma once
// Pictures made in code for the tiler's tests.
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "picture/map_raster.hpp"

namespace plexora::testing {

inline MapRaster make_picture(std::uint32_t width, std::uint32_t height, PixelForm form,
                              const std::vector<std::uint8_t>& samples) {
    auto picture = MapRaster::allocate(width, height, form);
    if (!picture || picture->samples.size() != samples.size()) throw std::logic_error("bad test picture");
    if (!samples.empty()) std::memcpy(picture->samples.data(), samples.data(), samples.size());
    return std::move(*picture);
}

inline MapRaster noise_picture(std::uint32_t width, std::uint32_t height, PixelForm form, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> samples(std::size_t{width} * height * samples_per_pixel(form));
    for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
    return make_picture(width, height, form, samples);
}

inline std::vector<std::uint8_t> samples_of(const MapRaster& picture) {
    return {picture.samples.data(), picture.samples.data() + picture.samples.size()};
}

}  // namespace plexora::testing
