#include "tiler/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace plexora {

unsigned parallel_worker_count() {
    // Beyond a handful of threads the disk and the allocator, not the cores,
    // set the pace of tiling. Taken once: callers size per-worker state by
    // it before run_in_parallel numbers the workers, and the system's count
    // of usable CPUs may change in between (hotplug, a new affinity mask).
    static const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    return count;
}

void run_in_parallel(std::size_t task_count, const std::function<void(std::size_t, unsigned)>& task) {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr first_error;
    // An exception ends the worker it happens on (its remaining tasks go to
    // the others) and reaches the caller once every worker has stopped.
    auto work = [&](unsigned worker) {
        try {
            for (std::size_t index = next++; index < task_count; index = next++) task(index, worker);
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!first_error) first_error = std::current_exception();
        }
    };
    const auto helpers = static_cast<unsigned>(std::min<std::size_t>(parallel_worker_count(), task_count)) - (task_count > 0);
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    // A thread that cannot be started leaves its share to the others.
    try {
        for (unsigned worker = 1; worker <= helpers; ++worker) threads.emplace_back(work, worker);
    } catch (const std::system_error&) {
    }
    work(0);
    for (auto& thread : threads) thread.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace plexora
