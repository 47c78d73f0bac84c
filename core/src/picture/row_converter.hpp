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

// What the lowest and the highest stored value of one component stand for:
// 0 to 1 for a colour component (low > high inverts), a palette index for
// palette indices.
struct DecodeRange {
    double low = 0;
    double high = 1;
};

// The ranges a picture's samples are read by, `components` of them: the
// first ones of `given` (a PDF's Decode array, read pair by pair), or none
// when `given` is too short for the components or says what the samples
// mean anyway (0 to `default_high` each: 1, or 2^bits − 1 for palette
// indices). Empty means the samples are read as they are.
std::vector<DecodeRange> decode_ranges_for(const std::vector<DecodeRange>& given, unsigned components,
                                           double default_high = 1);

// `ranges` as a table from an 8-bit stored value to the 8-bit value it
// stands for, 256 entries per component (component after component): what
// a sample of a picture of `bits` bits (1, 2, 4 or 8) stands for; 16-bit
// samples are read by their high byte, as 8 bits.
std::vector<std::uint8_t> decode_levels(const std::vector<DecodeRange>& ranges, unsigned bits);

struct StoredLayout {
    SampleSpace space = SampleSpace::rgb;  // of the samples; ignored with a palette
    unsigned bits = 8;                     // 1, 2, 4, 8 or 16 (16 never with a palette)
    std::optional<Palette> palette;
    // The picture's Decode array as read, pair by pair; see decode_ranges_for.
    std::vector<DecodeRange> decode;

    PixelForm form() const { return palette ? pixel_form_of(palette->base) : pixel_form_of(space); }
    unsigned samples_per_stored_pixel() const { return palette ? 1 : components_of(space); }
    // Rows are padded to whole bytes; nullopt when the width makes it overflow.
    std::optional<std::size_t> row_bytes(std::uint32_t width) const;
};

// Samples of fewer than 8 bits are scaled to 0–255 (1 becomes 255); 16-bit
// samples keep their high byte; palette indices past the last entry take
// the last entry. A Decode array maps each component's samples onto its
// range first (for palette indices, onto the index, rounded).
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
    std::vector<std::uint8_t> levels_;  // decode_levels of the layout's Decode array; empty without one
    std::vector<std::uint8_t> cmyk_;    // one row of 8-bit CMYK
};

}  // namespace plexora
