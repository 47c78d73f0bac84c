#include "conversion/conversion_queue.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "catalogue/map_naming.hpp"

namespace plexora {

namespace {

constexpr std::string_view job_crash_prefix = "Сбой конвертации: ";

JobEnd failed(std::string text) { return JobEnd{std::unexpected(Json(std::move(text)))}; }

}  // namespace

Json to_json(const ConversionStatus& status) {
    return Json{{"id", status.id},       {"name", status.name},   {"path", status.path},
                {"state", status.running ? "running" : "queued"}, {"stage", status.stage},
                {"done", status.done},   {"total", status.total}};
}

// Passes a running job's events on to the page, tagged with the job's number
// ("convert-stage" {job, stage}, "convert-progress" {…, job}) so that the page
// tells its rows apart, and notes in the queue how far the job has got, so
// that list_conversions can tell a page that missed them.
class JobEventRecorder final : public EventSink {
public:
    JobEventRecorder(std::shared_ptr<ConversionJobs> jobs, std::uint64_t id, std::shared_ptr<EventSink> next)
        : jobs_(std::move(jobs)), id_(id), next_(std::move(next)) {}

    Status deliver(std::string_view event, std::string payload_json) override {
        auto payload = Json::parse(payload_json, nullptr, false);
        if (event == "convert-stage" && payload.is_string()) payload = Json{{"job", id_}, {"stage", std::move(payload)}};
        if (event == "convert-progress" && payload.is_object()) payload["job"] = id_;
        // Noted before it is passed on: a list taken after the page got the
        // event is never older than the event.
        if (!payload.is_discarded()) {
            jobs_->record(id_, event, payload);
            payload_json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
        }
        if (!next_) return fail("no event receiver");
        return next_->deliver(event, std::move(payload_json));
    }

private:
    std::shared_ptr<ConversionJobs> jobs_;
    std::uint64_t id_;
    std::shared_ptr<EventSink> next_;
};

void ConversionJobs::enqueue(const AppHandle& app, ConversionRequest request, Reply reply) {
    Job job{.status = {.name = derive_map_name(request.path), .path = request.path},
            .request = std::move(request),
            .app = app,
            .reply = std::move(reply)};
    {
        std::lock_guard lock(mutex_);
        job.status.id = ++numbered_;
    }
    // Told before the job joins, so that no event of its turn can come first.
    (void)app.emit("convert-queued", to_json(job.status));
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(job));
    if (worker_) return;
    try {
        std::thread([self = shared_from_this()] { self->work(); }).detach();
        worker_ = true;
    } catch (const std::exception& error) {
        // No thread, nothing runs: the queue was empty, so this job is its only one.
        auto lost = std::move(waiting_.back());
        waiting_.pop_back();
        lock.unlock();
        tell_end(lost, failed(std::string(job_crash_prefix) + error.what()));
    }
}

void ConversionJobs::work() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                worker_ = false;
                return;
            }
            running_ = std::move(waiting_.front());
            waiting_.pop_front();
            running_->status.running = true;
        }
        // Only this thread replaces or clears running_; the others change its
        // status under the lock and read nothing but the flag outside it.
        Job& job = *running_;
        ConversionStatus started;
        {
            std::lock_guard lock(mutex_);
            started = job.status;
        }
        (void)job.app.emit("convert-started", to_json(started));
        JobEnd end = run(job);
        std::optional<Job> finished;
        {
            std::lock_guard lock(mutex_);
            finished.swap(running_);
        }
        // The job leaves the queue before the page hears of its end: a close
        // right after it is not asked about a job that is over, and a list
        // taken after "convert-finished" never names the job again.
        ended_.notify_all();
        tell_end(*finished, std::move(end));
    }
}

JobEnd ConversionJobs::run(const Job& job) {
    const auto task = job.status.id;
    const AppHandle job_app(std::make_shared<JobEventRecorder>(shared_from_this(), task, job.app.event_sink()));
    try {
        return runner_(job_app, job.request, *job.cancelled);
    } catch (const std::exception& error) {
        return failed(std::string(job_crash_prefix) + "task " + std::to_string(task) + " panicked with message " +
                      error.what());
    } catch (...) {
        return failed(std::string(job_crash_prefix) + "task " + std::to_string(task) + " panicked");
    }
}

void ConversionJobs::tell_end(Job& job, JobEnd end) {
    Json finished{{"id", job.status.id}, {"name", job.status.name}, {"path", job.status.path},
                  {"ok", end.outcome.has_value()}};
    if (!end.outcome) finished["error"] = end.outcome.error();
    if (end.details.is_object()) finished.update(end.details);
    (void)job.app.emit("convert-finished", finished);
    job.reply(std::move(end.outcome));
}

std::size_t ConversionJobs::unfinished() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (running_ ? 1 : 0);
}

std::vector<ConversionStatus> ConversionJobs::list() const {
    std::lock_guard lock(mutex_);
    std::vector<ConversionStatus> statuses;
    if (running_) statuses.push_back(running_->status);
    for (const auto& job : waiting_) statuses.push_back(job.status);
    return statuses;
}

bool ConversionJobs::cancel(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    if (running_ && running_->status.id == id) {
        running_->cancelled->store(true);
        return true;
    }
    auto waiting = std::find_if(waiting_.begin(), waiting_.end(), [id](const Job& job) { return job.status.id == id; });
    if (waiting == waiting_.end()) return false;
    auto job = std::move(*waiting);
    waiting_.erase(waiting);
    lock.unlock();
    ended_.notify_all();
    tell_end(job, failed(std::string(conversion_cancelled_text)));
    return true;
}

void ConversionJobs::cancel_all() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        if (running_) running_->cancelled->store(true);
        dropped.swap(waiting_);
    }
    ended_.notify_all();
    for (auto& job : dropped) tell_end(job, failed(std::string(conversion_cancelled_text)));
}

bool ConversionJobs::wait_until_finished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, limit, [this] { return waiting_.empty() && !running_; });
}

void ConversionJobs::record(std::uint64_t id, std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    if (!running_ || running_->status.id != id) return;
    auto& status = running_->status;
    if (event == "convert-stage" && payload.is_object()) {
        const auto stage = payload.find("stage");
        if (stage != payload.end() && stage->is_string()) status.stage = stage->get<std::string>();
    }
    if (event == "convert-progress" && payload.is_object()) {
        const auto done = payload.find("done");
        const auto total = payload.find("total");
        if (done != payload.end() && total != payload.end() && done->is_number_unsigned() && total->is_number_unsigned()) {
            status.done = done->get<std::uint32_t>();
            status.total = total->get<std::uint32_t>();
        }
    }
}

}  // namespace plexora
