#pragma once
// A helper program started by us whose standard output comes back through a
// pipe: work that could crash or hang (a PDF page drawn by a library we do not
// control) runs there, so that only the helper goes down with it. The caller
// bounds the helper's memory and, by the deadlines of its reads, its time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace plexora::platform {

struct ChildLimits {
    // The most memory the helper may take for its own data from its first
    // instruction on (Linux: its data segment and private writable mappings,
    // RLIMIT_DATA; Windows: the committed memory of its job). 0 sets no
    // limit. An allocation beyond it fails inside the helper. The libraries
    // an executable links may reserve much at load (WebKit's allocators take
    // some 200 MiB of address space here, mostly never touched), so this is
    // a backstop; the helper's own limit_own_memory is the tight one.
    std::uint64_t memory_bytes = 0;
};

// How a helper ended.
struct ChildExit {
    // Its own exit with `code`; otherwise it was ended from outside or by a
    // fault, and `code` is the signal (Linux) or the exception code (Windows;
    // 3 after abort()).
    bool exited = false;
    int code = 0;
};

class ChildProcess {
public:
    // Starts `program` with `arguments` (UTF-8, each passed as one argument,
    // never through a shell). Its standard input reads nothing, its standard
    // output comes to read(), its standard error is thrown away, and it
    // inherits no other handle of ours. The helper ends with us: when this
    // object goes, it is killed if it still runs.
    static Result<ChildProcess> start(const std::filesystem::path& program, std::span<const std::string> arguments,
                                      const ChildLimits& limits);

    ChildProcess(ChildProcess&& other) noexcept
        : process_(std::exchange(other.process_, no_handle)),
          output_(std::exchange(other.output_, no_handle)),
          job_(std::exchange(other.job_, no_handle)),
          ended_(other.ended_) {}
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    struct Output {
        std::size_t bytes = 0;   // read into the front of the buffer
        bool ended = false;      // the helper closed its output (it ended or is ending)
        bool timed_out = false;  // nothing came before the deadline
    };
    // Reads what the helper wrote, at most buffer.size() bytes, waiting for
    // the first of them until `deadline`; returns as soon as some are there.
    Result<Output> read(std::span<std::uint8_t> buffer, std::chrono::steady_clock::time_point deadline);

    // Ends the helper at once (a helper that already ended is left alone).
    void kill();

    // Waits until the helper ended and tells how. Once only.
    ChildExit wait();

private:
    static constexpr std::intptr_t no_handle = -1;
    ChildProcess(std::intptr_t process, std::intptr_t output, std::intptr_t job)
        : process_(process), output_(output), job_(job) {}
    std::intptr_t process_;  // Linux: the process id; Windows: the process handle
    std::intptr_t output_;   // our end of the helper's standard output
    std::intptr_t job_;      // Windows: the job that holds the helper's limits
    bool ended_ = false;     // reaped by wait()
};

// The executable of the running program, for starting it again as a helper.
Result<std::filesystem::path> own_executable();

// For a helper, once it has started: from now on it may take at most
// `more_bytes` more memory for its own data than it holds now (Linux: its
// data limit set to what it has plus that; Windows: a job of its own with
// that much more committed memory). An allocation beyond it fails.
Status limit_own_memory(std::uint64_t more_bytes);

// For a helper: writes all of `bytes` to its standard output as they are
// (binary, no buffering, no translation of line ends).
Status write_standard_output(std::span<const std::uint8_t> bytes);

}  // namespace plexora::platform
