/*
 * Turns one page of a PDF into rows of pixels by starting this executable again as a helper
 * process and reading what it sends back. A render takes two helper runs: the first answers only
 * with the page's pixel size, from which the memory cap and the rows per band are worked out, and
 * the second draws the bands, whose bytes are read straight into the sink's own buffer. Both runs
 * must finish with the helper's output closed and a successful exit, or the call fails even though
 * all the bytes came. The page index, memory cap and time limit travel through the reading
 * functions so that a failure can be worded with them.
 */
#include "pdf/page_render.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pdf/page_drawing.hpp"
#include "platform/child_process.hpp"

namespace plexora {

namespace {

using Clock = std::chrono::steady_clock;

// Reading a page's size is quick; this only ends a helper that hangs on it.
constexpr std::chrono::seconds shape_time_limit{60};
// The smallest cap the default tries before it gives up on the machine.
constexpr std::uint64_t smallest_default_memory = std::uint64_t{96} << 20;
// The backstop the helper starts under, beyond its own cap: room for what
// the executable's libraries reserve as they load (see ChildLimits).
constexpr std::uint64_t load_allowance = std::uint64_t{1} << 30;

// Widened to 64 bits before adding one, so the largest index does not wrap round to page 0.
std::string page_number(std::uint32_t page_index) { return std::to_string(std::uint64_t{page_index} + 1); }

// Rounds up, so a cap of one byte over 320 MiB reads as 321 and a tiny one never as 0.
std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

std::string dpi_text(double dpi) {
    const double rounded = std::round(dpi * 100) / 100;
    // to_string writes six decimals, so the point stops the loop before it can eat zeros of the
    // whole number: 150 goes "150.000000", "150.", "150", and 72.126 ends as "72.13".
    std::string text = std::to_string(rounded);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
}

std::string drawing_failure_text(const platform::ChildExit& end, std::uint32_t page_index, std::uint64_t memory) {
    const std::string page = page_number(page_index);
    // The code is a DrawingEnd only when the helper exited by itself; after a crash it is shown as
    // a bare number.
    if (!end.exited) {
        return "Отрисовка страницы " + page + " PDF прервалась: программа отрисовки аварийно завершилась (код " +
               std::to_string(end.code) +
               "). Возможно, страница повреждена или ей не хватило памяти (предел " + mebibytes(memory) + " МиБ)";
    }
    switch (static_cast<DrawingEnd>(end.code)) {
    case DrawingEnd::unreadable: return "Не удалось открыть PDF: программа отрисовки не смогла прочитать файл";
    case DrawingEnd::locked: return "Не удалось открыть PDF: файл защищён паролем";
    case DrawingEnd::no_page: return "В PDF нет страницы " + page;
    case DrawingEnd::shape_differs: return "PDF изменился во время отрисовки страницы " + page;
    case DrawingEnd::draw_failed: return "Не удалось отрисовать страницу " + page + " PDF";
    case DrawingEnd::unlimited:
        return "Отрисовка страницы " + page + " PDF не начата: не удалось ограничить её память";
    case DrawingEnd::out_of_memory:
        return "Для отрисовки страницы " + page + " PDF не хватило памяти (предел " + mebibytes(memory) + " МиБ)";
    // Also reached by DrawingEnd::done, when a helper exits successfully before it has sent all
    // the rows asked for.
    default:
        return "Отрисовка страницы " + page + " PDF прервалась: программа отрисовки завершилась с кодом " +
               std::to_string(end.code);
    }
}

std::string timeout_text(std::uint32_t page_index, std::chrono::seconds limit) {
    return "Отрисовка страницы " + page_number(page_index) + " PDF остановлена: часть страницы рисовалась дольше " +
           std::to_string(limit.count()) + " с";
}

// Turns away NaN, infinities, zero and negative values before any helper is started.
Status check_request(const PageRenderRequest& request) {
    if (std::isfinite(request.dpi) && request.dpi > 0) return {};
    return fail("Недопустимое разрешение для отрисовки страницы PDF: " + std::to_string(request.dpi));
}

// Takes the order by value, since the cap is written into it. The cap goes out twice: in the
// order's arguments, for the helper to keep to, and as the process limit with load_allowance on
// top. A cap of 320 MiB thus starts the process under 1344 MiB.
Result<platform::ChildProcess> start_helper(PageDrawingOrder order, std::uint64_t memory) {
    order.memory_bytes = memory;
    auto program = platform::own_executable();
    if (!program) return fail("Не удалось запустить отрисовку страницы PDF: " + program.error());
    std::vector<std::string> arguments{std::string(render_page_switch)};
    for (auto& argument : drawing_arguments(order)) arguments.push_back(std::move(argument));
    auto child = platform::ChildProcess::start(*program, arguments, {.memory_bytes = memory + load_allowance});
    if (!child) return fail("Не удалось запустить отрисовку страницы PDF: " + child.error());
    return child;
}

// How often a wait for the helper looks at the cancel flag.
constexpr std::chrono::milliseconds cancel_poll{100};

// Reads exactly buffer.size() bytes. A helper that ends first is worded by
// its end; one that sends nothing until `deadline` is ended.
Status read_exactly(platform::ChildProcess& child, std::span<std::uint8_t> buffer, Clock::time_point deadline,
                    std::uint32_t page_index, std::uint64_t memory, std::chrono::seconds limit,
                    const std::atomic<bool>* cancelled = nullptr) {
    // A read may bring only part of what is wanted, so the loop goes on from `have`. The deadline
    // is a fixed moment that arriving bytes do not push back.
    for (std::size_t have = 0; have < buffer.size();) {
        if (cancelled && cancelled->load()) return fail(std::string(render_cancelled_text));
        // With a cancel flag the wait is cut into slices, so the flag is seen about every 100 ms;
        // without one it is a single wait up to the deadline.
        const auto wait_until = cancelled ? std::min(deadline, Clock::now() + cancel_poll) : deadline;
        auto got = child.read(buffer.subspan(have), wait_until);
        if (!got) return fail("Не удалось прочитать отрисованную страницу PDF: " + got.error());
        // Only a slice ran out, not the time limit. With 250 ms left, the waits end at 100, 200
        // and 250 ms, and just the last has wait_until equal to the deadline and counts as a
        // timeout.
        if (got->timed_out && wait_until < deadline) continue;
        if (got->timed_out) return fail(timeout_text(page_index, limit));
        if (got->ended) return fail(drawing_failure_text(child.wait(), page_index, memory));
        have += got->bytes;
    }
    return {};
}

// After everything asked for: the helper's output must end, and so must the
// helper, by its own successful exit.
Status expect_clean_end(platform::ChildProcess& child, Clock::time_point deadline, std::uint32_t page_index,
                        std::uint64_t memory, std::chrono::seconds limit) {
    // One byte here is already too many, so the buffer's size does not matter.
    std::uint8_t extra[64];
    auto got = child.read(extra, deadline);
    if (!got) return fail("Не удалось прочитать отрисованную страницу PDF: " + got.error());
    if (got->timed_out) return fail(timeout_text(page_index, limit));
    if (!got->ended) return fail("Программа отрисовки PDF прислала больше данных, чем у страницы " +
                                 page_number(page_index) + " есть строк");
    // A closed output alone does not prove success, as a helper can still fail after its last row;
    // its exit code decides.
    const auto end = child.wait();
    if (end.exited && end.code == static_cast<int>(DrawingEnd::done)) return {};
    return fail(drawing_failure_text(end, page_index, memory));
}

// Lowest byte first: 0, 4, 0, 0 gives 1024. Each byte is widened before its shift, so a top byte
// of 128 or more does not land in the sign bit of an int.
std::uint32_t read_u32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

Status check_shape(const PictureShape& shape, const PageRenderRequest& request) {
    const std::string page = page_number(request.page_index);
    if (shape.width == 0 || shape.height == 0) {
        return fail("Страница " + page + " PDF пуста: её размер " + std::to_string(shape.width) + " × " +
                    std::to_string(shape.height) + " пикселей, рисовать нечего");
    }
    if (shape.width > largest_rendered_side || shape.height > largest_rendered_side) {
        // UINT32_MAX stands for a side too long to count in 32 bits, so it is worded as "more than
        // 4 billion" instead of being printed as a size.
        const auto side = [](std::uint32_t pixels) {
            return pixels == UINT32_MAX ? std::string("более 4 млрд") : std::to_string(pixels);
        };
        return fail("Страница " + page + " PDF при " + dpi_text(request.dpi) +
                    " точках на дюйм слишком велика для отрисовки: " + side(shape.width) + " × " + side(shape.height) +
                    " пикселей (не больше " + std::to_string(largest_rendered_side) + " по стороне)");
    }
    return {};
}

// The helper's cap: the caller's, else the default when the machine has it,
// else the most the machine has down to a floor.
Result<std::uint64_t> helper_memory(const PictureShape& shape, const MemoryRoom& room, const PageRenderLimits& limits) {
    // A cap set by the caller is taken as it is, without asking `room`; render_pdf_page still
    // checks the bands against it.
    if (limits.memory_bytes) return limits.memory_bytes;
    // Halving from 320 MiB tries 320 and then 160; the next step, 80, is below the 96 MiB floor
    // and ends the search.
    for (std::uint64_t memory = default_render_memory; memory >= smallest_default_memory; memory /= 2)
        if (room.allows(memory)) return memory;
    return fail(too_large_text(shape.width, shape.height));
}

}  // namespace

// Counted in 64 bits. A row 1001 pixels wide has 3003 bytes, padded to 3004 and held twice, so it
// costs 6008.
std::uint64_t render_band_bytes(std::uint32_t width, std::uint32_t rows) {
    // poppler holds each band twice: its drawing surface (rows padded to four
    // bytes) and the picture it hands out.
    return std::uint64_t{rows} * 2 * ((std::uint64_t{width} * 3 + 3) / 4 * 4);
}

std::uint32_t render_band_rows(std::uint32_t width, std::uint64_t memory_bytes) {
    // Keeps the subtraction below from wrapping and the division from meeting a zero row size.
    if (memory_bytes <= render_fixed_memory || width == 0) return 0;
    // The cost grows evenly with the rows, so dividing by that of one row is enough. With a cap of
    // 320 MiB, 256 MiB are left for bands: a row 1048576 pixels wide costs 6 MiB, which gives 42
    // rows, while one of 10000 pixels would give 4473 and is cut to render_band_rows_max.
    const std::uint64_t rows = (memory_bytes - render_fixed_memory) / render_band_bytes(width, 1);
    if (rows < render_band_rows_min) return 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, render_band_rows_max));
}

Result<PictureShape> rendered_page_shape(const std::string& pdf_path, const PageRenderRequest& request) {
    if (auto checked = check_request(request); !checked) return fail(checked.error());
    const PageDrawingOrder order{.pdf_path = pdf_path, .page_index = request.page_index, .dpi = request.dpi};
    auto child = start_helper(order, default_render_memory);
    if (!child) return fail(child.error());
    // One deadline covers both the answer and the helper's exit.
    const auto deadline = Clock::now() + shape_time_limit;
    std::uint8_t answer[shape_answer_bytes];
    if (auto read = read_exactly(*child, answer, deadline, request.page_index, default_render_memory, shape_time_limit);
        !read)
        return fail(read.error());
    if (auto ended = expect_clean_end(*child, deadline, request.page_index, default_render_memory, shape_time_limit);
        !ended)
        return fail(ended.error());
    // The width comes first and the height four bytes later.
    const PictureShape shape{read_u32(answer), read_u32(answer + 4), PixelForm::rgb};
    if (auto checked = check_shape(shape, request); !checked) return fail(checked.error());
    return shape;
}

Status render_pdf_page(const std::string& pdf_path, const PageRenderRequest& request, RowSink& sink, MemoryRoom room,
                       PageRenderLimits limits) {
    auto shape = rendered_page_shape(pdf_path, request);
    if (!shape) return fail(shape.error());
    auto memory = helper_memory(*shape, room, limits);
    if (!memory) return fail(memory.error());
    const std::uint32_t band_rows = render_band_rows(shape->width, *memory);
    if (band_rows == 0) {
        return fail("Страница " + page_number(request.page_index) + " PDF шириной " + std::to_string(shape->width) +
                    " пикселей не помещается в память отрисовки (предел " + mebibytes(*memory) + " МиБ)");
    }
    // The helper's bands are made in this machine's memory too.
    if (!room.allows(render_band_bytes(shape->width, band_rows)))
        return fail(too_large_text(shape->width, shape->height));

    // The size and memory checks come before this, so a page refused by them never reaches the
    // sink. A failure from here on can leave it begun with rows missing.
    if (auto begun = sink.begin(*shape); !begun) return begun;
    // The shape from the first run goes along, so that a file changed between the two runs can be
    // reported as DrawingEnd::shape_differs.
    const PageDrawingOrder order{.pdf_path = pdf_path,
                                 .page_index = request.page_index,
                                 .dpi = request.dpi,
                                 .band_rows = band_rows,
                                 .shape = *shape};
    auto child = start_helper(order, *memory);
    if (!child) return fail(child.error());

    // Each band must arrive within the limit; time spent in the sink is ours,
    // not the helper's, and does not count.
    const std::size_t row_bytes = shape->row_bytes();
    auto deadline = Clock::now() + limits.per_band;
    for (std::uint32_t done = 0; done < shape->height;) {
        // The end of the band that row `done` lies in. For 2500 rows in bands of 1024 the ends are
        // 1024, 2048 and 2500; at row 1500 it is still 2048.
        const std::uint32_t band_end = std::min(shape->height, (done / band_rows + 1) * band_rows);
        auto room_for_rows = sink.room();
        if (!room_for_rows.rows || room_for_rows.count == 0)
            return fail("Не удалось отрисовать страницу PDF: нет места для строк");
        // The sink may offer less than a band, which then takes several passes. A read never
        // crosses the band's end, because the deadline belongs to one band.
        const std::uint32_t rows = std::min(room_for_rows.count, band_end - done);
        if (auto read = read_exactly(*child, {room_for_rows.rows, rows * row_bytes}, deadline, request.page_index,
                                     *memory, limits.per_band, limits.cancelled);
            !read)
            return read;
        const auto committing = Clock::now();
        // A failing sink (a cancelled build) ends the helper as this returns.
        if (auto committed = sink.commit(rows); !committed) return committed;
        done += rows;
        // A finished band gives the next one the full limit from now. Within a band the deadline
        // only moves by the time the commit took: 10 seconds spent there put it 10 seconds later.
        deadline = done == band_end ? Clock::now() + limits.per_band : deadline + (Clock::now() - committing);
    }
    return expect_clean_end(*child, Clock::now() + limits.per_band, request.page_index, *memory, limits.per_band);
}

}  // namespace plexora
