#include "tiler/pyramid_builder.hpp"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tiler/jpeg_encoder.hpp"
#include "tiler/map_files.hpp"
#include "tiler/parallel.hpp"
#include "tiler/picture_ops.hpp"
#include "tiler/thumbnail.hpp"

namespace plexora {

namespace {

// Rows of one level waiting to be cut into a row of tiles.
struct Band {
    std::vector<std::uint8_t> rows;  // tile_size rows of the level
    std::uint32_t top = 0;           // the level's row at the start of the band
    std::uint32_t count = 0;         // rows filled
};

// Counts written tiles from any thread; sends progress after every
// PROGRESS_EVERY-th and after the last, in order, under its lock.
class TileCounter {
public:
    TileCounter(const ProgressContext& progress, std::uint32_t total) : progress_(progress), total_(total) {}

    void written() {
        std::lock_guard lock(mutex_);
        ++done_;
        if (done_ % PROGRESS_EVERY == 0 || done_ == total_) send_progress(progress_, done_, total_);
    }

private:
    const ProgressContext& progress_;
    std::uint32_t total_;
    std::uint32_t done_ = 0;
    std::mutex mutex_;
};

}  // namespace

struct PyramidBuilder::State {
    struct Level {
        PyramidLevel plan;
        std::filesystem::path folder;
        // Every level but the full one: made from the level above, into two
        // bands, one filling while the other's tiles are encoded.
        std::optional<RowResampler> from_above;
        Band bands[2];
        int filling = 0;
        bool fresh = true;            // the filling band takes its first row next
        std::uint32_t next_top = 0;   // where that band starts
    };

    // A band of a lower level that is complete and waits for its tiles,
    // which the next round encodes beside the full level's tiles.
    struct FilledBand {
        std::size_t level;
        int buffer;
    };

    std::filesystem::path map_folder;
    std::uint32_t tile_size;
    ProgressContext progress;
    PyramidBuilder::Options options;

    PictureShape shape;
    PyramidInfo info;
    std::vector<Level> levels;  // from the full level down to 1 × 1
    std::optional<TileCounter> counter;
    std::vector<JpegEncoder> encoders;     // one per worker of run_in_parallel
    std::vector<std::string> tile_bytes;   // each worker's tile file, kept from tile to tile
    std::optional<RowResampler> thumb_resampler;
    MapRaster thumbnail;
    std::uint32_t rows_in = 0;  // full-level rows committed

    // The full level's bands: the decoder fills one while the worker cuts
    // the other.
    Band full_bands[2];
    int filling = 0;

    // Between the decoding thread and the worker.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> handed_over;  // a full band waiting for the worker
    bool busy = false;               // the worker has a band
    bool stopping = false;
    std::optional<std::string> failure;
    std::thread worker;

    State(std::filesystem::path folder, std::uint32_t size, ProgressContext context, PyramidBuilder::Options chosen)
        : map_folder(std::move(folder)), tile_size(size), progress(std::move(context)), options(chosen) {}

    void fail_with(std::string text) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(text);
    }
    std::optional<std::string> current_failure() {
        std::lock_guard lock(mutex);
        return failure;
    }

    std::size_t row_bytes(const PyramidLevel& level) const {
        return std::size_t{level.width} * samples_per_pixel(shape.form);
    }

    // Cuts one band of a level into tiles x in [first, end).
    void write_tiles(const Level& level, const Band& band, std::uint32_t first, std::uint32_t end,
                     JpegEncoder& encoder, std::string& bytes) {
        const PictureView rows{band.rows.data(), level.plan.width, band.count, row_bytes(level.plan), shape.form};
        const std::uint32_t y = band.top / tile_size;
        for (std::uint32_t x = first; x < end; ++x) {
            const std::uint32_t left = x * tile_size;
            const auto tile = cut_view(rows, left, 0, std::min(level.plan.width - left, tile_size), band.count);
            if (auto encoded = encoder.encode(tile, bytes); !encoded) throw std::runtime_error(encoded.error());
            const auto file = level.folder / (std::to_string(x) + "_" + std::to_string(y) + ".jpg");
            if (auto written = write_map_file(file, bytes); !written) throw std::runtime_error(written.error());
            counter->written();
        }
    }

    // One row of level k (k ≥ 1) joins its band and goes on to the level
    // below. A complete band waits for the next round to be cut (a level
    // band takes at least two rounds to fill, so its other buffer is free).
    void take_level_row(std::size_t k, const std::uint8_t* row) {
        Level& level = levels[k];
        Band& band = level.bands[level.filling];
        if (level.fresh) {
            band.top = level.next_top;
            band.count = 0;
            level.fresh = false;
        }
        const std::size_t length = row_bytes(level.plan);
        std::memcpy(band.rows.data() + std::size_t{band.count} * length, row, length);
        ++band.count;
        if (k + 1 < levels.size()) {
            levels[k + 1].from_above->push(row, [&](std::uint32_t, const std::uint8_t* below) {
                take_level_row(k + 1, below);
            });
        }
        if (band.count == tile_size || band.top + band.count == level.plan.height) {
            // The other buffer starts afresh with its first row, not now: at
            // the picture's end it may still hold a band waiting for its tiles.
            filled.push_back(FilledBand{k, level.filling});
            level.next_top = band.top + band.count;
            level.filling = 1 - level.filling;
            level.fresh = true;
        }
    }
    std::vector<FilledBand> filled;  // written by the chain task only

    // The tiles of lower-level bands completed in the last round, one task
    // each, after `first_task`.
    struct LowerTile {
        FilledBand band;
        std::uint32_t x;
    };
    std::vector<LowerTile> take_filled_tiles() {
        std::vector<LowerTile> tiles;
        for (const auto& band : filled)
            for (std::uint32_t x = 0; x < levels[band.level].plan.columns; ++x) tiles.push_back({band, x});
        filled.clear();
        return tiles;
    }
    void write_lower_tile(const LowerTile& tile, JpegEncoder& encoder, std::string& bytes) {
        const Level& level = levels[tile.band.level];
        write_tiles(level, level.bands[tile.band.buffer], tile.x, tile.x + 1, encoder, bytes);
    }

    void take_thumbnail_row(const std::uint8_t* row) {
        if (!thumb_resampler) {
            const std::size_t length = thumbnail.row_bytes();
            std::memcpy(thumbnail.samples.data() + std::size_t{rows_in_thumbnail++} * length, row, length);
            return;
        }
        thumb_resampler->push(row, [&](std::uint32_t y, const std::uint8_t* made) {
            std::memcpy(thumbnail.samples.data() + y * thumbnail.row_bytes(), made, thumbnail.row_bytes());
        });
    }
    std::uint32_t rows_in_thumbnail = 0;

    // The worker's part for one band of the full level: its tiles on every
    // core, beside the level chain and the thumbnail, which must each take
    // the rows in order and so run as one task each.
    void process(Band& band) {
        const Level& full = levels.front();
        const std::size_t length = row_bytes(full.plan);
        const bool has_chain = levels.size() > 1;
        constexpr std::size_t chain_task = 0, thumbnail_task = 1, first_tile_task = 2;
        const auto lower = take_filled_tiles();
        const std::size_t first_lower_task = first_tile_task + full.plan.columns;
        run_in_parallel(first_lower_task + lower.size(), [&](std::size_t task, unsigned worker) {
            if (task == chain_task) {
                if (!has_chain) return;
                for (std::uint32_t r = 0; r < band.count; ++r) {
                    levels[1].from_above->push(band.rows.data() + r * length, [&](std::uint32_t, const std::uint8_t* row) {
                        take_level_row(1, row);
                    });
                }
            } else if (task == thumbnail_task) {
                if (!options.thumbnail) return;
                for (std::uint32_t r = 0; r < band.count; ++r) take_thumbnail_row(band.rows.data() + r * length);
            } else if (task < first_lower_task) {
                const auto x = static_cast<std::uint32_t>(task - first_tile_task);
                write_tiles(full, band, x, x + 1, encoders[worker], tile_bytes[worker]);
            } else {
                write_lower_tile(lower[task - first_lower_task], encoders[worker], tile_bytes[worker]);
            }
        });
    }

    void work_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || handed_over; });
            if (!handed_over) return;
            const int index = *handed_over;
            handed_over.reset();
            lock.unlock();
            std::optional<std::string> failed;
            try {
                if (!current_failure()) process(full_bands[index]);
            } catch (const std::bad_alloc&) {
                failed = "Недостаточно памяти для тайла";
            } catch (const std::exception& error) {
                failed = error.what();
            }
            lock.lock();
            if (failed && !failure) failure = std::move(failed);
            busy = false;
            changed.notify_all();
        }
    }

    // Gives the filled band to the worker once it is free.
    void hand_over() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
        handed_over = filling;
        busy = true;
        changed.notify_all();
        lock.unlock();
        const Band& given = full_bands[filling];
        filling = 1 - filling;
        full_bands[filling].top = given.top + given.count;
        full_bands[filling].count = 0;
    }

    void wait_idle() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !busy; });
    }

    void start_worker() {
        if (!worker.joinable()) worker = std::thread([this] { work_loop(); });
    }

    void stop_worker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }
};

PyramidBuilder::PyramidBuilder(std::filesystem::path map_folder, std::uint32_t tile_size, ProgressContext progress,
                               Options options)
    : state_(std::make_unique<State>(std::move(map_folder), tile_size, std::move(progress), options)) {}

PyramidBuilder::~PyramidBuilder() {
    state_->wait_idle();
    state_->stop_worker();
}

Status PyramidBuilder::begin(const PictureShape& shape) {
    State& s = *state_;
    if (!s.levels.empty()) discard();
    if (s.tile_size == 0) return fail("Размер тайла должен быть не меньше 1");
    // Both needs follow from the size alone: a picture that cannot be built
    // is refused before anything is allocated or written.
    if (!s.options.memory.allows(pyramid_memory_bytes(shape, s.tile_size, s.options.thumbnail))) {
        return fail(too_large_text(shape.width, shape.height));
    }
    if (s.options.free_space) {
        const auto free = s.options.free_space(s.map_folder);
        const std::uint64_t needed = estimated_tile_bytes(shape.width, shape.height, s.tile_size);
        if (free && needed > *free) return fail(no_disk_room_text(needed, *free));
    }
    s.shape = shape;
    s.info = plan_tile_pyramid(shape.width, shape.height, s.tile_size);
    s.rows_in = 0;
    s.rows_in_thumbnail = 0;
    s.filled.clear();
    s.failure.reset();
    s.counter.emplace(s.progress, s.info.tile_count);
    try {
        const auto plans = plan_pyramid_levels(shape.width, shape.height, s.tile_size);
        const auto tiles = s.map_folder / "tiles";
        if (auto created = create_map_subfolder(tiles); !created) return created;
        for (std::size_t k = 0; k < plans.size(); ++k) {
            State::Level level{plans[k], tiles / std::to_string(plans[k].level), std::nullopt, {}, 0, true, 0};
            if (auto created = create_map_subfolder(level.folder); !created) return created;
            if (k > 0) {
                const auto& above = plans[k - 1];
                level.from_above.emplace(above.width, above.height, shape.form, plans[k].width, plans[k].height);
                const std::uint32_t band_rows = std::min(s.tile_size, plans[k].height);
                for (auto& band : level.bands) band.rows.resize(std::size_t{band_rows} * s.row_bytes(plans[k]));
            }
            s.levels.push_back(std::move(level));
        }
        for (auto& band : s.full_bands) {
            band.rows.resize(std::size_t{std::min(s.tile_size, shape.height)} * shape.row_bytes());
            band.top = band.count = 0;
        }
        s.filling = 0;
        if (s.encoders.size() != parallel_worker_count()) s.encoders = std::vector<JpegEncoder>(parallel_worker_count());
        s.tile_bytes.resize(parallel_worker_count());
        s.thumb_resampler.reset();
        if (s.options.thumbnail) {
            // Held whole until the stream ends: at most 480 × 65500 pixels.
            const auto thumb = thumbnail_size(shape.width, shape.height);
            if (auto fits = check_jpeg_size(thumb.width, thumb.height); !fits) return fits;
            if (thumb.width != shape.width || thumb.height != shape.height) {
                s.thumb_resampler.emplace(shape.width, shape.height, shape.form, thumb.width, thumb.height);
            }
            auto thumbnail = MapRaster::allocate(thumb.width, thumb.height, shape.form);
            if (!thumbnail) return fail(thumbnail.error());
            s.thumbnail = std::move(*thumbnail);
        }
    } catch (const std::bad_alloc&) {
        return fail("Недостаточно памяти для тайла");
    }
    s.start_worker();
    return {};
}

RowSink::Room PyramidBuilder::room() {
    State& s = *state_;
    Band& band = s.full_bands[s.filling];
    const std::uint32_t band_rows = std::min(s.tile_size, s.shape.height - band.top);
    return Room{band.rows.data() + std::size_t{band.count} * s.shape.row_bytes(), band_rows - band.count};
}

Status PyramidBuilder::commit(std::uint32_t count) {
    State& s = *state_;
    Band& band = s.full_bands[s.filling];
    band.count += count;
    s.rows_in += count;
    const bool band_full = band.count == std::min(s.tile_size, s.shape.height - band.top);
    if (!band_full) return {};
    if (s.options.cancelled && s.options.cancelled->load()) return fail(std::string(build_cancelled_text));
    if (auto failed = s.current_failure()) return fail(std::move(*failed));
    s.hand_over();
    return {};
}

Result<PyramidInfo> PyramidBuilder::finish() {
    State& s = *state_;
    s.wait_idle();
    if (auto failed = s.current_failure()) return fail(std::move(*failed));
    if (s.rows_in != s.shape.height) return fail("internal error: the picture ended early");
    // The lower levels' last bands, completed in the last round.
    try {
        const auto lower = s.take_filled_tiles();
        run_in_parallel(lower.size(), [&](std::size_t task, unsigned worker) {
            s.write_lower_tile(lower[task], s.encoders[worker], s.tile_bytes[worker]);
        });
    } catch (const std::bad_alloc&) {
        return fail("Недостаточно памяти для тайла");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    if (s.options.thumbnail) {
        auto encoded = encode_jpeg(s.thumbnail);
        if (!encoded) return fail(encoded.error());
        if (auto written = write_map_file(s.map_folder / "thumb.jpg", *encoded); !written) return fail(written.error());
    }
    send_progress(s.progress, s.info.tile_count, s.info.tile_count);
    return s.info;
}

void PyramidBuilder::discard() {
    State& s = *state_;
    s.wait_idle();
    std::error_code error;
    std::filesystem::remove_all(s.map_folder / "tiles", error);
    std::filesystem::remove(s.map_folder / "thumb.jpg", error);
    s.levels.clear();
    s.thumbnail = MapRaster{};
    s.thumb_resampler.reset();
}

}  // namespace plexora
