#pragma once
// The one road from any thread to the UI thread. Everything that must reach
// the page (events, call outcomes) is posted here, so what one thread posts
// runs in the order it was posted, whichever kind it is.
#include <deque>
#include <functional>
#include <mutex>

namespace plexora::shell {

class UiQueue {
public:
    using Task = std::function<void()>;
    // Asks the UI thread's loop to call drain() on this queue soon. Called
    // from the posting thread, once per batch (when the queue stops being
    // empty).
    using Wake = std::function<void(UiQueue&)>;

    explicit UiQueue(Wake wake) : wake_(std::move(wake)) {}

    // Any thread.
    void post(Task task);

    // UI thread only. Runs every task posted before the call, in order; tasks
    // posted while it runs wait for the next drain.
    void drain();

private:
    Wake wake_;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    bool drain_pending_ = false;  // guarded by mutex_
};

}  // namespace plexora::shell
