#pragma once
// conversion/: one PDF to one catalogued map, run as a job with stage and progress events.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "catalogue/map_meta.hpp"
#include "commands/commands.hpp"
#include "conversion/conversion_queue.hpp"
#include "platform/platform.hpp"

namespace plexora {

// A conversion's result: the record it added, and how many pictures of the PDF
// were large enough to be the map (at least a quarter of the chosen one's
// area, the chosen one included): more than one means strips or sheets of
// which only the largest became the map.
struct ConvertedMap {
    MapMeta meta;
    std::uint32_t large_pictures = 1;
};

// PDF → catalogued map, with "convert-stage" and "convert-progress" events
// on the way. The PDF is read through `pdf`; `path` names the map.
// Synchronous: runs on the queue's thread. First sweeps away map folders
// that earlier, interrupted conversions left behind; a conversion that fails
// removes its own folder. When `cancelled` becomes true the job fails with
// conversion_cancelled_text at its next step.
Result<ConvertedMap> run_conversion(const AppHandle& app, const std::string& path, platform::ReadableFile& pdf,
                                    const std::atomic<bool>* cancelled = nullptr);
// The same, opening the PDF at the UTF-8 `path` itself.
Result<ConvertedMap> run_conversion(const AppHandle& app, const std::string& path,
                                    const std::atomic<bool>* cancelled = nullptr);

// One queued job: opens the PDF once (never waiting on a pipe: anything but a
// regular file is refused), compares its bytes with those of the maps in the
// library (unless the request allows a duplicate; a match ends the job
// unconverted, with "duplicate" {id, name} among the details), runs
// run_conversion, and remembers the new map's fingerprint in sources.json.
// A successful end carries "large_pictures" when the PDF held more than one.
JobEnd convert_queued_pdf(const AppHandle& job_app, const ConversionRequest& request, const std::atomic<bool>& cancelled);

// The queue of the app's conversions, running convert_queued_pdf.
std::shared_ptr<ConversionJobs> make_conversion_jobs();

// Adds to the command layer: convert_pdf {path, allow_duplicate?} (joins
// `jobs`' queue and replies when that job ends: its record, or the user text),
// list_conversions (the queue's jobs, running first) and cancel_conversion
// {id} (true when the job was still unfinished).
void register_convert_pdf(CommandLayer& commands, std::shared_ptr<ConversionJobs> jobs = make_conversion_jobs());

}  // namespace plexora
