/*
 * Draws the pieces of a map plan into one picture and hands it to a sink from top to bottom, white
 * wherever no piece lies. The pieces are grouped into horizontal bands: a band with a single piece
 * is streamed straight through, while one with several is gathered in memory a window at a time.
 * PieceRows receives each decode, clips it to the map's width and asks a callback where each row
 * goes. MapRows passes finished rows on to the sink, and it must be fed strictly in map order
 * because it cannot return to an earlier row.
 */
#include "pdf/stitched_map.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "pdf/pdf_images.hpp"

namespace plexora {

namespace {

// Every sample is one byte, so filling a row with this value gives white in both grey and colour
// maps.
constexpr std::uint8_t white = 255;

// Whole rows of the map, handed out one at a time from the sink's room and
// committed as each room fills.
class MapRows {
public:
    MapRows(RowSink& sink, std::size_t row_bytes) : sink_(sink), row_bytes_(row_bytes) {}

    // The row counts as filled once it is handed out, so the caller must write all of it before
    // calling again: the next call may commit it. With a room of 32 rows, the 33rd call commits
    // the 32 and asks for another room. The first call finds both counts at zero and so fetches
    // the first room.
    Result<std::uint8_t*> next() {
        if (filled_ == room_.count) {
            if (auto flushed = flush(); !flushed) return fail(flushed.error());
            room_ = sink_.room();
            if (room_.count == 0) return fail("the map's rows ended early");
        }
        return room_.rows + std::size_t{filled_++} * row_bytes_;
    }

    // The state is cleared before the commit, so a failed commit cannot be repeated with the same
    // rows. With nothing filled the sink is not called.
    Status flush() {
        const std::uint32_t count = filled_;
        room_ = {};
        filled_ = 0;
        if (count > 0) return sink_.commit(count);
        return {};
    }

    Status white_rows(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) {
            auto row = next();
            if (!row) return fail(row.error());
            std::memset(*row, white, row_bytes_);
        }
        return {};
    }

private:
    RowSink& sink_;
    std::size_t row_bytes_;
    RowSink::Room room_;
    std::uint32_t filled_ = 0;
};

// Takes one piece's rows and copies each into the map row that
// `destination` gives for it (null: the row falls outside the map).
class PieceRows final : public RowSink {
public:
    using Destination = std::function<Result<std::uint8_t*>(std::uint32_t row)>;

    // Rows from `stop_at` on are not wanted: the decode ends there.
    PieceRows(const PictureShape& planned, const PictureShape& map, std::uint32_t x, bool restartable,
              Destination destination, std::uint32_t stop_at)
        : planned_(planned), map_(map), x_(x), restartable_(restartable), destination_(std::move(destination)),
          stop_at_(stop_at) {}

    Status begin(const PictureShape& shape) override {
        if (shape != planned_) return own_failure("the piece's picture is not the size it declared");
        // A restart is harmless when the destination is worked out from the row number, as the
        // same rows are just written again. When each row takes the next one of the map, the rows
        // already sent would appear twice.
        if (rows_ > 0 && !restartable_) return own_failure("the piece's data began again after rows had gone on");
        rows_ = 0;
        buffer_.resize(std::size_t{batch} * shape.row_bytes());
        return {};
    }
    // Shrinks at the end and reaches zero once all rows are in: a piece of 70 rows gets rooms of
    // 32, 32, 6 and then 0.
    Room room() override { return Room{buffer_.data(), std::min(batch, planned_.height - std::min(rows_, planned_.height))}; }
    Status commit(std::uint32_t count) override {
        const std::size_t piece_row = planned_.row_bytes();
        // Clips at the map's right edge: a piece 500 wide at x 800 in a map 1000 wide keeps 200
        // columns. The test on `x_` keeps the unsigned subtraction from wrapping.
        const std::uint32_t columns = x_ < map_.width ? std::min(planned_.width, map_.width - x_) : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Asked even when no column is visible, because in a single-piece band this call is
            // what moves the map on by one white row.
            auto target = destination_(rows_ + i);
            if (!target) return fail(target.error());
            if (!*target || columns == 0) continue;
            const std::uint8_t* from = buffer_.data() + std::size_t{i} * piece_row;
            std::uint8_t* to = *target + std::size_t{x_} * samples_per_pixel(map_.form);
            if (planned_.form == map_.form) {
                std::memcpy(to, from, std::size_t{columns} * samples_per_pixel(map_.form));
            } else {
                // Grey pieces in a colour map.
                for (std::uint32_t column = 0; column < columns; ++column) to[3 * column] = to[3 * column + 1] = to[3 * column + 2] = from[column];
            }
        }
        rows_ += count;
        // Failing the commit is the way to end a decode early, and `stopped_` tells this apart
        // from a real error. A piece whose last row has arrived is left to finish normally, so its
        // own verdict still counts.
        if (rows_ >= stop_at_ && rows_ < planned_.height) {
            stopped_ = true;
            return fail("the rows wanted are in");
        }
        return {};
    }

    const std::optional<std::string>& failure() const { return failure_; }
    // The decode was ended on purpose after the rows wanted.
    bool stopped() const { return stopped_; }

private:
    static constexpr std::uint32_t batch = 32;
    // Keeps the reason so that the caller can report it as a fault of the piece's data and not as
    // an error of the sink.
    Status own_failure(std::string reason) {
        failure_ = reason;
        return fail(std::move(reason));
    }

    PictureShape planned_;
    PictureShape map_;
    std::uint32_t x_;
    bool restartable_;
    Destination destination_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t stop_at_;
    std::uint32_t rows_ = 0;
    bool stopped_ = false;
    std::optional<std::string> failure_;
};

// Covers map rows from `top` up to but not including `bottom`.
struct Band {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::vector<std::size_t> pieces;  // into plan.pieces, in the order drawn
};

// Returns bands that are in ascending order, not empty and do not overlap. Pieces covering rows
// 0–100, 50–150 and 150–200 give two bands, 0–150 with two pieces and 150–200 with one, since
// pieces that merely touch are kept apart. Pieces wholly below the map are dropped.
std::vector<Band> bands_of(const MapPlan& plan, const std::vector<PdfImage>& images) {
    std::vector<std::size_t> by_top(plan.pieces.size());
    for (std::size_t i = 0; i < by_top.size(); ++i) by_top[i] = i;
    std::ranges::stable_sort(by_top, {}, [&](std::size_t i) { return plan.pieces[i].y; });
    std::vector<Band> bands;
    for (std::size_t i : by_top) {
        const auto& piece = plan.pieces[i];
        const std::uint32_t top = std::min(piece.y, plan.shape.height);
        // The sum is taken in 64 bits so that a large offset cannot wrap; after the clip to the
        // map's height it fits 32 bits again.
        const std::uint32_t bottom = std::min<std::uint64_t>(std::uint64_t{piece.y} + *images[piece.image].height, plan.shape.height);
        if (bottom <= top) continue;
        if (bands.empty() || top >= bands.back().bottom) bands.push_back({top, bottom, {}});
        bands.back().bottom = std::max(bands.back().bottom, bottom);
        bands.back().pieces.push_back(i);
    }
    // Grouping went by top edge, so the drawing order is restored here; where pieces overlap, the
    // later one must cover the earlier.
    for (auto& band : bands) std::ranges::sort(band.pieces);
    return bands;
}

}  // namespace

// An empty optional means the whole map was delivered, a string says why a piece's data cannot
// give its picture, and an error comes from the sink or from lack of memory.
Result<std::optional<std::string>> stream_stitched_map(PdfImageSet& set, const MapPlan& plan, RowSink& sink,
                                                       MemoryRoom room) {
    const auto& images = set.images();
    if (auto begun = sink.begin(plan.shape); !begun) return fail(begun.error());
    MapRows rows(sink, plan.shape.row_bytes());
    std::uint32_t next_row = 0;
    for (const Band& band : bands_of(plan, images)) {
        if (auto gap = rows.white_rows(band.top - next_row); !gap) return fail(gap.error());
        const std::uint32_t height = band.bottom - band.top;
        auto stream_piece = [&](std::size_t index, bool restartable, PieceRows::Destination destination,
                                std::uint32_t stop_at) -> Result<std::optional<std::string>> {
            const StitchPiece& piece = plan.pieces[index];
            const PdfImage& image = images[piece.image];
            PieceRows piece_rows({*image.width, *image.height, *image.form}, plan.shape, piece.x, restartable,
                                 std::move(destination), stop_at);
            auto streamed = set.stream(piece.image, piece_rows);
            // A deliberate stop comes back from the set as a failure, so it is tested first and
            // turned into success.
            if (piece_rows.stopped()) return std::optional<std::string>();
            if (piece_rows.failure()) return std::optional<std::string>(*piece_rows.failure());
            return streamed;
        };
        if (band.pieces.size() == 1) {
            // One piece across the band: its rows go straight on, padded white.
            const std::uint32_t top = plan.pieces[band.pieces.front()].y;
            auto streamed = stream_piece(
                band.pieces.front(), false,
                [&](std::uint32_t row) -> Result<std::uint8_t*> {
                    // Rows below the map's bottom edge must not call `next`, which would ask the
                    // sink for more rows than the map has.
                    if (std::uint64_t{top} + row >= band.bottom) return nullptr;
                    auto target = rows.next();
                    if (target) std::memset(*target, white, plan.shape.row_bytes());
                    return target;
                },
                band.bottom - top);
            if (!streamed || *streamed) return streamed;
        } else {
            // Pieces side by side: their rows are gathered a window at a
            // time, each piece decoded from its top down to the window's end.
            const std::size_t row_bytes = plan.shape.row_bytes();
            // At least one row and at most the band: with 3,000,000 window bytes and rows of 3,000
            // bytes, a band of 2,500 rows goes in windows of 1000, 1000 and 500. A smaller window
            // saves memory but costs time, since pieces are decoded from their top again for each
            // window.
            const std::uint32_t window = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
                plan.window_bytes / std::max<std::size_t>(row_bytes, 1), 1, height));
            if (!room.allows(std::uint64_t{window} * row_bytes)) return fail(too_large_text(plan.shape.width, plan.shape.height));
            std::vector<std::uint8_t> gathered(std::size_t{window} * row_bytes);
            for (std::uint32_t first = band.top; first < band.bottom; first += window) {
                const std::uint32_t last = std::min(band.bottom, first + window);  // past the end
                // The buffer still holds the previous window, which would show through wherever no
                // piece covers it.
                std::memset(gathered.data(), white, gathered.size());
                for (std::size_t index : band.pieces) {
                    const std::uint32_t top = plan.pieces[index].y;
                    // The piece starts below this window; going on would also make `last - top`
                    // wrap or be zero.
                    if (top >= last) continue;
                    auto streamed = stream_piece(
                        index, true,
                        [&](std::uint32_t row) -> Result<std::uint8_t*> {
                            const std::uint64_t at = std::uint64_t{top} + row;
                            // Rows above the window were delivered with an earlier one, and rows
                            // past its end arrive because a decode stops only between batches.
                            if (at < first || at >= last) return nullptr;
                            return gathered.data() + (at - first) * row_bytes;
                        },
                        last - top);
                    if (!streamed || *streamed) return streamed;
                }
                for (std::uint32_t row = 0; row < last - first; ++row) {
                    auto target = rows.next();
                    if (!target) return fail(target.error());
                    std::memcpy(*target, gathered.data() + std::size_t{row} * row_bytes, row_bytes);
                }
            }
        }
        next_row = band.bottom;
    }
    // Fills what lies below the last band, or the whole map if there were no bands.
    if (auto rest = rows.white_rows(plan.shape.height - next_row); !rest) return fail(rest.error());
    // The last room is usually only partly filled, and without this its rows would not reach the
    // sink.
    if (auto flushed = rows.flush(); !flushed) return fail(flushed.error());
    return std::optional<std::string>();
}

}  // namespace plexora
