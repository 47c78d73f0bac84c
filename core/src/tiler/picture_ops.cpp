#include "tiler/picture_ops.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "tiler/parallel.hpp"

namespace plexora {

PictureView view_of(const MapRaster& picture) {
    return PictureView{picture.samples.data(), picture.width, picture.height, picture.row_bytes(), picture.form};
}

PictureView cut_view(const PictureView& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
    return PictureView{picture.data + y * picture.stride + std::size_t{x} * samples_per_pixel(picture.form), width,
                       height, picture.stride, picture.form};
}

void convert_row_to_rgb(const std::uint8_t* row, PixelForm form, std::uint32_t width, std::uint8_t* rgb) {
    const unsigned step = samples_per_pixel(form);
    switch (form) {
        case PixelForm::rgb:
            std::memcpy(rgb, row, std::size_t{width} * 3);
            return;
        case PixelForm::rgba:
            for (std::uint32_t x = 0; x < width; ++x, row += step, rgb += 3) {
                rgb[0] = row[0];
                rgb[1] = row[1];
                rgb[2] = row[2];
            }
            return;
        case PixelForm::grey:
        case PixelForm::grey_alpha:
            for (std::uint32_t x = 0; x < width; ++x, row += step, rgb += 3) rgb[0] = rgb[1] = rgb[2] = row[0];
            return;
    }
}

namespace {

// The taps of every target pixel along one axis. Weights are normalised so
// that each pixel's sum to one.
struct AxisTaps {
    std::vector<std::uint32_t> first;   // first source pixel
    std::vector<std::uint32_t> count;   // number of source pixels, at least 1
    std::vector<std::uint32_t> offset;  // where the pixel's weights start
    std::vector<float> weights;
};

// The taps of target pixel `o` of `target` along an axis of `source`
// pixels: appends its weights and returns its first source pixel. `raw` is
// scratch space. Each pixel's taps depend on nothing but these numbers, so a
// table of them and taps made one pixel at a time are the same floats.
std::uint32_t append_pixel_taps(std::uint32_t source, std::uint32_t target, std::uint32_t o, std::vector<double>& raw,
                                std::vector<float>& weights) {
    const double ratio = static_cast<double>(source) / target;
    const double scale = std::max(ratio, 1.0);
    const double centre = (o + 0.5) * ratio;
    const auto low = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - scale)));
    auto high = std::min<std::int64_t>(source, static_cast<std::int64_t>(std::ceil(centre + scale)));
    if (high <= low) high = low + 1;
    raw.clear();
    double sum = 0;
    for (std::int64_t i = low; i < high; ++i) {
        const double weight = std::max(0.0, 1.0 - std::abs(static_cast<double>(i) - (centre - 0.5)) / scale);
        raw.push_back(weight);
        sum += weight;
    }
    for (double weight : raw) weights.push_back(static_cast<float>(sum > 0 ? weight / sum : 0.0));
    return static_cast<std::uint32_t>(low);
}

// The most weights one target pixel has: its window spans 2 × scale source
// pixels, rounded outwards at both ends.
std::uint64_t most_taps(std::uint32_t source, std::uint32_t target) {
    return static_cast<std::uint64_t>(2 * std::max(static_cast<double>(source) / target, 1.0)) + 3;
}

AxisTaps compute_taps(std::uint32_t source, std::uint32_t target) {
    AxisTaps taps;
    taps.first.resize(target);
    taps.count.resize(target);
    taps.offset.resize(target);
    std::vector<double> raw;
    for (std::uint32_t o = 0; o < target; ++o) {
        taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
        taps.first[o] = append_pixel_taps(source, target, o, raw, taps.weights);
        taps.count[o] = static_cast<std::uint32_t>(taps.weights.size() - taps.offset[o]);
    }
    return taps;
}

// Where the C library can pick a function by CPU at load time, the first pass
// also comes in an AVX2 form. Every sample is still computed by the same
// operations in the same order, so both forms give the same bits.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define PLEXORA_CPU_CLONES __attribute__((target_clones("default", "avx2")))
#else
#define PLEXORA_CPU_CLONES
#endif

// The first pass for one target row: the weighted sum of source rows, kept
// unrounded. Taps are added one after another in order; four are folded into
// one sweep over the row to spare memory traffic, which leaves every sum
// exactly as the one-by-one order would make it.
PLEXORA_CPU_CLONES
void filter_rows(const std::uint8_t* const* rows, const float* weights, std::uint32_t count, std::size_t length,
                 float* out) {
    std::uint32_t k = 0;
    if (count >= 4) {
        const std::uint8_t *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3];
        const float wa = weights[0], wb = weights[1], wc = weights[2], wd = weights[3];
        for (std::size_t j = 0; j < length; ++j) out[j] = wa * a[j] + wb * b[j] + wc * c[j] + wd * d[j];
        k = 4;
    } else {
        const std::uint8_t* a = rows[0];
        const float wa = weights[0];
        for (std::size_t j = 0; j < length; ++j) out[j] = wa * a[j];
        k = 1;
    }
    for (; k + 4 <= count; k += 4) {
        const std::uint8_t *a = rows[k], *b = rows[k + 1], *c = rows[k + 2], *d = rows[k + 3];
        const float wa = weights[k], wb = weights[k + 1], wc = weights[k + 2], wd = weights[k + 3];
        for (std::size_t j = 0; j < length; ++j) out[j] = out[j] + wa * a[j] + wb * b[j] + wc * c[j] + wd * d[j];
    }
    for (; k < count; ++k) {
        const std::uint8_t* a = rows[k];
        const float wa = weights[k];
        for (std::size_t j = 0; j < length; ++j) out[j] = out[j] + wa * a[j];
    }
}

// Four floats that the compiler keeps in one vector register.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* from) {
    Float4 value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

// Room after an intermediate row for the vector reads of its last pixel.
constexpr std::size_t row_padding = 4;

// The second pass for one row, into unrounded sums: every target pixel from
// its taps of the intermediate row. A pixel of two to four samples is summed
// as one vector whose lanes past the pixel are ignored; each lane does the
// scalar sum's operations in the scalar order.
template <unsigned Channels>
void filter_columns(const float* row, const AxisTaps& taps, std::uint32_t width, float* sums) {
    for (std::uint32_t o = 0; o < width; ++o) {
        const float* source = row + std::size_t{taps.first[o]} * Channels;
        const float* weights = taps.weights.data() + taps.offset[o];
        const std::uint32_t count = taps.count[o];
        if constexpr (Channels == 1) {
            float sum = weights[0] * source[0];
            for (std::uint32_t k = 1; k < count; ++k) sum = sum + weights[k] * source[k];
            sums[o] = sum;
        } else {
            Float4 sum = weights[0] * load4(source);
            for (std::uint32_t k = 1; k < count; ++k) sum = sum + weights[k] * load4(source + k * Channels);
            // The lanes past the pixel land where the next pixel goes.
            std::memcpy(sums + std::size_t{o} * Channels, &sum, sizeof sum);
        }
    }
}

void filter_columns(const float* row, const AxisTaps& taps, std::uint32_t width, PixelForm form, float* sums) {
    switch (form) {
        case PixelForm::grey: return filter_columns<1>(row, taps, width, sums);
        case PixelForm::grey_alpha: return filter_columns<2>(row, taps, width, sums);
        case PixelForm::rgb: return filter_columns<3>(row, taps, width, sums);
        case PixelForm::rgba: return filter_columns<4>(row, taps, width, sums);
    }
}

// Clamp, then round halves away from zero. For values from one half up,
// truncating value + 0.5 in float is exact; below a half the answer is 0, and
// the float sum would round 0.49999997 up to 1.
PLEXORA_CPU_CLONES
void round_samples(const float* sums, std::size_t count, std::uint8_t* out) {
    // Written as selects, not std::min and std::max, so that it vectorises.
    for (std::size_t i = 0; i < count; ++i) {
        float value = sums[i] > 0.0f ? sums[i] : 0.0f;
        value = value < 255.0f ? value : 255.0f;
        const int rounded = static_cast<int>(value + 0.5f);
        out[i] = static_cast<std::uint8_t>(value < 0.5f ? 0 : rounded);
    }
}

// Makes target rows one at a time from a source picture read in place; each
// core keeps one intermediate row, never a whole intermediate picture.
class Resampler {
public:
    Resampler(const PictureView& source, std::uint32_t width, std::uint32_t height)
        : source_(source),
          down_(compute_taps(source.height, height)),
          across_(compute_taps(source.width, width)),
          width_(width),
          target_row_bytes_(std::size_t{width} * samples_per_pixel(source.form)) {
        const unsigned workers = parallel_worker_count();
        std::size_t max_count = 1;
        for (auto count : down_.count) max_count = std::max<std::size_t>(max_count, count);
        const std::size_t length = source_row_bytes();
        // Zeroed padding: the vector reads past a row's end must meet
        // ordinary numbers, not stale bits that could be slow denormals.
        rows_.assign(workers, std::vector<float>(length + row_padding));
        sums_.assign(workers, std::vector<float>(target_row_bytes_ + row_padding));
        pointers_.assign(workers, std::vector<const std::uint8_t*>(max_count));
    }

    std::size_t source_row_bytes() const { return std::size_t{source_.width} * samples_per_pixel(source_.form); }
    std::size_t target_row_bytes() const { return target_row_bytes_; }
    const AxisTaps& down() const { return down_; }

    // Whether the work is worth more than one core.
    bool is_large() const {
        return static_cast<double>(source_row_bytes()) * (down_.weights.size() + down_.count.size()) >= 4e6;
    }

    void make_row(std::uint32_t y, unsigned worker, std::uint8_t* out) {
        auto& sources = pointers_[worker];
        for (std::uint32_t k = 0; k < down_.count[y]; ++k) sources[k] = source_.row(down_.first[y] + k);
        filter_rows(sources.data(), down_.weights.data() + down_.offset[y], down_.count[y], source_row_bytes(),
                    rows_[worker].data());
        filter_columns(rows_[worker].data(), across_, width_, source_.form, sums_[worker].data());
        round_samples(sums_[worker].data(), target_row_bytes_, out);
    }

private:
    PictureView source_;
    AxisTaps down_;
    AxisTaps across_;
    std::uint32_t width_;
    std::size_t target_row_bytes_;
    std::vector<std::vector<float>> rows_;
    std::vector<std::vector<float>> sums_;
    std::vector<std::vector<const std::uint8_t*>> pointers_;
};

void resample(const PictureView& source, MapRaster& target) {
    Resampler resampler(source, target.width, target.height);
    const std::uint32_t bands =
        resampler.is_large() ? std::min<std::uint32_t>(target.height, parallel_worker_count() * 16) : 1;
    run_in_parallel(bands, [&](std::size_t band, unsigned worker) {
        const auto begin = static_cast<std::uint32_t>(std::uint64_t{target.height} * band / bands);
        const auto end = static_cast<std::uint32_t>(std::uint64_t{target.height} * (band + 1) / bands);
        for (std::uint32_t y = begin; y < end; ++y)
            resampler.make_row(y, worker, target.samples.data() + y * target.row_bytes());
    });
}

// One step of the first pass: adds one source row's tap to an unrounded
// target row, exactly as filter_rows would at that point of its sum.
PLEXORA_CPU_CLONES
void add_tap(const std::uint8_t* row, float weight, bool first, std::size_t length, float* out) {
    if (first) {
        for (std::size_t j = 0; j < length; ++j) out[j] = weight * row[j];
    } else {
        for (std::size_t j = 0; j < length; ++j) out[j] = out[j] + weight * row[j];
    }
}

}  // namespace

struct RowResampler::State {
    // A target row whose taps are still arriving: its weights down the
    // source rows from `first`, and its unrounded sums so far.
    struct OpenRow {
        std::uint32_t first = 0;
        std::vector<float> weights;
        std::vector<float> sums;
    };

    std::uint32_t source_width;
    std::uint32_t source_height;
    std::uint32_t height;
    PixelForm form;
    std::uint32_t width;
    AxisTaps across;
    std::size_t source_row_bytes;
    std::size_t target_row_bytes;
    std::uint32_t rows_in = 0;    // source rows taken so far
    std::uint32_t next_open = 0;  // first target row not yet started
    std::uint32_t next_done = 0;  // first target row not yet emitted
    std::uint32_t emitted = 0;    // the row finished_row() names
    // The rows in [next_done, next_open), each with its own taps, made as it
    // opens: a table of every row's taps would grow with the picture's
    // height. Finished rows are kept as spares, so a long picture allocates
    // only a few rows.
    std::deque<OpenRow> open;
    std::vector<OpenRow> spare;
    // The taps of row next_open, made once its start is looked for.
    std::optional<OpenRow> upcoming;
    std::vector<double> raw;
    std::vector<float> sums;
    std::vector<std::uint8_t> out;
};

RowResampler::RowResampler(std::uint32_t source_width, std::uint32_t source_height, PixelForm form,
                           std::uint32_t width, std::uint32_t height)
    : state_(std::make_unique<State>(State{.source_width = source_width,
                                           .source_height = source_height,
                                           .height = height,
                                           .form = form,
                                           .width = width,
                                           .across = compute_taps(source_width, width),
                                           .source_row_bytes = std::size_t{source_width} * samples_per_pixel(form),
                                           .target_row_bytes = std::size_t{width} * samples_per_pixel(form)})) {
    state_->sums.assign(state_->target_row_bytes + row_padding, 0.0f);
    state_->out.resize(state_->target_row_bytes);
}

RowResampler::~RowResampler() = default;
RowResampler::RowResampler(RowResampler&&) noexcept = default;
RowResampler& RowResampler::operator=(RowResampler&&) noexcept = default;

std::size_t RowResampler::target_row_bytes() const { return state_->target_row_bytes; }

std::uint64_t RowResampler::memory_bytes(std::uint32_t source_width, std::uint32_t source_height, PixelForm form,
                                         std::uint32_t width, std::uint32_t height) {
    const std::uint64_t samples = samples_per_pixel(form);
    // Column taps: first, count and offset per target pixel, and the weights.
    const std::uint64_t across = std::uint64_t{width} * 12 + std::uint64_t{width} * most_taps(source_width, width) * 4;
    // Open rows: a target row's window spans about two of its steps, so two
    // or three are open at once; four are counted, each with its weights.
    const std::uint64_t row = (std::uint64_t{source_width} * samples + row_padding) * 4 +
                              most_taps(source_height, height) * 4;
    const std::uint64_t target_row = (std::uint64_t{width} * samples + row_padding) * 4 + std::uint64_t{width} * samples;
    return across + 4 * row + target_row;
}

void RowResampler::begin_row(const std::uint8_t* row) {
    State& s = *state_;
    const std::uint32_t r = s.rows_in++;
    // Target rows whose taps start here join the open ones. Tap windows move
    // down monotonically, so open rows are always a run of target rows.
    while (s.next_open < s.height) {
        if (!s.upcoming) {
            if (s.spare.empty()) {
                s.upcoming.emplace();
                // Zeroed padding: the second pass reads past a row's last sample.
                s.upcoming->sums.assign(s.source_row_bytes + row_padding, 0.0f);
            } else {
                s.upcoming.emplace(std::move(s.spare.back()));
                s.spare.pop_back();
            }
            s.upcoming->weights.clear();
            s.upcoming->first = append_pixel_taps(s.source_height, s.height, s.next_open, s.raw, s.upcoming->weights);
        }
        if (s.upcoming->first > r) break;
        s.open.push_back(std::move(*s.upcoming));
        s.upcoming.reset();
        ++s.next_open;
    }
    for (auto& target : s.open) {
        const std::uint32_t k = r - target.first;
        if (k >= target.weights.size()) continue;
        add_tap(row, target.weights[k], k == 0, s.source_row_bytes, target.sums.data());
    }
}

const std::uint8_t* RowResampler::next_finished() {
    State& s = *state_;
    if (s.open.empty()) return nullptr;
    State::OpenRow& front = s.open.front();
    if (front.first + front.weights.size() > s.rows_in) return nullptr;
    filter_columns(front.sums.data(), s.across, s.width, s.form, s.sums.data());
    round_samples(s.sums.data(), s.target_row_bytes, s.out.data());
    s.spare.push_back(std::move(front));
    s.open.pop_front();
    s.emitted = s.next_done++;
    return s.out.data();
}

std::uint32_t RowResampler::finished_row() const { return state_->emitted; }

Result<MapRaster> resize_picture(const PictureView& picture, std::uint32_t width, std::uint32_t height) {
    auto target = MapRaster::allocate(width, height, picture.form);
    if (!target) return target;
    if (target->samples.size() == 0) return target;
    if (width == picture.width && height == picture.height) {
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(target->samples.data() + y * target->row_bytes(), picture.row(y), target->row_bytes());
    } else if (picture.width == 0 || picture.height == 0) {
        std::memset(target->samples.data(), 0, target->samples.size());
    } else {
        resample(picture, *target);
    }
    return target;
}

Result<MapRaster> resize_picture(const MapRaster& picture, std::uint32_t width, std::uint32_t height) {
    return resize_picture(view_of(picture), width, height);
}

}  // namespace plexora
