#pragma once
// conversion/: one PDF to one catalogued map, run as a job with stage and progress events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "commands/commands.hpp"
#include "catalogue/map_meta.hpp"
#include "tiler/pyramid_builder.hpp"

namespace plexora {

inline constexpr std::string_view conversion_cancelled_text = build_cancelled_text;

// A conversion's result: the record it added, and how many pictures of the PDF
// were large enough to be the map (at least a quarter of the chosen one's
// area, the chosen one included): more than one means strips or sheets of
// which only the largest became the map.
struct ConvertedMap {
    MapMeta meta;
    std::uint32_t large_pictures = 1;
};

// PDF path → catalogued map, with "convert-stage" and "convert-progress"
// events on the way. Synchronous: runs on a worker thread of its own. First
// sweeps away map folders that earlier, interrupted conversions left behind;
// a conversion that fails removes its own folder. When `cancelled` becomes
// true the job fails with conversion_cancelled_text at its next step.
Result<ConvertedMap> run_conversion(const AppHandle& app, const std::string& path,
                               const std::atomic<bool>* cancelled = nullptr);

// A running conversion as the page shows it: a page loaded while the job
// runs learns from this what its progress overlay must say.
struct ConversionStatus {
    std::uint64_t id = 0;    // the job's number, unique while the process lives
    std::string name;        // the name the map will have
    std::string stage;       // the last stage caption sent; empty before the first
    std::uint32_t done = 0;  // tiles written, of `total`; both 0 before the tiles
    std::uint32_t total = 0;
    bool operator==(const ConversionStatus&) const = default;
};

Json to_json(const ConversionStatus& status);

// The conversions that convert_pdf has started and not yet finished: how far
// each has got (from the events it sends), and a way to stop them all before
// the process ends.
class ConversionJobs {
public:
    std::size_t running() const;

    // Oldest first.
    std::vector<ConversionStatus> list() const;

    // Asks every running job to stop at its next check; a stopped job removes
    // its map folder and replies with conversion_cancelled_text.
    void cancel_all();

    // Until no job runs, or `limit` has passed; true when none runs.
    bool wait_until_finished(std::chrono::milliseconds limit);

private:
    friend class JobEventRecorder;
    friend void register_convert_pdf(CommandLayer&, std::shared_ptr<ConversionJobs>);

    struct Job {
        ConversionStatus status;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    ConversionStatus begin(std::string name, std::shared_ptr<std::atomic<bool>> cancelled);
    void record(std::uint64_t id, std::string_view event, const Json& payload);
    void end(std::uint64_t id);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::uint64_t, Job> jobs_;
    std::uint64_t started_ = 0;
};

// Adds convert_pdf and list_conversions to the command layer. Each
// conversion runs on a thread of its own and is tracked in `jobs` while it
// runs; it sends "convert-started" (its ConversionStatus) first and
// "convert-finished" {id, name, path, ok, error?, large_pictures?} last, just before the reply,
// so a page that no longer holds the call still learns how it ended.
void register_convert_pdf(CommandLayer& commands, std::shared_ptr<ConversionJobs> jobs = std::make_shared<ConversionJobs>());

}  // namespace plexora
