#pragma once
// Shared helpers for the unit tests: a private data home and a way to run the
// real binary.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plexora::testing {

// The variable that points the program at its per-user data root: the XDG
// data home on Linux, the test-only override of RoamingAppData on Windows.
#ifdef _WIN32
inline constexpr const char* data_root_variable = "PLEXORA_TEST_DATA_ROOT";
#else
inline constexpr const char* data_root_variable = "XDG_DATA_HOME";
#endif

// A fresh temporary folder that data_root_variable points at while the
// object lives; the data folder is root() / app identifier.
class TempDataHome {
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_folder() const;

private:
    std::filesystem::path root_;
    std::string previous_;
    bool had_previous_ = false;
};

struct ProcessResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the built plexora binary with the current environment. With a
// `limit`, a run that takes longer is killed (exit_code -1).
ProcessResult run_plexora(const std::vector<std::string>& args, std::chrono::seconds limit = {});

// Runs `command` in the host's POSIX shell in `folder` (its output thrown
// away) and returns its exit status: the tools the tests take as peers
// (minisign, openssl) are the host's, also for the Windows build under wine.
// The command names files relative to `folder`.
int run_host_command(const std::string& command, const std::filesystem::path& folder);

// Sets (or, with no value, removes) a variable of this process's
// environment, which the processes it starts inherit.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// A process started by a test: the plexora binary, or this test program in a
// role (see PLEXORA_TEST_ROLE). Killed, as a crash would end it, when the
// object goes while it still runs.
class ChildProcess {
public:
    // The plexora binary with these arguments; its output is thrown away.
    static ChildProcess start_plexora(const std::vector<std::string>& args);
    // This test program running the role `role` with `argument`; returns once
    // the role called report_ready(), or with a process that failed.
    static ChildProcess start_role(const std::string& role, const std::string& argument);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // Whether the role reported ready (always true for the plexora binary).
    bool ready() const { return ready_; }
    // Waits for the role's next report_ready(); false once it ended.
    bool next_report();
    // Ends the process at once: nothing of it runs any more, nothing is cleaned up.
    void kill();
    // Its exit code, once it ended.
    int wait();

private:
    explicit ChildProcess(std::intptr_t handle, std::intptr_t output = -1) : handle_(handle), output_(output) {}
    void close_output();
    std::intptr_t handle_;
    std::intptr_t output_;  // our end of a role's stdout
    bool ready_ = true;
};

// What a test program does when started in a role; its result is the exit code.
using Role = int (*)(const std::string& argument);
// Adds a role; used at static initialisation by PLEXORA_TEST_ROLE.
bool register_role(const char* name, Role role);
// Tells the process that started this role that it may go on (the first
// time) or that the role passed the next point (next_report).
void report_ready();

#define PLEXORA_TEST_ROLE_CONCAT(a, b) a##b
#define PLEXORA_TEST_ROLE_NAME(a, b) PLEXORA_TEST_ROLE_CONCAT(a, b)
// Defines a role of this test program: PLEXORA_TEST_ROLE(hold_folder) { … return 0; }
// with `argument` in scope.
#define PLEXORA_TEST_ROLE(name)                                                                            \
    static int PLEXORA_TEST_ROLE_NAME(role_, name)(const std::string& argument);                          \
    [[maybe_unused]] static const bool PLEXORA_TEST_ROLE_NAME(role_registered_, name) =                    \
        ::plexora::testing::register_role(#name, PLEXORA_TEST_ROLE_NAME(role_, name));                    \
    static int PLEXORA_TEST_ROLE_NAME(role_, name)([[maybe_unused]] const std::string& argument)

// A new, empty folder in the system's temporary folder.
std::filesystem::path unique_temporary_folder(std::string_view stem);

// Paths to and from UTF-8 text, the same on every system.
std::filesystem::path utf8_path(std::string_view text);
std::string utf8_text(const std::filesystem::path& path);

// What tells one file from another on its volume (the inode on Linux, the
// file index on Windows): a file replaced by a rename gets a new one.
std::uint64_t file_identity(const std::filesystem::path& path);

// Makes `link` a symbolic link to `target` (a folder's link when
// `to_folder`); false where the system makes none: wine answers success
// and makes nothing, so the tests of link refusal need a real Windows.
bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool to_folder);

// Failures the tests cause on purpose, which every system reports in words
// and with a code of its own.
enum class CausedFailure {
    missing_file,       // the file is not there
    missing_folder,     // the folder it would be in is not there
    folder_in_the_way,  // a folder stands where a file is read or written
};
// The text os_error_text gives for `failure` on this system.
std::string caused_failure_text(CausedFailure failure);

// Whether the Windows build runs under wine rather than Windows.
bool running_under_wine();

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace plexora::testing
