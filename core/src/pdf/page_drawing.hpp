#pragma once
// The helper's half of page rendering: poppler draws one page of a PDF band
// by band and the rows go out as they are drawn. It runs in a process of its
// own (`plexora --render-page …`, see page_render.hpp), so a page that makes
// poppler crash or hang takes only the helper down. Nothing here is worded
// for the user: the helper ends with a DrawingEnd, which the starter words.
//
// What the helper writes to its standard output:
// - asked for the shape (band_rows 0): the page's width and height in pixels,
//   two unsigned 32-bit numbers, least significant byte first;
// - asked for rows: every row of the page from the top, RGB, 8 bits a sample,
//   nothing between rows, drawn band_rows at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

// The hidden first argument that makes the executable a page-drawing helper.
inline constexpr std::string_view render_page_switch = "--render-page";

// The bytes of the shape answer.
inline constexpr std::size_t shape_answer_bytes = 8;

struct PageDrawingOrder {
    std::string pdf_path;          // UTF-8
    std::uint32_t page_index = 0;  // 0-based
    double dpi = 0;
    std::uint32_t band_rows = 0;   // 0: only the shape
    // The most memory the helper takes beyond what it holds when it starts
    // (platform::limit_own_memory); 0: no limit of its own.
    std::uint64_t memory_bytes = 0;
    // With rows: the shape the starter planned for; a page that draws to
    // another (the file changed in between) is not drawn.
    PictureShape shape{};
};

// The helper's exit codes.
enum class DrawingEnd : int {
    done = 0,
    bad_arguments = 20,
    unreadable = 21,    // poppler cannot load the file
    locked = 22,        // the file needs a password
    no_page = 23,
    shape_differs = 24,
    draw_failed = 25,   // poppler gave no picture for a band
    out_of_memory = 26,
    output_closed = 27, // the starter stopped reading
    unlimited = 28,     // the helper could not limit its memory
};

// The arguments after render_page_switch, and back.
std::vector<std::string> drawing_arguments(const PageDrawingOrder& order);
std::optional<PageDrawingOrder> read_drawing_arguments(std::span<const std::string_view> arguments);

// The page's size in pixels at `dpi`: each side of the page (its crop box,
// turned by its rotation) in points times dpi / 72, rounded up as a reader
// rounds it. Nothing for a size that is not a finite number of pixels below
// 2^32.
std::optional<PictureShape> page_pixel_shape(double width_points, double height_points, double dpi);

// Draws what `order` asks for and hands the bytes to `write` in the order
// above; a failing write ends the drawing (output_closed).
DrawingEnd draw_page(const PageDrawingOrder& order, const std::function<Status(std::span<const std::uint8_t>)>& write);

}  // namespace plexora
