#include "shell/ui_queue.hpp"

#include <utility>

namespace plexora::shell {

void UiQueue::post(Task task) {
    bool wake_needed = false;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake_needed = !std::exchange(drain_pending_, true);
    }
    if (wake_needed) wake_(*this);
}

void UiQueue::drain() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
        drain_pending_ = false;
    }
    for (auto& task : batch) {
        // A failing task must not take the rest of the batch (and the call
        // outcomes in it) down with it.
        try {
            task();
        } catch (...) {
        }
    }
}

}  // namespace plexora::shell
