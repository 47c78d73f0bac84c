#include "pdf/pdf_extract.hpp"

#include <algorithm>
#include <iterator>

#include "pdf/map_plan.hpp"
#include "pdf/page_render.hpp"
#include "pdf/pdf_images.hpp"
#include "pdf/stitched_map.hpp"

namespace plexora {

namespace {

constexpr std::string_view not_found_text =
    "В PDF не найдено поддерживаемое изображение карты. Поддерживаются PDF, где карта — встроенная картинка (JPEG, "
    "JPEG 2000 или растр без потерь), картинка из нескольких частей или рисунок на странице.";

constexpr std::string_view no_map_prefix = "Не удалось прочитать карту из PDF: ";

// No map found: in a file that had to be repaired to be read, the map was
// most likely lost with the damage, and a fresh copy is what helps.
std::string no_map_text(const PdfImageSet& set) {
    if (set.damage()) return std::string(no_map_prefix) + explained_failure(damaged_pdf_advice, *set.damage());
    return std::string(not_found_text);
}

// Collects the rows into one picture.
class RasterSink final : public RowSink {
public:
    Status begin(const PictureShape& shape) override {
        auto picture = MapRaster::allocate(shape.width, shape.height, shape.form);
        if (!picture) return fail(too_large_text(shape.width, shape.height));
        picture_ = std::move(*picture);
        rows_ = 0;
        return {};
    }
    Room room() override {
        return Room{picture_.samples.data() + std::size_t{rows_} * picture_.row_bytes(), picture_.height - rows_};
    }
    Status commit(std::uint32_t count) override {
        rows_ += count;
        return {};
    }

    MapRaster take() { return std::move(picture_); }

private:
    MapRaster picture_;
    std::uint32_t rows_ = 0;
};

// The winner among the images of an opened set; see stream_map_image.
// `tried_first`, when given, is set to whether the winner is the first
// candidate (the largest picture, the one the map's plan places).
Result<std::uint32_t> stream_winner(PdfImageSet& set, RowSink& sink, bool* tried_first = nullptr) {
    const auto& images = set.images();

    // The map is the candidate with the largest area, the first in object
    // order on a tie. Sizes are known before decoding (JPEG headers,
    // dictionaries), so trying images largest first and stopping at the
    // first whose data holds up gives the same picture while decoding, as a
    // rule, only the winner.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].passed_over.empty()) order.push_back(i);
    }
    std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return images[i].area(); });

    for (auto at = order.begin(); at != order.end(); ++at) {
        auto streamed = set.stream(*at, sink);
        if (!streamed) return fail(streamed.error());
        if (*streamed) continue;  // broke: neither the map nor a large picture
        if (tried_first) *tried_first = at == order.begin();
        // The ones not tried are no larger than the winner; each counts when
        // it decodes, as inspect judges it.
        const auto winner_area = images[*at].area();
        const auto large = std::ranges::count_if(std::next(at), order.end(), [&](std::size_t i) {
            return is_large_beside(images[i].area(), winner_area) && !set.check(i);
        });
        return static_cast<std::uint32_t>(1 + large);
    }
    return fail(no_map_text(set));
}

}  // namespace

Result<platform::ReadableFile> open_pdf_file(const std::string& path) {
    auto file = platform::ReadableFile::open(platform::path_from_utf8(path));
    if (!file) return fail(std::string(open_failure_prefix) + file.error());
    return file;
}

Result<std::uint32_t> stream_map_image(platform::ReadableFile& pdf, RowSink& sink, MemoryRoom room) {
    auto set = PdfImageSet::open(pdf, room);
    if (!set) return fail(set.error());
    return stream_winner(*set, sink);
}

Result<std::uint32_t> stream_pdf_map(const std::string& path, platform::ReadableFile& pdf, RowSink& sink,
                                     MemoryRoom room, const std::atomic<bool>* cancelled, GeoReading* georeference) {
    auto set = PdfImageSet::open(pdf, room);
    if (!set) return fail(set.error());
    MapPlan plan = plan_map(*set);
    auto read_georeference = [&] {
        if (georeference) *georeference = read_map_georeference(*set, plan);
    };
    switch (plan.source) {
        case MapSource::nothing: return fail(no_map_text(*set));
        case MapSource::extract: {
            bool largest = false;
            auto streamed = stream_winner(*set, sink, &largest);
            if (streamed) read_georeference();
            // The georeferencing places the largest picture; a smaller one
            // taken because the largest broke lies elsewhere on the page.
            if (streamed && !largest && georeference)
                *georeference = GeoReading{std::nullopt, "карта взята не из самой большой картинки PDF"};
            return streamed;
        }
        case MapSource::stitch: {
            auto stitched = stream_stitched_map(*set, plan, sink, room);
            if (!stitched) return fail(stitched.error());
            if (!*stitched) {
                read_georeference();
                return 1;
            }
            // A piece whose data breaks part-way: the page as a reader
            // draws it instead, at the pieces' own density.
            plan = render_instead(std::move(plan), "a piece's data broke: " + **stitched);
            break;
        }
        case MapSource::render: break;
    }
    read_georeference();
    if (auto rendered = render_pdf_page(path, PageRenderRequest{.page_index = plan.render_page, .dpi = plan.dpi}, sink,
                                        room, PageRenderLimits{.cancelled = cancelled});
        !rendered) {
        return fail(rendered.error());
    }
    return 1;
}

Result<std::uint32_t> stream_map_image(const std::string& path, RowSink& sink, MemoryRoom room) {
    auto set = PdfImageSet::open(path, room);
    if (!set) return fail(set.error());
    return stream_winner(*set, sink);
}

Result<MapRaster> extract_map_image(const std::string& path) {
    RasterSink sink;
    if (auto streamed = stream_map_image(path, sink); !streamed) return fail(streamed.error());
    return sink.take();
}

}  // namespace plexora
