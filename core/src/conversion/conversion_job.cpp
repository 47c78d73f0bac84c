#include "conversion/conversion_job.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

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

bool is_cancelled(const std::atomic<bool>* cancelled) { return cancelled && cancelled->load(); }


// Passes rows on, announcing the tiles stage whenever a picture begins.
class StageOnFirstRows final : public RowSink {
public:
    StageOnFirstRows(RowSink& next, std::function<void()> announce, const std::atomic<bool>* cancelled)
        : next_(next), announce_(std::move(announce)), cancelled_(cancelled) {}
    Status begin(const PictureShape& shape) override {
        auto begun = next_.begin(shape);
        if (begun && !is_cancelled(cancelled_)) announce_();
        return begun;
    }
    Room room() override { return next_.room(); }
    Status commit(std::uint32_t count) override { return next_.commit(count); }

private:
    RowSink& next_;
    std::function<void()> announce_;
    // A job cancelled before its rows flow ends at the first band, unannounced.
    const std::atomic<bool>* cancelled_;
};

}  // namespace

Result<ConvertedMap> run_conversion(const AppHandle& app, const std::string& path, const std::atomic<bool>* cancelled) {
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

    if (is_cancelled(cancelled)) return fail(std::string(conversion_cancelled_text));
    send_stage(app, stage_extract);
    // The picture streams from the PDF into the pyramid and the thumbnail;
    // the tiles stage begins with its first rows (and again if a candidate
    // breaks and the next one starts over).
    PyramidBuilder builder(draft->folder(), TILE_SIZE, ProgressContext{app, meta.id},
                           {.thumbnail = true, .cancelled = cancelled});
    StageOnFirstRows sink(builder, [&] { send_stage(app, stage_tiles); }, cancelled);
    auto streamed = stream_map_image(path, sink);
    if (!streamed) return fail(streamed.error());
    auto pyramid = builder.finish();
    if (!pyramid) return fail(pyramid.error());
    meta.created_at = milliseconds_since_epoch();
    meta.width = pyramid->width;
    meta.height = pyramid->height;
    meta.tile_size = pyramid->tile_size;
    meta.max_level = pyramid->max_level;
    meta.tile_count = pyramid->tile_count;

    if (is_cancelled(cancelled)) return fail(std::string(conversion_cancelled_text));
    if (auto kept = draft->keep(meta); !kept) return fail(kept.error());
    return ConvertedMap{.meta = std::move(meta), .large_pictures = *streamed};
}

Json to_json(const ConversionStatus& status) {
    return Json{{"id", status.id}, {"name", status.name}, {"stage", status.stage}, {"done", status.done},
                {"total", status.total}};
}

// Passes a job's events on to the page and notes in the job list how far the
// job has got, so that list_conversions can tell a page that missed them.
class JobEventRecorder final : public EventSink {
public:
    JobEventRecorder(std::shared_ptr<ConversionJobs> jobs, std::uint64_t id, std::shared_ptr<EventSink> next)
        : jobs_(std::move(jobs)), id_(id), next_(std::move(next)) {}

    Status deliver(std::string_view event, std::string payload_json) override {
        // Noted before it is passed on: a list taken after the page got the
        // event is never older than the event.
        auto payload = Json::parse(payload_json, nullptr, false);
        if (!payload.is_discarded()) jobs_->record(id_, event, payload);
        if (!next_) return fail("no event receiver");
        return next_->deliver(event, std::move(payload_json));
    }

private:
    std::shared_ptr<ConversionJobs> jobs_;
    std::uint64_t id_;
    std::shared_ptr<EventSink> next_;
};

std::size_t ConversionJobs::running() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

std::vector<ConversionStatus> ConversionJobs::list() const {
    std::lock_guard lock(mutex_);
    std::vector<ConversionStatus> statuses;
    for (const auto& [id, job] : jobs_) statuses.push_back(job.status);
    return statuses;
}

void ConversionJobs::cancel_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, job] : jobs_) job.cancelled->store(true);
}

bool ConversionJobs::wait_until_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return jobs_.empty(); });
}

ConversionStatus ConversionJobs::begin(std::string name, std::shared_ptr<std::atomic<bool>> cancelled) {
    std::lock_guard lock(mutex_);
    ConversionStatus status{.id = ++started_, .name = std::move(name)};
    jobs_.emplace(status.id, Job{status, std::move(cancelled)});
    return status;
}

void ConversionJobs::record(std::uint64_t id, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    auto job = jobs_.find(id);
    if (job == jobs_.end()) return;
    auto& status = job->second.status;
    if (event == "convert-stage" && payload.is_string()) status.stage = payload.get<std::string>();
    if (event == "convert-progress" && payload.is_object()) {
        const auto done = payload.find("done");
        const auto total = payload.find("total");
        if (done != payload.end() && total != payload.end() && done->is_number_unsigned() && total->is_number_unsigned()) {
            status.done = done->get<std::uint32_t>();
            status.total = total->get<std::uint32_t>();
        }
    }
}

void ConversionJobs::end(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        jobs_.erase(id);
    }
    ended_.notify_all();
}

void register_convert_pdf(CommandLayer& commands, std::shared_ptr<ConversionJobs> jobs) {
    commands.register_command("convert_pdf", [jobs](const AppHandle& app, const Json& args, Reply reply) {
        auto path = read_text_argument(args, "convert_pdf", "path");
        if (!path) return reply(std::unexpected(Json(path.error())));
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        const auto status = jobs->begin(derive_map_name(*path), cancelled);
        const AppHandle job_app(std::make_shared<JobEventRecorder>(jobs, status.id, app.event_sink()));
        // The job leaves the list before the page hears of its end: a close
        // right after it is not asked about a job that is over, and a list
        // taken after "convert-finished" never names the job again.
        auto finish = [app, jobs, status, path = *path](const CallOutcome& outcome, std::uint32_t large_pictures) {
            jobs->end(status.id);
            Json finished{{"id", status.id}, {"name", status.name}, {"path", path}, {"ok", outcome.has_value()}};
            if (!outcome) finished["error"] = outcome.error();
            if (large_pictures > 1) finished["large_pictures"] = large_pictures;
            (void)app.emit("convert-finished", finished);
        };
        (void)app.emit("convert-started", to_json(status));
        try {
            // A job runs for seconds to minutes; the caller's thread (the
            // UI's, for the page) must not wait for it.
            std::thread([job_app, path = *path, reply, status, cancelled, finish] {
                const auto task = status.id;
                CallOutcome outcome;
                std::uint32_t large_pictures = 0;
                try {
                    auto converted = run_conversion(job_app, path, cancelled.get());
                    outcome = converted ? CallOutcome(to_json(converted->meta)) : std::unexpected(Json(converted.error()));
                    if (converted) large_pictures = converted->large_pictures;
                } catch (const std::exception& error) {
                    outcome = std::unexpected(Json(std::string(job_crash_prefix) + "task " + std::to_string(task) +
                                                   " panicked with message " + error.what()));
                } catch (...) {
                    outcome = std::unexpected(Json(std::string(job_crash_prefix) + "task " + std::to_string(task) + " panicked"));
                }
                finish(outcome, large_pictures);
                reply(std::move(outcome));
            }).detach();
        } catch (const std::exception& error) {
            // No thread, no job: the command layer rejects the call.
            finish(std::unexpected(Json(std::string(job_crash_prefix) + error.what())), 0);
            throw;
        }
    });
    commands.register_command("list_conversions", [jobs](const AppHandle&, const Json&, Reply reply) {
        Json running = Json::array();
        for (const auto& status : jobs->list()) running.push_back(to_json(status));
        reply(std::move(running));
    });
}

}  // namespace plexora
