#include "tiler/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace plexora {

unsigned parallel_worker_count() {
    // Beyond a handful of threads the disk and the allocator, not the cores,
    // set the pace of tiling.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void run_in_parallel(std::size_t task_count, const std::function<void(std::size_t, unsigned)>& task) {
    std::atomic<std::size_t> next{0};
    auto work = [&](unsigned worker) {
        for (std::size_t index = next++; index < task_count; index = next++) task(index, worker);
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
}

}  // namespace plexora
