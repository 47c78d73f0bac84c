#include "picture/row_converter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "picture/cmyk.hpp"

namespace plexora {

std::optional<std::size_t> StoredLayout::row_bytes(std::uint32_t width) const {
    std::uint64_t row_bits = 0;
    if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{samples_per_stored_pixel()} * bits, &row_bits)) {
        return std::nullopt;
    }
    const std::uint64_t bytes = row_bits / 8 + (row_bits % 8 != 0);
    if (bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(bytes);
}

std::vector<DecodeRange> decode_ranges_for(const std::vector<DecodeRange>& given, unsigned components,
                                           double default_high) {
    if (given.size() < components) return {};
    std::vector<DecodeRange> ranges(given.begin(), given.begin() + components);
    const bool usual = std::ranges::all_of(
        ranges, [default_high](const DecodeRange& range) { return range.low == 0 && range.high == default_high; });
    if (usual) return {};
    return ranges;
}

namespace {

// What stored value `value` of `bits` bits stands for within `range`.
double decoded(const DecodeRange& range, unsigned value, unsigned bits) {
    const double top = double((1u << std::min(bits, 8u)) - 1);
    return range.low + value * (range.high - range.low) / top;
}

}  // namespace

std::vector<std::uint8_t> decode_levels(const std::vector<DecodeRange>& ranges, unsigned bits) {
    std::vector<std::uint8_t> levels(ranges.size() * 256);
    const unsigned top = (1u << std::min(bits, 8u)) - 1;
    for (std::size_t c = 0; c < ranges.size(); ++c) {
        for (unsigned value = 0; value <= top; ++value) {
            const long level = std::lround(decoded(ranges[c], value, bits) * 255);
            levels[c * 256 + value] = static_cast<std::uint8_t>(std::clamp(level, 0L, 255L));
        }
    }
    return levels;
}

namespace {

// Entry `index` of the palette as an output pixel.
void palette_pixel(const Palette& palette, std::size_t index, std::uint8_t* out) {
    const unsigned n = components_of(palette.base);
    const std::uint8_t* entry = palette.entries.data() + index * n;
    if (palette.base == SampleSpace::cmyk) {
        cmyk_to_rgb(entry, out, 1, false);
    } else {
        std::memcpy(out, entry, n);
    }
}

}  // namespace

RowConverter::RowConverter(std::uint32_t width, StoredLayout layout)
    : width_(width),
      layout_(std::move(layout)),
      form_(layout_.form()),
      stored_row_bytes_(layout_.row_bytes(width).value_or(0)),
      copies_(false) {
    if (layout_.palette) {
        const Palette& palette = *layout_.palette;
        const std::size_t count = palette.entries.size() / components_of(palette.base);
        const unsigned out = samples_per_pixel(form_);
        const unsigned top = (1u << layout_.bits) - 1;
        const auto ranges = decode_ranges_for(layout_.decode, 1, top);
        lookup_.resize(256 * out);
        for (std::size_t value = 0; value < 256; ++value) {
            std::size_t index = value;
            if (!ranges.empty() && value <= top) {
                const long decoded_index = std::lround(decoded(ranges[0], static_cast<unsigned>(value), layout_.bits));
                index = static_cast<std::size_t>(std::max(decoded_index, 0L));
            }
            palette_pixel(palette, std::min(index, count - 1), lookup_.data() + value * out);
        }
        return;
    }
    levels_ = decode_levels(decode_ranges_for(layout_.decode, components_of(layout_.space)), layout_.bits);
    copies_ = layout_.bits == 8 && layout_.space != SampleSpace::cmyk && levels_.empty();
    if (layout_.space == SampleSpace::cmyk) cmyk_.resize(std::size_t{width} * 4);
}

// Samples are packed from the high bit of each byte down, as PDF stores them.
std::uint8_t RowConverter::sample(const std::uint8_t* stored, std::size_t index) const {
    switch (layout_.bits) {
        case 8:
            return stored[index];
        case 16:
            return stored[index * 2];
        default: {
            const unsigned bits = layout_.bits;
            const std::size_t bit = index * bits;
            const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
            return static_cast<std::uint8_t>((stored[bit / 8] >> shift) & ((1u << bits) - 1));
        }
    }
}

void RowConverter::convert(const std::uint8_t* stored, std::uint8_t* out) {
    if (copies_) {
        std::memcpy(out, stored, stored_row_bytes_);
        return;
    }
    if (layout_.palette) {
        const unsigned n = samples_per_pixel(form_);
        for (std::uint32_t x = 0; x < width_; ++x) {
            std::memcpy(out + std::size_t{x} * n, lookup_.data() + std::size_t{sample(stored, x)} * n, n);
        }
        return;
    }
    const std::size_t count = std::size_t{width_} * components_of(layout_.space);
    std::uint8_t* target = layout_.space == SampleSpace::cmyk ? cmyk_.data() : out;
    const unsigned top = (1u << std::min(layout_.bits, 8u)) - 1;
    if (!levels_.empty()) {
        const unsigned n = components_of(layout_.space);
        for (std::size_t i = 0; i < count; ++i) target[i] = levels_[(i % n) * 256 + sample(stored, i)];
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t value = sample(stored, i);
            target[i] = layout_.bits < 8 ? static_cast<std::uint8_t>(value * 255u / top) : value;
        }
    }
    if (layout_.space == SampleSpace::cmyk) cmyk_to_rgb(cmyk_.data(), out, width_, false);
}

}  // namespace plexora
