#include "tiler/pyramid.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <mutex>

#include "platform/platform.hpp"
#include "tiler/jpeg_encoder.hpp"
#include "tiler/map_files.hpp"
#include "tiler/parallel.hpp"
#include "tiler/picture_ops.hpp"

namespace plexora {

void send_progress(const ProgressContext& progress, std::uint32_t done, std::uint32_t total) {
    Json payload = Json::object();
    payload["id"] = progress.map_id;
    payload["done"] = done;
    payload["total"] = total;
    (void)progress.app.emit("convert-progress", payload);
}

namespace {

std::uint32_t tiles_across(std::uint32_t pixels, std::uint32_t tile_size) {
    return static_cast<std::uint32_t>((std::uint64_t{pixels} + tile_size - 1) / tile_size);
}

}  // namespace

std::vector<PyramidLevel> plan_pyramid_levels(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    const std::uint32_t longest = std::max(width, height);
    const std::uint32_t max_level = longest <= 1 ? 0 : static_cast<std::uint32_t>(std::bit_width(longest - 1));
    std::vector<PyramidLevel> levels;
    levels.reserve(max_level + 1);
    for (std::uint32_t level = max_level + 1; level-- > 0;) {
        levels.push_back({level, width, height, tiles_across(width, tile_size), tiles_across(height, tile_size)});
        width = static_cast<std::uint32_t>((std::uint64_t{width} + 1) / 2);
        height = static_cast<std::uint32_t>((std::uint64_t{height} + 1) / 2);
    }
    return levels;
}

PyramidInfo plan_tile_pyramid(std::uint32_t width, std::uint32_t height, std::uint32_t tile_size) {
    const auto levels = plan_pyramid_levels(width, height, tile_size);
    std::uint32_t tile_count = 0;  // wraps like the unsigned 32-bit field it fills
    for (const auto& level : levels) tile_count += level.columns * level.rows;
    return {width, height, tile_size, levels.front().level, tile_count};
}

namespace {

// Counts written tiles and sends progress after every PROGRESS_EVERY-th and
// after the last. Only the building thread sends, in order.
class ProgressReporter {
public:
    ProgressReporter(const ProgressContext& context, std::uint32_t total) : context_(context), total_(total) {}

    void report_up_to(std::uint32_t done) {
        for (; reported_ < done;) {
            ++reported_;
            if (reported_ % PROGRESS_EVERY == 0 || reported_ == total_) send_progress(context_, reported_, total_);
        }
    }

private:
    const ProgressContext& context_;
    std::uint32_t total_;
    std::uint32_t reported_ = 0;
};

// Makes the tile files of a pyramid level by level. Tiles are encoded on
// every core, but their files are written strictly in tile order, so that
// after a failure no later tile exists, exactly as if they were made one by
// one. An encoded tile whose turn has not come waits in a slot; whichever
// thread brings the next tile in order writes it and every waiting one after
// it, so no core idles for another's tile. Encoders and slots keep their
// buffers for the whole build.
class TileWriter {
public:
    explicit TileWriter(ProgressReporter& reporter)
        : reporter_(reporter), encoders_(parallel_worker_count()), slots_(4 * encoders_.size()) {}

    Status write_level(const PictureView& picture, const PyramidLevel& level, std::uint32_t tile_size,
                       const std::filesystem::path& folder) {
        next_to_write_ = 0;
        run_in_parallel(std::size_t{level.columns} * level.rows, [&](std::size_t index, unsigned worker) {
            const auto x = static_cast<std::uint32_t>(index % level.columns);
            const auto y = static_cast<std::uint32_t>(index / level.columns);
            make_tile(index, worker,
                      cut_view(picture, x * tile_size, y * tile_size, std::min(level.width - x * tile_size, tile_size),
                               std::min(level.height - y * tile_size, tile_size)),
                      folder, x, y);
            if (worker == 0) reporter_.report_up_to(done_.load());
        });
        reporter_.report_up_to(done_.load());
        if (failed_) return fail(failure_);
        return {};
    }

private:
    struct Slot {
        std::filesystem::path file;
        std::string bytes;
        Status encoded;
        bool ready = false;  // encoded and waiting for its turn
    };

    void make_tile(std::size_t index, unsigned worker, const PictureView& tile, const std::filesystem::path& folder,
                   std::uint32_t x, std::uint32_t y) noexcept {
        std::unique_lock lock(mutex_);
        // Only the next slots_.size() tiles in order may hold a slot. Every
        // tile not yet written lies at or after next_to_write_, so the tiles
        // let through differ modulo the slot count and each owns the slot of
        // that number; the next tile to be written is always let through,
        // however the cores were scheduled.
        changed_.wait(lock, [&] { return index < next_to_write_ + slots_.size() || failed_; });
        if (failed_) return;
        lock.unlock();

        Slot& slot = slots_[index % slots_.size()];
        try {
            slot.file = folder / (std::to_string(x) + "_" + std::to_string(y) + ".jpg");
            slot.encoded = encoders_[worker].encode(tile, slot.bytes);
        } catch (const std::bad_alloc&) {
            slot.encoded = fail("Недостаточно памяти для тайла");
        }

        lock.lock();
        slot.ready = true;
        for (Slot* next = &slots_[next_to_write_ % slots_.size()]; next->ready && !failed_;
             next = &slots_[next_to_write_ % slots_.size()]) {
            if (next->encoded) next->encoded = write_map_file(next->file, next->bytes);
            if (next->encoded) {
                ++done_;
            } else {
                failure_ = next->encoded.error();
                failed_ = true;
            }
            next->ready = false;
            ++next_to_write_;
        }
        lock.unlock();
        changed_.notify_all();
    }

    ProgressReporter& reporter_;
    std::vector<JpegEncoder> encoders_;  // one per worker
    std::vector<Slot> slots_;  // a tile's slot: its index modulo the count
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_to_write_ = 0;
    std::atomic<std::uint32_t> done_{0};  // tiles written in the whole build
    bool failed_ = false;
    std::string failure_;
};

Status create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(std::string(map_files_failure_prefix) + os_error_text(error));
    return {};
}

}  // namespace

Result<PyramidInfo> build_tile_pyramid(MapRaster picture, const std::filesystem::path& map_folder,
                                       std::uint32_t tile_size, ProgressContext progress) {
    if (tile_size == 0) return fail("Размер тайла должен быть не меньше 1");
    const auto levels = plan_pyramid_levels(picture.width, picture.height, tile_size);
    const auto info = plan_tile_pyramid(picture.width, picture.height, tile_size);
    const auto tiles = map_folder / "tiles";
    if (auto created = create_folder(tiles); !created) return fail(created.error());

    ProgressReporter reporter(progress, info.tile_count);
    TileWriter writer(reporter);
    // The current level lives at the start of `storage`: each level below the
    // full one is made over the memory of the level above where the sizes
    // allow, so the pyramid needs no memory beyond the full picture.
    SampleBuffer storage = std::move(picture.samples);
    PictureView current{storage.data(), picture.width, picture.height, picture.row_bytes(), picture.form};
    for (const auto& level : levels) {
        if (level.width != current.width || level.height != current.height) {
            if (!shrink_in_place(storage.data(), current, level.width, level.height)) {
                auto smaller = resize_picture(current, level.width, level.height);
                if (!smaller) return fail(smaller.error());
                storage = std::move(smaller->samples);
            }
            current = PictureView{storage.data(), level.width, level.height,
                                  std::size_t{level.width} * samples_per_pixel(current.form), current.form};
        }
        const auto folder = tiles / std::to_string(level.level);
        if (auto created = create_folder(folder); !created) return fail(created.error());
        if (auto written = writer.write_level(current, level, tile_size, folder); !written) return fail(written.error());
    }
    send_progress(progress, info.tile_count, info.tile_count);
    return info;
}

}  // namespace plexora
