#pragma once
// How an image stream's dictionary says its data is coded and what its
// samples mean: the filter chain and the colour space, each either understood
// or the reason the image is passed over.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "picture/row_converter.hpp"

namespace plexora {

enum class ImageCoding { raw, jpeg, jpx };

struct FilterChain {
    std::vector<std::string> names;  // full names, abbreviations expanded
    ImageCoding coding = ImageCoding::raw;

    // The leading filters that qpdf undoes: all of them for raw data, all
    // but the last for JPEG and JPEG 2000.
    std::size_t general_count() const { return coding == ImageCoding::raw ? names.size() : names.size() - 1; }
    bool only_flate() const;
    // ASCIIHex and ASCII85 filters in the chain, which make stored data
    // longer than what it stands for.
    unsigned text_filters() const;
};

// A missing /Filter, or one that is neither a name nor an array, is no
// filter. The error is why the image is passed over.
std::expected<FilterChain, std::string> read_filter_chain(QPDFObjectHandle filter);

struct ColourSpace {
    std::string summary;  // e.g. "DeviceRGB", "ICCBased/N=3", "Indexed(DeviceRGB,255)"
    SampleSpace space = SampleSpace::rgb;
    std::optional<Palette> palette;
};

// CalGray and CalRGB are read as grey and RGB and an ICC profile by its
// component count: their calibration is not applied. Lab, Separation,
// DeviceN and Pattern are passed over.
std::expected<ColourSpace, std::string> read_colour_space(QPDFObjectHandle value);

}  // namespace plexora
