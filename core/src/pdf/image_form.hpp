#pragma once
// How an image stream's dictionary says its data is coded and what its
// samples mean: the filter chain and the colour space, each either understood
// or the reason the image is passed over.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "picture/row_converter.hpp"

namespace plexora {

enum class ImageCoding { raw, jpeg, jpx };

// The parameters of a Flate or LZW filter's predictor (Predictor 2 or more),
// with the defaults the dictionary may leave out filled in.
struct Predictor {
    long long predictor = 1;
    long long colors = 1;
    long long bits = 8;
    long long columns = 1;
};

struct FilterChain {
    std::vector<std::string> names;  // full names, abbreviations expanded
    ImageCoding coding = ImageCoding::raw;
    // The predictors of the chain's filters, in order; filters without one
    // are not listed.
    std::vector<Predictor> predictors;

    // The leading filters that qpdf undoes: all of them for raw data, all
    // but the last for JPEG and JPEG 2000.
    std::size_t general_count() const { return coding == ImageCoding::raw ? names.size() : names.size() - 1; }
    bool only_flate() const;
    // ASCIIHex and ASCII85 filters in the chain, which make stored data
    // longer than what it stands for.
    unsigned text_filters() const;
    // The most bytes the general filters can make of `stored` bytes, by the
    // largest expansion each can give (Flate 1032 : 1, LZW one 4096-byte
    // string per 9-bit code, RunLength 128 bytes per 2): data that cannot
    // even reach a picture's size this way is too short for it, whatever it
    // holds.
    std::uint64_t most_decoded_from(std::uint64_t stored) const;
};

// A missing /Filter, or one that is neither a name nor an array, is no
// filter. Both values may be given by reference. The error is why the image
// is passed over.
std::expected<FilterChain, std::string> read_filter_chain(QPDFObjectHandle filter, QPDFObjectHandle parameters);

// Why the predictors of a raw image's chain do not fit samples of `width` pixels of
// `components` samples of `bits` each, which is all a predictor is for; nullopt
// when they fit. A predictor's row buffer is sized from its own Columns,
// Colors and BitsPerComponent, so values that no such picture needs are
// refused before any data is decoded.
std::optional<std::string> predictor_misfit(const FilterChain& chain, std::uint32_t width, unsigned components,
                                            unsigned bits);

struct ColourSpace {
    std::string summary;  // e.g. "DeviceRGB", "ICCBased/N=3", "Indexed(DeviceRGB,255)"
    SampleSpace space = SampleSpace::rgb;
    std::optional<Palette> palette;
};

// An image's /Decode array pair by pair, no further than four components
// need. Anything but an array of numbers (absent, a name, an array holding
// something else) gives none, and the samples are read as they are: a
// reader would not draw the image at all, and the picture is better shown.
std::vector<DecodeRange> read_decode_array(QPDFObjectHandle value);

// CalGray and CalRGB are read as grey and RGB and an ICC profile by its
// component count: their calibration is not applied. Lab, Separation,
// DeviceN and Pattern are passed over.
std::expected<ColourSpace, std::string> read_colour_space(QPDFObjectHandle value);

}  // namespace plexora
