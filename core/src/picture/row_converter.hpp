#pragma once
// Stored picture rows in any of the sample layouts PDF images use (1, 2, 4,
// 8 or 16 bits per sample; grey, RGB or CMYK; or palette indices) turned
// into the grey or RGB 8-bit rows the rest of the program works with, one
// row at a time as they arrive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "picture/map_raster.hpp"

namespace plexora {

enum class SampleSpace : std::uint8_t { grey = 1, rgb = 3, cmyk = 4 };

constexpr unsigned components_of(SampleSpace space) { return static_cast<unsigned>(space); }
// CMYK is shown as RGB; grey stays grey.
constexpr PixelForm pixel_form_of(SampleSpace space) {
    return space == SampleSpace::grey ? PixelForm::grey : PixelForm::rgb;
}

// A palette: entries of the base space, 8 bits per sample, packed. Its
// size tells how many entries there are (1 to 256).
struct Palette {
    SampleSpace base = SampleSpace::rgb;
    std::vector<std::uint8_t> entries;
};

struct StoredLayout {
    SampleSpace space = SampleSpace::rgb;  // of the samples; ignored with a palette
    unsigned bits = 8;                     // 1, 2, 4, 8 or 16 (16 never with a palette)
    std::optional<Palette> palette;

    PixelForm form() const { return palette ? pixel_form_of(palette->base) : pixel_form_of(space); }
    unsigned samples_per_stored_pixel() const { return palette ? 1 : components_of(space); }
    // Rows are padded to whole bytes; nullopt when the width makes it overflow.
    std::optional<std::size_t> row_bytes(std::uint32_t width) const;
};

// Samples of fewer than 8 bits are scaled to 0–255 (1 becomes 255); 16-bit
// samples keep their high byte; palette indices past the last entry take
// the last entry.
class RowConverter {
public:
    // `layout` must have a valid bit depth and a palette of 1 to 256 entries.
    RowConverter(std::uint32_t width, StoredLayout layout);

    PixelForm form() const { return form_; }
    std::size_t stored_row_bytes() const { return stored_row_bytes_; }
    // Stored data in the same form as the output: rows are copied as they are.
    bool copies() const { return copies_; }

    // One stored row (stored_row_bytes()) into one output row.
    void convert(const std::uint8_t* stored, std::uint8_t* out);

private:
    std::uint8_t sample(const std::uint8_t* stored, std::size_t index) const;

    std::uint32_t width_;
    StoredLayout layout_;
    PixelForm form_;
    std::size_t stored_row_bytes_;
    bool copies_;
    std::vector<std::uint8_t> lookup_;  // 256 output pixels, by index
    std::vector<std::uint8_t> cmyk_;    // one row of 8-bit CMYK
};

}  // namespace plexora
