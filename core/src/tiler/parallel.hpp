#pragma once
// Spreads independent tasks over the machine's cores for the length of one
// call: the calling thread works too, and the call returns when every task
// has run. Tasks are handed out in increasing order of their index.
#include <cstddef>
#include <functional>

namespace plexora {

// How many threads run_in_parallel uses, the caller included; the same
// number for the whole life of the process.
unsigned parallel_worker_count();

// Calls task(index, worker) for every index in [0, task_count); worker is in
// [0, parallel_worker_count()) and is 0 on the calling thread, so per-worker
// state can be kept in an array. The first exception a task throws is thrown
// again on the calling thread after all workers have stopped.
void run_in_parallel(std::size_t task_count, const std::function<void(std::size_t index, unsigned worker)>& task);

}  // namespace plexora
