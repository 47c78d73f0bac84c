#pragma once
// Picture operations shared by the thumbnail and the tile pyramid.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "picture/map_raster.hpp"

namespace plexora {

// A rectangle of a picture, read in place: rows `stride` bytes apart.
struct PictureView {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    PixelForm form = PixelForm::rgb;

    const std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
};

PictureView view_of(const MapRaster& picture);

// The rectangle of `picture` from column x and row y, width × height, which
// must lie inside it. Nothing is copied.
PictureView cut_view(const PictureView& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);

// One row as 8-bit RGB: grey goes into all three channels, alpha is dropped
// without blending.
void convert_row_to_rgb(const std::uint8_t* row, PixelForm form, std::uint32_t width, std::uint8_t* rgb);

// Resamples to exactly width × height with the triangle filter, keeping the
// pixel form. The source is not changed. Fails only when the memory for the
// result cannot be had.
Result<MapRaster> resize_picture(const MapRaster& picture, std::uint32_t width, std::uint32_t height);
Result<MapRaster> resize_picture(const PictureView& picture, std::uint32_t width, std::uint32_t height);

// Resamples a picture that arrives row by row from the top, with exactly the
// arithmetic of resize_picture: every target row is the same float sums in
// the same order, so the bytes are the same. Keeps one unrounded row per
// target row whose taps are still arriving (two or three as a rule), never
// the source picture, and no table that grows with the height.
class RowResampler {
public:
    RowResampler(std::uint32_t source_width, std::uint32_t source_height, PixelForm form, std::uint32_t width,
                 std::uint32_t height);
    ~RowResampler();
    RowResampler(RowResampler&&) noexcept;
    RowResampler& operator=(RowResampler&&) noexcept;

    // Takes the next source row (packed samples); calls emit(y, row) for each
    // target row it completes, in order. The emitted row lives until the
    // next call.
    template <class Emit>
    void push(const std::uint8_t* row, Emit&& emit) {
        begin_row(row);
        while (const std::uint8_t* done = next_finished()) emit(finished_row(), done);
    }

    std::size_t target_row_bytes() const;

    // The most memory a resampler of these sizes holds at once, for asking
    // for it before one is made (sizes come from files).
    static std::uint64_t memory_bytes(std::uint32_t source_width, std::uint32_t source_height, PixelForm form,
                                      std::uint32_t width, std::uint32_t height);

private:
    void begin_row(const std::uint8_t* row);
    const std::uint8_t* next_finished();
    std::uint32_t finished_row() const;

    struct State;
    std::unique_ptr<State> state_;
};


}  // namespace plexora
