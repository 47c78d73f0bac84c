// Linux helpers: fork and exec with close-on-exec pipes; the memory limit is
// set between the two, so it holds from the helper's first instruction.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plexora::platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Descriptor() { reset(); }
    void reset(int fd = -1) {
        if (fd_ != -1) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Status make_pipe(Descriptor& read_end, Descriptor& write_end) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    read_end = Descriptor(ends[0]);
    write_end = Descriptor(ends[1]);
    return {};
}

// Between fork and exec only async-signal-safe calls: no allocation, no locks.
[[noreturn]] void become_helper(const char* program, char* const* argv, int output, int null_input, int exec_report,
                                const ChildLimits& limits) {
    // A helper whose starter died has nobody to write to.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    bool ok = ::dup2(null_input, STDIN_FILENO) != -1 && ::dup2(output, STDOUT_FILENO) != -1 &&
              ::dup2(null_input, STDERR_FILENO) != -1;
    if (ok && limits.memory_bytes) {
        const rlimit limit{static_cast<rlim_t>(limits.memory_bytes), static_cast<rlim_t>(limits.memory_bytes)};
        ok = ::setrlimit(RLIMIT_DATA, &limit) == 0;
    }
    if (ok) ::execv(program, argv);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(exec_report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program, std::span<const std::string> arguments,
                                         const ChildLimits& limits) {
    // Everything the helper's side needs is made before the fork.
    const std::string program_text = program.string();
    std::vector<std::string> words{program_text};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Descriptor output_read, output_write, report_read, report_write;
    if (auto made = make_pipe(output_read, output_write); !made) return fail(made.error());
    if (auto made = make_pipe(report_read, report_write); !made) return fail(made.error());
    Descriptor null_input(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_input.get() == -1) return fail(os_error_text(errno));

    const pid_t child = ::fork();
    if (child == -1) return fail(os_error_text(errno));
    if (child == 0)
        become_helper(program_text.c_str(), argv.data(), output_write.get(), null_input.get(), report_write.get(),
                      limits);

    output_write.reset();
    report_write.reset();
    // The report pipe closes at exec (close-on-exec) or carries exec's error.
    int error = 0;
    ssize_t got;
    do got = ::read(report_read.get(), &error, sizeof error);
    while (got == -1 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(child, nullptr, 0);
        return fail(os_error_text(error));
    }
    return ChildProcess(child, output_read.release(), no_handle);
}

ChildProcess::~ChildProcess() {
    if (process_ != no_handle && !ended_) {
        kill();
        wait();
    }
    if (output_ != no_handle) ::close(static_cast<int>(output_));
}

Result<ChildProcess::Output> ChildProcess::read(std::span<std::uint8_t> buffer,
                                                 std::chrono::steady_clock::time_point deadline) {
    const int fd = static_cast<int>(output_);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        const int wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        const int ready = ::poll(&watched, 1, wait_ms);
        if (ready == -1) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (ready == 0) return Output{.timed_out = true};
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == -1) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(os_error_text(errno));
        }
        return Output{.bytes = static_cast<std::size_t>(got), .ended = got == 0};
    }
}

void ChildProcess::kill() {
    if (process_ != no_handle && !ended_) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

ChildExit ChildProcess::wait() {
    if (process_ == no_handle || ended_) return {};
    int status = 0;
    pid_t done;
    do done = ::waitpid(static_cast<pid_t>(process_), &status, 0);
    while (done == -1 && errno == EINTR);
    ended_ = true;
    if (done == -1) return {};
    if (WIFEXITED(status)) return {.exited = true, .code = WEXITSTATUS(status)};
    return {.exited = false, .code = WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

Result<std::filesystem::path> own_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(os_error_text(error));
    return path;
}

Status limit_own_memory(std::uint64_t more_bytes) {
    // VmData counts exactly what RLIMIT_DATA limits.
    std::ifstream status("/proc/self/status");
    std::string line;
    std::uint64_t data_kib = 0;
    bool found = false;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmData:")) continue;
        std::istringstream(line.substr(7)) >> data_kib;
        found = true;
        break;
    }
    if (!found) return fail("VmData is missing from /proc/self/status");
    const rlim_t limit = static_cast<rlim_t>(data_kib * 1024 + more_bytes);
    rlimit current{};
    if (::getrlimit(RLIMIT_DATA, &current) != 0) return fail(os_error_text(errno));
    const rlimit lowered{std::min(limit, current.rlim_cur), std::min(limit, current.rlim_max)};
    if (::setrlimit(RLIMIT_DATA, &lowered) != 0) return fail(os_error_text(errno));
    return {};
}

Status write_standard_output(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written == -1) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace plexora::platform
