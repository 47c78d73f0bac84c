#pragma once
// Where a PDF page puts its pictures and what else it paints, read from its
// content streams the way a reader draws them: the graphics state stack
// (q/Q/cm), forms with their /Matrix and /BBox (nested, self-drawing ones
// caught), inline images, clipping, and the page's boxes. Nothing is
// rendered: paths, text and shadings are known by the rectangle they touch.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

class QPDF;

namespace plexora {

// A PDF transformation [a b c d e f]: x' = a·x + c·y + e, y' = b·x + d·y + f.
struct PageMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    // This matrix applied first, then `then` (PDF's "m × then").
    PageMatrix then(const PageMatrix& next) const;
    bool finite() const;
};

// An upright rectangle in page space (points, y up).
struct PageBox {
    double left = 0, bottom = 0, right = 0, top = 0;

    double width() const { return right - left; }
    double height() const { return top - bottom; }
    double area() const { return empty() ? 0 : width() * height(); }
    bool empty() const { return !(right > left && top > bottom); }
    PageBox intersected(const PageBox& other) const;
    PageBox united(const PageBox& other) const;
    // The box of the unit square's image under `m`... and of any box under `m`.
    static PageBox of_unit_square(const PageMatrix& m);
    PageBox transformed(const PageMatrix& m) const;
};

struct PlacedPicture {
    // The image XObject's object and generation; 0 for an inline image.
    std::uint32_t object = 0;
    std::uint16_t generation = 0;
    bool inline_image = false;
    // Size in pixels as the image's dictionary declares it.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The picture's unit square onto the page (default user space).
    PageMatrix matrix;
    PageBox extent;   // the whole picture on the page
    PageBox visible;  // what of it the clip and the page's box let show
    // Upright with rows from the top (0), or turned by 90, 180 or 270
    // degrees counter-clockwise; nullopt when skewed or turned otherwise.
    std::optional<int> turned;
    bool mirrored = false;
    // Image pixels per page point along the picture's own width and height.
    double pixels_per_point_x = 0;
    double pixels_per_point_y = 0;
    // Something drawn after it covers part of it (beyond a thin margin).
    bool painted_over = false;
    // Its place among everything the page paints.
    std::uint32_t sequence = 0;

    bool upright() const { return turned == 0 && !mirrored; }
};

struct PlacementLimits {
    // Operators read over the whole page, forms included; the page's
    // analysis stops there and calls itself incomplete.
    std::uint64_t operators = 10'000'000;
    // Decoded bytes of one content stream (a page's, or a form's); longer
    // ones are not parsed (a few kilobytes of Flate can stand for
    // gigabytes) and the page counts as incomplete.
    std::uint64_t content_bytes = std::uint64_t{256} << 20;
    // Forms read over the whole page (a form drawing another twice, nested,
    // is read 2^depth times).
    std::uint64_t forms = 200'000;
    // Forms within forms.
    unsigned form_depth = 16;
    // Marks kept to tell what is painted over a picture (24 bytes each).
    std::size_t marks = 2'000'000;
    // Pictures a page may place before the rest are passed over.
    std::size_t pictures = 100'000;
};

struct PagePlacement {
    std::uint32_t page_index = 0;
    PageBox media;
    PageBox visible;       // the crop box within the media box
    int rotate = 0;        // /Rotate: 0, 90, 180 or 270
    std::vector<PlacedPicture> pictures;  // in the order drawn
    // The rectangle of everything painted that shows (white fills on the
    // white page left aside), within `visible`; nullopt when nothing shows.
    std::optional<PageBox> painted;
    std::uint64_t operators = 0;
    // Why the analysis stopped short or passed something over (a limit, a
    // form that draws itself, damage); empty when the page was read whole.
    std::vector<std::string> notes;
    bool complete = true;  // false when a limit ended the reading early
    // Everything painted, pictures too, kept to tell what shows over the
    // pictures (see painted_over); single precision, as a mark's place
    // need not be finer than a hundredth of a point.
    struct Mark {
        float left = 0, bottom = 0, right = 0, top = 0;
        std::uint32_t sequence = 0;
        // The picture it is, or -1 for paths, text and shadings.
        std::int32_t picture = -1;

        PageBox box() const { return {left, bottom, right, top}; }
    };
    std::vector<Mark> marks;
    // More marks were drawn than kept: anything may lie over the pictures.
    bool marks_overflowed = false;

    // Whether anything but the pictures in `own` (indices into pictures)
    // shows within the rectangle they span, more than `margin` points inside
    // its edges: drawn over one of them, or in a gap between them.
    bool painted_over(const std::vector<std::size_t>& own, double margin) const;
    // The rectangle the pictures in `own` span, as far as it shows.
    PageBox span(const std::vector<std::size_t>& own) const;
};

// How many pages the document has.
std::uint32_t count_pages(QPDF& pdf);

// The first page whose resources (its own and its forms') name the image
// object `object`/`generation`, whether or not it is drawn.
std::optional<std::uint32_t> page_naming_image(QPDF& pdf, std::uint32_t object, std::uint16_t generation);

// Reads page `page_index` (from 0). Errors are qpdf's own descriptions of a
// page that cannot be read at all.
Result<PagePlacement> place_page(QPDF& pdf, std::uint32_t page_index, PlacementLimits limits = {});

// The thin margin (points) within which marks along a picture's edge (a
// frame line, a neat line) do not count as painted over it.
double edge_margin(const PageBox& picture);

}  // namespace plexora
