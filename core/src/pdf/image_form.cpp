/*
 * Reads an image dictionary's filter, colour space and decode entries into plain values, or gives
 * the reason an image cannot be used. The image's own data is never decoded here; only the lookup
 * stream of an Indexed colour space is, up to a fixed bound. The filter chain comes first: the
 * predictors it gathers can then be held against the picture's width, components and bits, and its
 * names give a ceiling on the decoded size. Colour spaces are read by two functions that call each
 * other, with a depth counter to end the recursion. Nothing is shared between calls.
 */
#include "pdf/image_form.hpp"

#include <qpdf/Constants.h>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace plexora {

namespace {

// Names outside the table come back unchanged, full names among them, so the later checks need to
// compare full names only. Being in the table does not mean being supported: CCF becomes
// CCITTFaxDecode, which read_filter_chain then refuses.
std::string full_filter_name(const std::string& name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> abbreviations = {{
        {"AHx", "ASCIIHexDecode"},
        {"A85", "ASCII85Decode"},
        {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},
        {"RL", "RunLengthDecode"},
        {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"},
    }};
    for (auto [short_name, full_name] : abbreviations) {
        if (name == short_name) return std::string(full_name);
    }
    return name;
}

// Undone by qpdf at its "specialized" decode level.
bool is_general_filter(const std::string& name) {
    return name == "ASCIIHexDecode" || name == "ASCII85Decode" || name == "LZWDecode" || name == "FlateDecode" ||
           name == "RunLengthDecode";
}

// The filter chain is never long in real files; a long one only costs time.
constexpr std::size_t max_filters = 8;

// The data of a lookup stream, no more of it than a palette can use.
class BoundedBytes final : public Pipeline {
public:
    explicit BoundedBytes(std::size_t limit) : Pipeline("lookup table", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        // The subtraction cannot wrap, because no write ever takes the buffer past limit_.
        bytes_.insert(bytes_.end(), data, data + std::min(length, limit_ - bytes_.size()));
        // Thrown as soon as the limit is reached, even when the data ends exactly there, so that a
        // small stream that expands hugely is not decoded to its end. The bytes kept so far stay
        // in bytes_ for take().
        if (bytes_.size() >= limit_) throw std::length_error("lookup table: enough read");
    }
    void finish() override {}
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::size_t limit_;
    std::vector<std::uint8_t> bytes_;
};

// An 8-bit index reaches 256 entries, and the widest base has four components (CMYK).
constexpr std::size_t max_palette_bytes = 256 * 4;

// References are followed this deep at most (an Indexed base that names its
// own array would otherwise never end).
constexpr int max_depth = 4;

// Declared ahead because read_space and read_indexed call each other.
std::expected<ColourSpace, std::string> read_space(QPDFObjectHandle value, int depth);

// `parameters` is what follows the family name: base, hival, lookup. The base is read one level
// deeper, which is what makes the depth limit in read_space take effect.
std::expected<ColourSpace, std::string> read_indexed(std::vector<QPDFObjectHandle> parameters, int depth) {
    if (parameters.size() < 3) return std::unexpected("Indexed without base, hival and lookup");
    auto base = read_space(parameters[0], depth + 1);
    if (!base) return base;
    // The table holds samples of the base space, and a ColourSpace has room for one palette, so a
    // base that needs its own lookup cannot be expressed.
    if (base->palette) return std::unexpected("Indexed over Indexed");
    if (!parameters[1].isInteger()) return std::unexpected("Indexed hival not a number");
    const long long hival = parameters[1].getIntValue();
    // Checked before the cast to an unsigned size below, where a negative hival would become a
    // huge one.
    if (hival < 0 || hival > 255) return std::unexpected("Indexed hival " + std::to_string(hival));
    // hival is the highest index, not the count: 255 over DeviceRGB needs 256 × 3 = 768 bytes.
    const std::size_t needed = static_cast<std::size_t>(hival + 1) * components_of(base->space);

    std::vector<std::uint8_t> table;
    QPDFObjectHandle lookup = parameters[2];
    if (lookup.isString()) {
        const std::string bytes = lookup.getStringValue();
        // A string longer than needed is cut and a shorter one copied whole, to be refused by the
        // size check below.
        table.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), needed)));
    } else if (lookup.isStream()) {
        BoundedBytes bytes(std::min(needed, max_palette_bytes));
        // The call's result is not looked at; what counts is how many bytes arrived, which the
        // size check below decides. The `true` keeps qpdf from recording warnings about the
        // stream.
        lookup.pipeStreamData(&bytes, 0, qpdf_dl_specialized, true, false);
        table = bytes.take();
    } else {
        return std::unexpected("Indexed lookup neither string nor stream");
    }
    if (table.size() < needed) return std::unexpected("Indexed lookup too short");

    ColourSpace indexed;
    indexed.summary = "Indexed(" + base->summary + "," + std::to_string(hival) + ")";
    // The space is that of the colours the palette yields, not of the indices stored in the image.
    indexed.space = base->space;
    indexed.palette = Palette{base->space, std::move(table)};
    return indexed;
}

std::expected<ColourSpace, std::string> read_space(QPDFObjectHandle value, int depth) {
    // The outermost space has depth 0, so depths 0 to 4 are read and 5 is refused.
    if (depth > max_depth) return std::unexpected("colour space nested too deep");
    std::string family;
    std::vector<QPDFObjectHandle> parameters;
    if (value.isName()) {
        // qpdf gives names with their leading slash, which substr(1) drops.
        family = value.getName().substr(1);
    } else if (value.isArray()) {
        // The family is the first name in the array; what follows it are its
        // parameters.
        auto items = value.getArrayAsVector();
        auto first = std::find_if(items.begin(), items.end(), [](QPDFObjectHandle& item) { return item.isName(); });
        if (first == items.end()) return std::unexpected("no colour space name");
        family = first->getName().substr(1);
        // A space given as a bare name leaves the parameters empty, so ICCBased or Indexed without
        // an array is refused further down, while [/DeviceRGB] reads the same as /DeviceRGB.
        parameters.assign(first + 1, items.end());
    } else {
        return std::unexpected("no colour space name");
    }

    if (family == "DeviceGray" || family == "Gray" || family == "G" || family == "CalGray") {
        return ColourSpace{family, SampleSpace::grey, std::nullopt};
    }
    if (family == "DeviceRGB" || family == "RGB" || family == "CalRGB") {
        return ColourSpace{family, SampleSpace::rgb, std::nullopt};
    }
    if (family == "DeviceCMYK" || family == "CMYK") return ColourSpace{family, SampleSpace::cmyk, std::nullopt};
    if (family == "ICCBased") {
        if (parameters.empty() || !parameters[0].isStream()) return std::unexpected("ICCBased without a profile");
        auto n = parameters[0].getDict().getKey("/N");
        // A missing or non-integer /N becomes 0, which matches no case below and is refused as
        // "ICCBased/N=0".
        const long long components = n.isInteger() ? n.getIntValue() : 0;
        const std::string summary = "ICCBased/N=" + std::to_string(components);
        if (components == 1) return ColourSpace{summary, SampleSpace::grey, std::nullopt};
        if (components == 3) return ColourSpace{summary, SampleSpace::rgb, std::nullopt};
        if (components == 4) return ColourSpace{summary, SampleSpace::cmyk, std::nullopt};
        return std::unexpected("colour space " + summary);
    }
    if ((family == "Indexed" || family == "I") && !parameters.empty()) return read_indexed(parameters, depth);
    return std::unexpected("colour space " + family);
}

}  // namespace

bool FilterChain::only_flate() const {
    // all_of is true for an empty list, so unfiltered data has to be ruled out separately.
    return !names.empty() && std::ranges::all_of(names, [](const std::string& name) { return name == "FlateDecode"; });
}

unsigned FilterChain::text_filters() const {
    return static_cast<unsigned>(std::ranges::count_if(
        names, [](const std::string& name) { return name == "ASCIIHexDecode" || name == "ASCII85Decode"; }));
}

// Each filter's ceiling feeds the next, in decoding order. 100 stored bytes through ASCII85 then
// Flate: 100 × 4 + 1024 = 1424, then 1424 × 1032 + 1024 = 1470592. ASCIIHex keeps the ratio 1,
// which is still an upper bound since it only shrinks data.
std::uint64_t FilterChain::most_decoded_from(std::uint64_t stored) const {
    std::uint64_t most = stored;
    for (std::size_t i = 0; i < general_count(); ++i) {
        const std::string& name = names[i];
        // A few bytes more than the ratio for each filter's own framing.
        std::uint64_t ratio = 1;
        if (name == "FlateDecode") ratio = 1032;
        // 32768 / 9 is cut to 3640 by integer division; the + 1 rounds it up to 3641 so the bound
        // stays an upper one.
        if (name == "LZWDecode") ratio = 4096 * 8 / 9 + 1;
        if (name == "RunLengthDecode") ratio = 64;
        if (name == "ASCII85Decode") ratio = 4;  // "z" stands for four zero bytes
        if (__builtin_mul_overflow(most, ratio, &most) || __builtin_add_overflow(most, 1024, &most)) {
            // Saturates, since a wrapped product would be a small number and make adequate data
            // look too short.
            return std::numeric_limits<std::uint64_t>::max();
        }
    }
    return most;
}

namespace {

// The parameters of filter `index` of a chain of `count`: an array of them
// beside an array of filters, a lone dictionary beside a lone filter.
QPDFObjectHandle parameters_of(QPDFObjectHandle parameters, std::size_t index, std::size_t count, bool in_array) {
    if (in_array) {
        if (!parameters.isArray() || static_cast<int>(index) >= parameters.getArrayNItems()) return QPDFObjectHandle::newNull();
        return parameters.getArrayItem(static_cast<int>(index));
    }
    return count == 1 ? parameters : QPDFObjectHandle::newNull();
}

// A number the dictionary gives, or the default when it gives none; anything
// else in its place makes qpdf refuse the filter, so it counts as no predictor
// of ours to check.
long long integer_or(QPDFObjectHandle dictionary, const char* key, long long fallback) {
    auto value = dictionary.getKey(key);
    return value.isInteger() ? value.getIntValue() : fallback;
}

}  // namespace

std::expected<FilterChain, std::string> read_filter_chain(QPDFObjectHandle filter, QPDFObjectHandle parameters) {
    FilterChain chain;
    // qpdf resolves a reference wherever a value is read, so a filter, a
    // filter list or parameters given by reference read as if given in place.
    const bool in_array = filter.isArray();
    if (filter.isName()) {
        chain.names.push_back(full_filter_name(filter.getName().substr(1)));
    } else if (in_array) {
        for (auto& item : filter.getArrayAsVector()) {
            if (!item.isName()) return std::unexpected("filter array holds a non-name");
            chain.names.push_back(full_filter_name(item.getName().substr(1)));
        }
    }
    // Eight filters pass and nine are refused, before any of their parameters are read.
    if (chain.names.size() > max_filters) return std::unexpected("filter chain too long");
    for (std::size_t i = 0; i < chain.names.size(); ++i) {
        const std::string& name = chain.names[i];
        const bool last = i + 1 == chain.names.size();
        if (name == "DCTDecode" || name == "JPXDecode") {
            // An image coding has to come last: general_count() counts every name but the last as
            // undone by qpdf. With Flate then DCT the coding is jpeg and general_count() is 1.
            if (!last) return std::unexpected(name + " before another filter");
            chain.coding = name == "DCTDecode" ? ImageCoding::jpeg : ImageCoding::jpx;
        } else if (!is_general_filter(name)) {
            return std::unexpected("unsupported filter " + name);
        }
        // Of the filters accepted here, only these two take a predictor.
        if (name != "FlateDecode" && name != "LZWDecode") continue;
        auto own = parameters_of(parameters, i, chain.names.size(), in_array);
        if (!own.isDictionary()) continue;
        const long long predictor = integer_or(own, "/Predictor", 1);
        // Predictor 1 means none, and is also the default, so such a filter adds nothing to the
        // list.
        if (predictor <= 1) continue;
        // The numbers are stored unchecked, negative or huge as they may be; predictor_misfit is
        // what holds them against the picture.
        chain.predictors.push_back(Predictor{predictor, integer_or(own, "/Colors", 1),
                                             integer_or(own, "/BitsPerComponent", 8), integer_or(own, "/Columns", 1)});
    }
    return chain;
}

std::optional<std::string> predictor_misfit(const FilterChain& chain, std::uint32_t width, unsigned components,
                                            unsigned bits) {
    for (const Predictor& p : chain.predictors) {
        // Compared as long long, so a negative value matches no picture. An RGB image 100 pixels
        // wide at 8 bits needs Columns 100, Colors 3 and 8 bits; a /Columns left out was read as 1
        // and fits only a width of 1.
        if (p.columns != width || p.colors != components || p.bits != bits) {
            return "predictor for " + std::to_string(p.columns) + " columns of " + std::to_string(p.colors) + " × " +
                   std::to_string(p.bits) + " bits";
        }
    }
    return std::nullopt;
}

std::expected<ColourSpace, std::string> read_colour_space(QPDFObjectHandle value) { return read_space(value, 0); }

std::vector<DecodeRange> read_decode_array(QPDFObjectHandle value) {
    if (!value.isArray()) return {};
    constexpr int most_items = 2 * 4;
    // Rounded down to whole pairs: 7 items give 6, and 10 are first capped at 8. Items past that
    // are not looked at.
    const int count = std::min(value.getArrayNItems(), most_items) / 2 * 2;
    std::vector<DecodeRange> ranges;
    for (int i = 0; i < count; i += 2) {
        auto low = value.getArrayItem(i);
        auto high = value.getArrayItem(i + 1);
        // One bad item discards the pairs already read as well, so the caller gets either every
        // pair or none.
        if (!low.isNumber() || !high.isNumber()) return {};
        const DecodeRange range{low.getNumericValue(), high.getNumericValue()};
        if (!std::isfinite(range.low) || !std::isfinite(range.high)) return {};
        ranges.push_back(range);
    }
    return ranges;
}

}  // namespace plexora
