#pragma once
// A PDF page as a reader shows it, drawn by poppler and streamed as rows: for
// maps that are drawn (paths and text) or drawn over, where no embedded
// picture holds the map. poppler runs in a helper process (this executable
// started with render_page_switch, see page_drawing.hpp), so a page that
// crashes or hangs it costs the render, never the window.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

struct PageRenderRequest {
    std::uint32_t page_index = 0;  // 0-based
    double dpi = 0;                // pixels per inch (PDF point = 1/72 in)
};

struct PageRenderLimits {
    std::chrono::seconds per_band{60};   // a band that takes longer fails the render
    std::uint64_t memory_bytes = 0;      // the renderer's own memory cap; 0 = from MemoryRoom
    // Looked at several times a second while the helper draws a band (the
    // sink hears of a cancel only between bands, which can take seconds);
    // set, the render ends with render_cancelled_text.
    const std::atomic<bool>* cancelled = nullptr;
};

// The same words as a cancelled pyramid build, so a conversion tells both alike.
inline constexpr std::string_view render_cancelled_text = "Конвертация отменена";

// The longest side a page is drawn to, in pixels; poppler counts pixels in
// int, and a band of rows must stay addressable.
inline constexpr std::uint32_t largest_rendered_side = 1u << 20;

// Renders the page at `dpi` band by band, from the top, as RGB rows into `sink` (sink.begin once with the page's pixel
// size). Never holds the whole page. A failure of the sink (cancel) stops it at once. Errors are Russian user texts.
//
// The helper's memory cap (limits.memory_bytes, or the default_render_memory
// that `room` allows, else less) bounds everything it allocates; the band
// height is the most rows that fit into it, up to render_band_rows_max. A
// page whose shape is empty, beyond largest_rendered_side, or too wide for a
// band of render_band_rows_min rows within the cap is refused before the
// helper draws anything.
Status render_pdf_page(const std::string& pdf_path, const PageRenderRequest& request, RowSink& sink,
                       MemoryRoom room = {}, PageRenderLimits limits = {});

// The page's pixel size at `dpi` (same rounding as render_pdf_page), for inspect and for planning.
Result<PictureShape> rendered_page_shape(const std::string& pdf_path, const PageRenderRequest& request);

// The helper's cap when the caller sets none and memory allows it.
inline constexpr std::uint64_t default_render_memory = std::uint64_t{320} << 20;
// What the helper holds besides its bands: poppler's document, fonts and
// glyph caches, the C++ and C run times.
inline constexpr std::uint64_t render_fixed_memory = std::uint64_t{64} << 20;
// Bands: poppler re-reads the whole page for each, so thin ones are slow;
// past a few hundred rows per band that cost is small beside the drawing.
inline constexpr std::uint32_t render_band_rows_min = 16;
inline constexpr std::uint32_t render_band_rows_max = 1024;

// The rows per band for a page `width` pixels wide within `memory_bytes` of
// helper memory; 0 when not even render_band_rows_min rows fit.
std::uint32_t render_band_rows(std::uint32_t width, std::uint64_t memory_bytes);
// What the helper holds for a band of `rows` rows `width` pixels wide.
std::uint64_t render_band_bytes(std::uint32_t width, std::uint32_t rows);

}  // namespace plexora
