/*
 * Checks how the conversion queue orders, lists, cancels and reports its jobs, using jobs that
 * convert nothing. `QueueFixture` gives `ConversionJobs` a runner made by `GatedRunner`, which
 * holds a job until the test releases its path or cancels it, while `Replies` collects the
 * outcomes. A test adds paths, waits for a start, acts on the queue, opens the gate and then waits
 * for the replies. Job numbers count up from 1 in the order of adding, and tests rely on that when
 * they cancel or look up events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "conversion/conversion_job.hpp"
#include "recording_sink.hpp"

namespace plexora {
namespace {

using testing::RecordingSink;

// Jobs that each wait until the test lets them go or cancels them, noting the
// order they started in and how many ran at once.
struct GatedRunner {
    // Guards the four fields below `changed`, which the queue's thread and the test's thread
    // share.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> started;
    std::set<std::string> released;
    int active = 0;
    int most_active = 0;

    JobRunner runner() {
        // Captures `this`, so the gate must outlive any job made from it.
        return [this](const AppHandle& app, const ConversionRequest& request, const std::atomic<bool>& cancelled) {
            // Thrown before the job is counted as active, so `active` stays right without any
            // clean-up.
            if (request.path == "crash") throw std::runtime_error("boom");
            // Sent first: a job seen started has told its stage and progress.
            (void)app.emit("convert-stage", Json("Этап"));
            (void)app.emit("convert-progress", Json{{"id", "map"}, {"done", 1}, {"total", 2}});
            {
                std::lock_guard lock(mutex);
                started.push_back(request.path);
                most_active = std::max(most_active, ++active);
            }
            changed.notify_all();
            std::unique_lock lock(mutex);
            // Releases are remembered in a set, so a path may be released before its job has
            // started; the job then passes without waiting.
            changed.wait(lock, [&] { return released.contains(request.path) || cancelled.load(); });
            --active;
            // Cancelling wins when the job has also been released.
            if (cancelled.load()) return JobEnd{std::unexpected(Json(std::string(conversion_cancelled_text)))};
            // The first part becomes the reply. The keys of the second are added to the finish
            // event, where the tests look for `large_pictures`.
            return JobEnd{Json{{"made", request.path}}, Json{{"large_pictures", 2}}};
        };
    }

    void wait_for_start(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started.size() >= count; });
    }

    void release(const std::string& path) {
        {
            std::lock_guard lock(mutex);
            released.insert(path);
        }
        changed.notify_all();
    }

    // The queue sets the flag; the job waits on this gate, so it must be woken.
    void wake() {
        // The cancel flag is set without this mutex. Taking it before notifying means the job is
        // either still to check the flag or already asleep, so the wake-up cannot fall between the
        // two. Call this after cancelling, not before.
        std::lock_guard lock(mutex);
        changed.notify_all();
    }
};

// Every reply, by the path asked for.
struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<std::string, CallOutcome> by_path;

    Reply for_path(const std::string& path) {
        return [this, path](CallOutcome outcome) {
            {
                std::lock_guard lock(mutex);
                // Replies are counted by distinct path, so each request in a test needs a key of
                // its own.
                by_path.emplace(path, std::move(outcome));
            }
            arrived.notify_all();
        };
    }

    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return by_path.size() >= count; });
    }

    CallOutcome of(const std::string& path) {
        std::lock_guard lock(mutex);
        // `at` throws when no reply has come, so call this only once the reply is known to have
        // arrived.
        return by_path.at(path);
    }
};

struct QueueFixture {
    // Declared before `jobs`, whose initialiser calls `gate.runner()`. Members are destroyed in
    // reverse order, so the fixture lets go of the queue while the gate and the replies still
    // exist.
    GatedRunner gate;
    Replies replies;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<ConversionJobs> jobs = std::make_shared<ConversionJobs>(gate.runner());

    void add(const std::string& path) { jobs->enqueue(AppHandle(sink), ConversionRequest{.path = path}, replies.for_path(path)); }

    std::vector<std::pair<std::uint64_t, bool>> listed() const {
        std::vector<std::pair<std::uint64_t, bool>> ids;
        for (const auto& status : jobs->list()) ids.emplace_back(status.id, status.running);
        return ids;
    }

    // The events that name job `id`, as "event" or "event payload" for stage and progress.
    std::vector<std::string> events_of(std::uint64_t id) {
        std::lock_guard lock(sink->mutex);
        std::vector<std::string> found;
        for (const auto& [event, payload] : sink->events) {
            const auto json = Json::parse(payload);
            // Queued, started and finished events carry the job number as `id`. Stage and progress
            // carry it as `job`, and the `id` in progress is the map's, here the text "map", which
            // never equals a number. A missing key reads as null and matches neither.
            if (json.value("id", Json()) == Json(id)) found.push_back(event);
            if (json.value("job", Json()) == Json(id)) found.push_back(event + " " + payload);
        }
        return found;
    }
};

const Json cancelled_text = Json(std::string(conversion_cancelled_text));

TEST(ConversionQueue, RunsOneJobAtATimeInTheOrderTheyCame) {
    QueueFixture queue;
    for (const auto* path : {"a", "b", "c"}) queue.add(path);
    queue.gate.wait_for_start(1);
    // The running job stays on the list, ahead of those that wait, and counts as unfinished too.
    EXPECT_EQ(queue.listed(), (std::vector<std::pair<std::uint64_t, bool>>{{1, true}, {2, false}, {3, false}}));
    EXPECT_EQ(queue.jobs->unfinished(), 3u);
    // Let them go last first: the queue still starts b only after a ends.
    queue.gate.release("c");
    queue.gate.release("b");
    queue.gate.release("a");
    queue.replies.wait_for(3);

    // Read without the lock because all three replies are in, so no job is still adding to it.
    EXPECT_EQ(queue.gate.started, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(queue.gate.most_active, 1);
    EXPECT_EQ(queue.replies.of("b"), CallOutcome(Json{{"made", "b"}}));
    EXPECT_TRUE(queue.jobs->wait_until_finished(std::chrono::minutes(1)));
    EXPECT_TRUE(queue.jobs->list().empty());
    // Each job's own events, its stage and progress tagged with its number.
    EXPECT_EQ(queue.events_of(2),
              (std::vector<std::string>{"convert-queued", "convert-started", R"(convert-stage {"job":2,"stage":"Этап"})",
                                        R"(convert-progress {"id":"map","done":1,"total":2,"job":2})",
                                        "convert-finished"}));
    std::lock_guard lock(queue.sink->mutex);
    // The name comes from the path, and `large_pictures` from the second part of what the runner
    // returned.
    EXPECT_EQ(queue.sink->events.back().second,
              Json({{"id", 3}, {"name", "c"}, {"path", "c"}, {"ok", true}, {"large_pictures", 2}}).dump());
}

TEST(ConversionQueue, AWaitingJobCancelledLeavesAtOnceAndNeverRuns) {
    QueueFixture queue;
    for (const auto* path : {"a", "b", "c"}) queue.add(path);
    queue.gate.wait_for_start(1);

    EXPECT_TRUE(queue.jobs->cancel(2));
    // Told and answered before cancel returns.
    EXPECT_EQ(queue.replies.of("b"), CallOutcome(std::unexpected(cancelled_text)));
    // No "convert-started" in between: a job cancelled while it waits goes straight to its finish.
    EXPECT_EQ(queue.events_of(2), (std::vector<std::string>{"convert-queued", "convert-finished"}));
    EXPECT_EQ(queue.listed(), (std::vector<std::pair<std::uint64_t, bool>>{{1, true}, {3, false}}));
    // False both for a job that has already left the queue and for a number never given out.
    EXPECT_FALSE(queue.jobs->cancel(2));
    EXPECT_FALSE(queue.jobs->cancel(99));

    queue.gate.release("a");
    queue.gate.release("c");
    // The third reply is the cancelled one of `b`, which came long before the other two.
    queue.replies.wait_for(3);
    EXPECT_EQ(queue.gate.started, (std::vector<std::string>{"a", "c"}));
}

TEST(ConversionQueue, TheRunningJobCancelledStopsAndTheNextOneStarts) {
    QueueFixture queue;
    queue.add("a");
    queue.add("b");
    queue.gate.wait_for_start(1);
    EXPECT_TRUE(queue.jobs->cancel(1));
    // `cancel` only sets the flag of a running job, which sleeps in the gate until it is woken to
    // look.
    queue.gate.wake();
    queue.gate.wait_for_start(2);
    // `b` has started, so the reply for `a` must already be there: a job is answered before the
    // next one begins.
    EXPECT_EQ(queue.replies.of("a"), CallOutcome(std::unexpected(cancelled_text)));
    EXPECT_EQ(queue.listed(), (std::vector<std::pair<std::uint64_t, bool>>{{2, true}}));
    queue.gate.release("b");
    queue.replies.wait_for(2);
    EXPECT_TRUE(queue.replies.of("b"));
}

TEST(ConversionQueue, CancelAllEndsWaitingAndRunningJobs) {
    QueueFixture queue;
    for (const auto* path : {"a", "b", "c"}) queue.add(path);
    queue.gate.wait_for_start(1);
    EXPECT_FALSE(queue.jobs->wait_until_finished(std::chrono::milliseconds(20)));
    queue.jobs->cancel_all();
    queue.gate.wake();
    EXPECT_TRUE(queue.jobs->wait_until_finished(std::chrono::minutes(1)));
    queue.replies.wait_for(3);
    for (const auto* path : {"a", "b", "c"}) EXPECT_EQ(queue.replies.of(path), CallOutcome(std::unexpected(cancelled_text)));
    // `b` and `c` were answered without ever reaching the runner.
    EXPECT_EQ(queue.gate.started, std::vector<std::string>{"a"});
    EXPECT_EQ(queue.jobs->unfinished(), 0u);
}

TEST(ConversionQueue, AJobThatThrowsFailsAloneAndTheQueueGoesOn) {
    QueueFixture queue;
    queue.add("crash");
    queue.add("a");
    queue.gate.release("a");
    queue.replies.wait_for(2);
    // The message is built from the job's number, 1, and the exception's own text, "boom".
    EXPECT_EQ(queue.replies.of("crash"),
              CallOutcome(std::unexpected(Json("Сбой конвертации: task 1 panicked with message boom"))));
    EXPECT_TRUE(queue.replies.of("a"));
}

TEST(ConversionQueue, CommandsReadTheirArgumentsAndListTheQueue) {
    QueueFixture queue;
    CommandLayer layer{AppHandle{queue.sink}};
    register_convert_pdf(layer, queue.jobs);
    // Suits only commands that reply during `dispatch`. An accepted `convert_pdf` replies when its
    // job ends, after `result` is gone, so those are dispatched with `replies` further down.
    auto call = [&layer](std::string_view name, const Json& args) {
        CallOutcome result;
        layer.dispatch(name, args, [&result](CallOutcome outcome) { result = std::move(outcome); });
        return result;
    };
    EXPECT_EQ(call("convert_pdf", Json{{"path", "a"}, {"allow_duplicate", "yes"}}),
              CallOutcome(std::unexpected(
                  Json("invalid args `allow_duplicate` for command `convert_pdf`: invalid type, expected a boolean"))));
    // A missing, a negative and a textual number all get the same message.
    for (const auto& bad : {Json::object(), Json{{"id", -1}}, Json{{"id", "1"}}}) {
        EXPECT_EQ(call("cancel_conversion", bad),
                  CallOutcome(std::unexpected(Json("invalid args `id` for command `cancel_conversion`: expected a job number"))))
            << bad;
    }
    // An unknown job is not an error: the command succeeds with false. The rejected `convert_pdf`
    // above added no job, so number 1 is still unused.
    EXPECT_EQ(call("cancel_conversion", Json{{"id", 1}}), CallOutcome(Json(false)));

    // "a" is only the key for the reply. The gate knows this job by its full path, which is what
    // `release` is given below.
    layer.dispatch("convert_pdf", Json{{"path", "/карты/План.pdf"}}, queue.replies.for_path("a"));
    layer.dispatch("convert_pdf", Json{{"path", "b.pdf"}, {"allow_duplicate", true}}, queue.replies.for_path("b"));
    queue.gate.wait_for_start(1);
    const Json listed = *call("list_conversions", Json::object());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["state"], "running");
    EXPECT_EQ(listed[0]["name"], "План");
    // Already there without further waiting, since the runner sends its stage and progress before
    // it counts itself as started.
    EXPECT_EQ(listed[0]["stage"], "Этап");
    EXPECT_EQ(listed[0]["done"], 1);
    EXPECT_EQ(listed[1], Json({{"id", 2}, {"name", "b"}, {"path", "b.pdf"}, {"state", "queued"}, {"stage", ""},
                               {"done", 0}, {"total", 0}}));
    // Job 2 is still waiting, so its reply comes at once and makes up one of the two awaited
    // below.
    EXPECT_EQ(call("cancel_conversion", Json{{"id", 2}}), CallOutcome(Json(true)));
    queue.gate.release("/карты/План.pdf");
    queue.replies.wait_for(2);
}

}  // namespace
}  // namespace plexora
