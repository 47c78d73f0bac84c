#include "pdf/page_drawing.hpp"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "platform/child_process.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

std::string number_text(double value) {
    char text[64];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string number_text(std::uint32_t value) { return std::to_string(value); }

template <class T>
std::optional<T> read_number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// poppler reports every syntax problem of a file on stderr; the starter only
// needs to know whether the page was drawn.
void ignore_poppler_message(const std::string&, void*) {}

// The page as the reader shows it: its crop box (poppler keeps it inside the
// media box), turned by its /Rotate.
PictureShape page_shape_at(const poppler::page& page, double dpi, bool& ok) {
    const auto box = page.page_rect(poppler::crop_box);
    const bool turned = page.orientation() == poppler::page::landscape || page.orientation() == poppler::page::seascape;
    const double width = turned ? box.height() : box.width();
    const double height = turned ? box.width() : box.height();
    auto shape = page_pixel_shape(width, height, dpi);
    ok = shape.has_value();
    return shape.value_or(PictureShape{});
}

// poppler's row may be padded; the rows go out packed, moved up in place.
std::span<const std::uint8_t> packed_rows(poppler::image& band, std::uint32_t width) {
    auto* data = reinterpret_cast<std::uint8_t*>(band.data());
    const std::size_t row_bytes = std::size_t{width} * 3;
    const std::size_t stride = static_cast<std::size_t>(band.bytes_per_row());
    const auto rows = static_cast<std::size_t>(band.height());
    if (stride != row_bytes)
        for (std::size_t row = 1; row < rows; ++row) std::memmove(data + row * row_bytes, data + row * stride, row_bytes);
    return {data, rows * row_bytes};
}

DrawingEnd draw_rows(const PageDrawingOrder& order, const poppler::page& page,
                     const std::function<Status(std::span<const std::uint8_t>)>& write) {
    poppler::page_renderer renderer;
    // As a reader shows the page (and as pdftoppm draws it): smoothed edges
    // and glyphs, glyphs unhinted, on white paper.
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_paper_color(0xffffffff);
    renderer.set_image_format(poppler::image::format_rgb24);
    const auto [width, height, form] = order.shape;
    for (std::uint32_t top = 0; top < height; top += order.band_rows) {
        const std::uint32_t rows = std::min(order.band_rows, height - top);
        // poppler parses the page's content again for every band and draws
        // only what falls into it.
        poppler::image band = renderer.render_page(&page, order.dpi, order.dpi, 0, static_cast<int>(top),
                                                   static_cast<int>(width), static_cast<int>(rows));
        if (!band.is_valid() || band.format() != poppler::image::format_rgb24 ||
            band.width() != static_cast<int>(width) || band.height() != static_cast<int>(rows) ||
            band.bytes_per_row() < static_cast<int>(width * 3))
            return DrawingEnd::draw_failed;
        if (!write(packed_rows(band, width))) return DrawingEnd::output_closed;
    }
    return DrawingEnd::done;
}

}  // namespace

std::vector<std::string> drawing_arguments(const PageDrawingOrder& order) {
    return {order.pdf_path,
            number_text(order.page_index),
            number_text(order.dpi),
            number_text(order.band_rows),
            std::to_string(order.memory_bytes),
            number_text(order.shape.width),
            number_text(order.shape.height)};
}

std::optional<PageDrawingOrder> read_drawing_arguments(std::span<const std::string_view> arguments) {
    if (arguments.size() != 7) return std::nullopt;
    PageDrawingOrder order;
    order.pdf_path = std::string(arguments[0]);
    auto page = read_number<std::uint32_t>(arguments[1]);
    auto dpi = read_number<double>(arguments[2]);
    auto band_rows = read_number<std::uint32_t>(arguments[3]);
    auto memory = read_number<std::uint64_t>(arguments[4]);
    auto width = read_number<std::uint32_t>(arguments[5]);
    auto height = read_number<std::uint32_t>(arguments[6]);
    if (!page || !dpi || !band_rows || !memory || !width || !height || !std::isfinite(*dpi) || *dpi <= 0)
        return std::nullopt;
    order.page_index = *page;
    order.dpi = *dpi;
    order.band_rows = *band_rows;
    order.memory_bytes = *memory;
    order.shape = PictureShape{*width, *height, PixelForm::rgb};
    return order;
}

std::optional<PictureShape> page_pixel_shape(double width_points, double height_points, double dpi) {
    auto pixels = [dpi](double points) -> std::optional<std::uint32_t> {
        const double exact = points * dpi / 72.0;
        if (!std::isfinite(exact) || exact < 0) return std::nullopt;
        // Up to the whole pixel the page reaches into, as readers size a page;
        // a millionth of a pixel over a whole number is arithmetic, not page.
        const double rounded = std::ceil(exact - 1e-6);
        if (rounded >= 4294967296.0) return std::nullopt;
        return static_cast<std::uint32_t>(std::max(rounded, 0.0));
    };
    auto width = pixels(width_points);
    auto height = pixels(height_points);
    if (!width || !height) return std::nullopt;
    return PictureShape{*width, *height, PixelForm::rgb};
}

DrawingEnd draw_page(const PageDrawingOrder& order, const std::function<Status(std::span<const std::uint8_t>)>& write) {
    // Before the file is touched: whatever the page asks for, the helper
    // takes no more than it was given.
    if (order.memory_bytes && !platform::limit_own_memory(order.memory_bytes)) return DrawingEnd::unlimited;
    try {
        poppler::set_debug_error_function(ignore_poppler_message, nullptr);
        // Mapped by our own seam, not opened by poppler: its file opening
        // on Windows stops at 260 characters of path. Poppler reads a
        // document of up to 2 GiB from memory; a larger one by its name.
        auto mapped = platform::MappedFile::open(platform::path_from_utf8(order.pdf_path));
        if (!mapped) return DrawingEnd::unreadable;
        const auto bytes = mapped->bytes();
        std::unique_ptr<poppler::document> document(
            bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())
                ? poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<int>(bytes.size()))
                : poppler::document::load_from_file(order.pdf_path));
        if (!document) return DrawingEnd::unreadable;
        if (document->is_locked()) return DrawingEnd::locked;
        if (order.page_index >= static_cast<unsigned>(std::max(document->pages(), 0))) return DrawingEnd::no_page;
        std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(order.page_index)));
        if (!page) return DrawingEnd::no_page;
        bool sized = false;
        const PictureShape shape = page_shape_at(*page, order.dpi, sized);
        if (order.band_rows == 0) {
            // A size beyond any number of pixels is told as the largest.
            std::uint8_t answer[shape_answer_bytes];
            put_u32(answer, sized ? shape.width : UINT32_MAX);
            put_u32(answer + 4, sized ? shape.height : UINT32_MAX);
            return write(answer) ? DrawingEnd::done : DrawingEnd::output_closed;
        }
        if (!sized || shape != order.shape) return DrawingEnd::shape_differs;
        return draw_rows(order, *page, write);
    } catch (const std::bad_alloc&) {
        return DrawingEnd::out_of_memory;
    }
}

}  // namespace plexora
