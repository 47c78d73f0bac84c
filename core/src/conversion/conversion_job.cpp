#include "conversion/conversion_job.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "catalogue/catalogue.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/map_naming.hpp"
#include "pdf/pdf_extract.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/thumbnail.hpp"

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
    auto picture = extract_map_image(path);
    if (!picture) return fail(picture.error());
    if (auto thumbnail = write_thumbnail(*picture, draft->folder()); !thumbnail) return fail(thumbnail.error());

    send_stage(app, stage_tiles);
    auto pyramid = build_tile_pyramid(std::move(*picture), draft->folder(), TILE_SIZE, ProgressContext{app, meta.id});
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
