#include "conversion/conversion_job.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "catalogue/catalogue.hpp"
#include "catalogue/known_sources.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/map_naming.hpp"
#include "conversion/source_fingerprint.hpp"
#include "pdf/pdf_extract.hpp"
#include "tiler/map_files.hpp"
#include "tiler/pyramid.hpp"
#include "tiler/pyramid_builder.hpp"

namespace plexora {

namespace {

constexpr std::string_view stage_compare = "Сравнение с картами библиотеки…";
constexpr std::string_view duplicate_prefix = "Эта карта уже есть в библиотеке: ";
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

Result<ConvertedMap> run_conversion(const AppHandle& app, const std::string& path, platform::ReadableFile& pdf,
                                    const std::atomic<bool>* cancelled) {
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
    // The map (a picture, pictures stitched, or the page rendered) streams
    // from the PDF into the pyramid and the thumbnail; the tiles stage begins
    // with its first rows (and again if a source breaks and the next one
    // starts over).
    PyramidBuilder builder(draft->folder(), TILE_SIZE, ProgressContext{app, meta.id},
                           {.thumbnail = true, .cancelled = cancelled});
    StageOnFirstRows sink(builder, [&] { send_stage(app, stage_tiles); }, cancelled);
    GeoReading georeference;
    auto streamed = stream_pdf_map(path, pdf, sink, {}, cancelled, &georeference);
    if (!streamed) return fail(streamed.error());
    auto pyramid = builder.finish();
    if (!pyramid) return fail(pyramid.error());
    // Only a georeferenced map has the file; a map without it is simply not
    // placed on the Earth.
    if (georeference.found) {
        if (auto written = platform::replace_file_atomically(draft->folder() / geo_file_name,
                                                             geo_json(*georeference.found).dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
            !written) {
            return fail(std::string(map_files_failure_prefix) + written.error());
        }
    }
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

Result<ConvertedMap> run_conversion(const AppHandle& app, const std::string& path, const std::atomic<bool>* cancelled) {
    auto pdf = open_pdf_file(path);
    if (!pdf) return fail(pdf.error());
    return run_conversion(app, path, *pdf, cancelled);
}

JobEnd convert_queued_pdf(const AppHandle& job_app, const ConversionRequest& request, const std::atomic<bool>& cancelled) {
    auto data_folder = job_app.data_folder();
    if (!data_folder) return JobEnd{std::unexpected(Json(data_folder.error()))};

    // The one opening of the PDF: the fingerprint and the picture are read
    // through it, so both see the same file.
    send_stage(job_app, stage_compare);
    auto pdf = open_pdf_file(request.path);
    if (!pdf) return JobEnd{std::unexpected(Json(pdf.error()))};
    // A file that cannot be read through gets no fingerprint; the conversion
    // then says what is wrong with it.
    std::optional<SourceFingerprint> source;
    if (auto fingerprint = fingerprint_file(*pdf, &cancelled)) {
        source = std::move(*fingerprint);
    } else if (is_cancelled(&cancelled)) {
        return JobEnd{std::unexpected(Json(std::string(conversion_cancelled_text)))};
    }
    if (source && !request.allow_duplicate) {
        if (auto existing = KnownSources(*data_folder).find(*source, load_catalogue(*data_folder))) {
            return JobEnd{std::unexpected(Json(std::string(duplicate_prefix) + "«" + existing->name + "»")),
                          Json{{"duplicate", {{"id", existing->id}, {"name", existing->name}}}}};
        }
    }

    auto converted = run_conversion(job_app, request.path, *pdf, &cancelled);
    if (!converted) return JobEnd{std::unexpected(Json(converted.error()))};
    // The map is there whether or not its fingerprint is kept: a failure here
    // only means the next import of the same file is not recognised.
    if (source) (void)KnownSources(*data_folder).remember(converted->meta, *source, load_catalogue(*data_folder));
    JobEnd end{to_json(converted->meta)};
    if (converted->large_pictures > 1) end.details["large_pictures"] = converted->large_pictures;
    return end;
}

std::shared_ptr<ConversionJobs> make_conversion_jobs() { return std::make_shared<ConversionJobs>(convert_queued_pdf); }

namespace {

// An optional flag of a call: absent is false, anything but a boolean is refused.
Result<bool> read_flag_argument(const Json& args, std::string_view command, std::string_view key) {
    if (!args.is_object() || !args.contains(key)) return false;
    const Json& value = args.at(std::string(key));
    if (!value.is_boolean()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: invalid type, expected a boolean");
    }
    return value.get<bool>();
}

Result<std::uint64_t> read_job_argument(const Json& args, std::string_view command) {
    const Json* value = args.is_object() && args.contains("id") ? &args.at("id") : nullptr;
    if (!value || !value->is_number_integer() || (!value->is_number_unsigned() && value->get<std::int64_t>() < 0))
        return fail("invalid args `id` for command `" + std::string(command) + "`: expected a job number");
    return value->get<std::uint64_t>();
}

}  // namespace

void register_convert_pdf(CommandLayer& commands, std::shared_ptr<ConversionJobs> jobs) {
    commands.register_command("convert_pdf", [jobs](const AppHandle& app, const Json& args, Reply reply) {
        auto path = read_text_argument(args, "convert_pdf", "path");
        if (!path) return reply(std::unexpected(Json(path.error())));
        auto allow_duplicate = read_flag_argument(args, "convert_pdf", "allow_duplicate");
        if (!allow_duplicate) return reply(std::unexpected(Json(allow_duplicate.error())));
        // A job runs for seconds to minutes; the caller's thread (the UI's,
        // for the page) must not wait for it.
        jobs->enqueue(app, ConversionRequest{.path = std::move(*path), .allow_duplicate = *allow_duplicate},
                      std::move(reply));
    });
    commands.register_command("list_conversions", [jobs](const AppHandle&, const Json&, Reply reply) {
        Json unfinished = Json::array();
        for (const auto& status : jobs->list()) unfinished.push_back(to_json(status));
        reply(std::move(unfinished));
    });
    commands.register_command("cancel_conversion", [jobs](const AppHandle&, const Json& args, Reply reply) {
        auto id = read_job_argument(args, "cancel_conversion");
        if (!id) return reply(std::unexpected(Json(id.error())));
        reply(Json(jobs->cancel(*id)));
    });
}

}  // namespace plexora
