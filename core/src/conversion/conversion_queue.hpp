#pragma once
// conversion/: the queue of conversions: one job at a time, oldest first, each
// with its state, stage and progress for a page that asks, and a cancel per job.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"
#include "commands/commands.hpp"
#include "tiler/pyramid_builder.hpp"

namespace plexora {

inline constexpr std::string_view conversion_cancelled_text = build_cancelled_text;

// What a caller asked to have converted.
struct ConversionRequest {
    std::string path;
    // Convert even when the library holds a map made from the same bytes.
    bool allow_duplicate = false;
};

// How a job ended: the call's outcome (the record, or the user text), and
// details that "convert-finished" carries beside `ok` and `error`.
struct JobEnd {
    CallOutcome outcome;
    Json details = Json::object();
};

// Runs one job on the queue's thread. Its events go through `job_app`, which
// tags them with the job's number; `cancelled` is set when the job is to stop.
using JobRunner =
    std::function<JobEnd(const AppHandle& job_app, const ConversionRequest& request, const std::atomic<bool>& cancelled)>;

// A job as the page shows it: a page loaded again learns from this what its
// queue panel must list.
struct ConversionStatus {
    std::uint64_t id = 0;    // the job's number, unique while the process lives
    std::string name;        // the name the map will have
    std::string path;        // the file asked for
    bool running = false;    // false while it waits in the queue
    std::string stage;       // the last stage caption sent; empty before the first
    std::uint32_t done = 0;  // tiles written, of `total`; both 0 before the tiles
    std::uint32_t total = 0;
    bool operator==(const ConversionStatus&) const = default;
};

// {id, name, path, state: "queued" | "running", stage, done, total}
Json to_json(const ConversionStatus& status);

// One queue of conversions run one after another on a thread of the queue's
// own (started when a job arrives at an empty queue, gone when it empties), so
// two imports never share the disk and the cores, and the page's calls return
// at once. Each job's events reach the page in this order: "convert-queued"
// (its ConversionStatus) when it joins, "convert-started" when its turn comes,
// its stage and progress events, and "convert-finished" {id, name, path, ok,
// error?, …details} just before the caller's reply.
class ConversionJobs : public std::enable_shared_from_this<ConversionJobs> {
public:
    explicit ConversionJobs(JobRunner runner) : runner_(std::move(runner)) {}

    // Adds a job at the end of the queue; `reply` gets its outcome when it ends.
    void enqueue(const AppHandle& app, ConversionRequest request, Reply reply);

    // Jobs waiting or running.
    std::size_t unfinished() const;

    // The running job first, then the waiting ones in their order.
    std::vector<ConversionStatus> list() const;

    // A waiting job leaves the queue at once; the running one is asked to stop
    // at its next check (it then removes its map folder). Either ends with
    // conversion_cancelled_text. False when no unfinished job has this number.
    bool cancel(std::uint64_t id);

    // Cancels every unfinished job.
    void cancel_all();

    // Until no job waits or runs, or `limit` has passed; true when none does.
    bool wait_until_finished(std::chrono::milliseconds limit);

private:
    friend class JobEventRecorder;

    struct Job {
        ConversionStatus status;
        ConversionRequest request;
        AppHandle app;
        Reply reply;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    void work();
    JobEnd run(const Job& job);
    void record(std::uint64_t id, std::string_view event, const Json& payload);
    static void tell_end(Job& job, JobEnd end);

    JobRunner runner_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::deque<Job> waiting_;
    std::optional<Job> running_;  // status, request and flag; its reply is the worker's
    bool worker_ = false;
    std::uint64_t numbered_ = 0;
};

}  // namespace plexora
