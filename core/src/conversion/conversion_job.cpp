#include "conversion/conversion_job.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "catalogue/catalogue.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/map_naming.hpp"
#include "pdf/pdf_extract.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/pyramid_builder.hpp"

namespace plexora {

namespace {

constexpr std::string_view stage_extract = "Извлечение изображения из PDF…";
constexpr std::string_view stage_tiles = "Нарезка тайлов…";
constexpr std::string_view job_crash_prefix = "Сбой конвертации: ";

std::uint64_t milliseconds_since_epoch() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void send_stage(const AppHandle& app, std::string_view caption) { (void)app.emit("convert-stage", Json(caption)); }


// Passes rows on, announcing the tiles stage whenever a picture begins.
class StageOnFirstRows final : public RowSink {
public:
    StageOnFirstRows(RowSink& next, std::function<void()> announce) : next_(next), announce_(std::move(announce)) {}
    Status begin(const PictureShape& shape) override {
        announce_();
        return next_.begin(shape);
    }
    Room room() override { return next_.room(); }
    Status commit(std::uint32_t count) override { return next_.commit(count); }

private:
    RowSink& next_;
    std::function<void()> announce_;
};

}  // namespace

Result<MapMeta> run_conversion(const AppHandle& app, const std::string& path) {
    auto data_folder = app.data_folder();
    if (!data_folder) return fail(data_folder.error());

    // Without randomness there is no safe id; the job ends before anything
    // is written.
    auto id = make_map_id();
    if (!id) return fail(std::string(job_crash_prefix) + "нет доступа к источнику случайных чисел: " + id.error());

    // Folders of conversions that were killed or cut short by a closed window
    // would otherwise fill the disk unseen. A failed sweep is no reason to
    // refuse this conversion.
    (void)sweep_orphan_map_folders(*data_folder);

    // Everything the job writes goes into the draft; any failure below
    // (an exception included) removes it again.
    auto draft = MapFolderDraft::create(*data_folder, *id);
    if (!draft) return fail(draft.error());

    MapMeta meta;
    meta.id = *id;
    meta.name = derive_map_name(path);

    send_stage(app, stage_extract);
    // The picture streams from the PDF into the pyramid and the thumbnail;
    // the tiles stage begins with its first rows (and again if a candidate
    // breaks and the next one starts over).
    PyramidBuilder builder(draft->folder(), TILE_SIZE, ProgressContext{app, meta.id}, {});
    StageOnFirstRows sink(builder, [&] { send_stage(app, stage_tiles); });
    if (auto streamed = stream_map_image(path, sink); !streamed) return fail(streamed.error());
    auto pyramid = builder.finish();
    if (!pyramid) return fail(pyramid.error());
    meta.created_at = milliseconds_since_epoch();
    meta.width = pyramid->width;
    meta.height = pyramid->height;
    meta.tile_size = pyramid->tile_size;
    meta.max_level = pyramid->max_level;
    meta.tile_count = pyramid->tile_count;

    if (auto kept = draft->keep(meta); !kept) return fail(kept.error());
    return meta;
}

void register_convert_pdf(CommandLayer& commands, std::shared_ptr<ConversionJobs> jobs) {
    commands.register_command("convert_pdf", [jobs](const AppHandle& app, const Json& args, Reply reply) {
        auto path = read_text_argument(args, "convert_pdf", "path");
        if (!path) return reply(std::unexpected(Json(path.error())));
        const auto task = ++jobs->started_;
        ++jobs->running_;
        // A job runs for seconds to minutes; the caller's thread (the UI's,
        // for the page) must not wait for it.
        std::thread([app, path = std::move(*path), reply, task, jobs] {
            CallOutcome outcome;
            try {
                auto meta = run_conversion(app, path);
                outcome = meta ? CallOutcome(to_json(*meta)) : std::unexpected(Json(meta.error()));
            } catch (const std::exception& error) {
                outcome = std::unexpected(Json(std::string(job_crash_prefix) + "task " + std::to_string(task) +
                                               " panicked with message " + error.what()));
            } catch (...) {
                outcome = std::unexpected(Json(std::string(job_crash_prefix) + "task " + std::to_string(task) + " panicked"));
            }
            // Counted as finished before the page hears of it, so a close
            // right after the reply is not asked about a job that is over.
            --jobs->running_;
            reply(std::move(outcome));
        }).detach();
    });
}

}  // namespace plexora
