#pragma once
// The one CMYK → RGB formula of the whole program, for raw samples, palette
// entries, JPEG 2000 and JPEG alike: no colour profile, just ink subtracted,
// R = (255 − C) · (255 − K) / 255 rounded, and so on for G (M) and B (Y).
#include <cstdint>

namespace plexora {

// `inverted` data stores 255 − ink (0 = full ink), as Adobe applications
// write CMYK JPEGs; plain data has 255 = full ink.
inline void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) noexcept {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int i = 0; i < 3; ++i) {
            const unsigned c = inverted ? cmyk[i] : 255u - cmyk[i];
            rgb[i] = static_cast<std::uint8_t>((c * k + 127u) / 255u);
        }
    }
}

}  // namespace plexora
