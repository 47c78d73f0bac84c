#include "test_support.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/cli.hpp"
#include "base/config.hpp"
#include "base/result.hpp"
#include "pdf/page_drawing.hpp"
#include "platform/platform.hpp"
#ifdef _WIN32
#include "platform/windows/error_text.hpp"
#endif

namespace plexora::testing {

namespace {

constexpr const char* role_variable = "PLEXORA_TEST_ROLE";
constexpr const char* role_argument_variable = "PLEXORA_TEST_ROLE_ARGUMENT";
constexpr std::string_view ready_line = "ready\n";

std::map<std::string, Role, std::less<>>& roles() {
    static std::map<std::string, Role, std::less<>> registered;
    return registered;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::filesystem::path unique_temporary_path(std::string_view stem) {
    std::random_device random;
    for (;;) {
        auto path = std::filesystem::temp_directory_path() /
                    utf8_path(std::string(stem) + "-" + std::to_string(random()) + std::to_string(random()));
        std::error_code error;
        if (!std::filesystem::exists(path, error)) return path;
    }
}

}  // namespace

std::filesystem::path unique_temporary_folder(std::string_view stem) {
    for (;;) {
        auto folder = unique_temporary_path(stem);
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) return folder;
        if (error) throw std::runtime_error("no temporary folder: " + error.message());
    }
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // _putenv_s changes the run time's copy and the process's own alike;
    // an empty value removes the variable.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
#endif
}

TempDataHome::TempDataHome() {
    // Cyrillic letters, as in many a user's profile folder, and a space.
    root_ = unique_temporary_folder("plexora тест");
    if (auto old = environment(data_root_variable)) {
        previous_ = *old;
        had_previous_ = true;
    }
    set_environment(data_root_variable, utf8_text(root_));
}

TempDataHome::~TempDataHome() {
    set_environment(data_root_variable, had_previous_ ? std::optional(previous_) : std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempDataHome::data_folder() const { return root_ / std::string(config::app_identifier); }

std::filesystem::path utf8_path(std::string_view text) { return platform::path_from_utf8(text); }

std::string utf8_text(const std::filesystem::path& path) { return platform::utf8_from_path(path); }

bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool to_folder) {
#ifdef _WIN32
    const DWORD flags = (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    if (to_folder)
        std::filesystem::create_directory_symlink(target, link);
    else
        std::filesystem::create_symlink(target, link);
    return true;
#endif
}

std::string caused_failure_text(CausedFailure failure) {
#ifdef _WIN32
    switch (failure) {
    case CausedFailure::missing_file: return platform::win_error_text(ERROR_FILE_NOT_FOUND);
    case CausedFailure::missing_folder: return platform::win_error_text(ERROR_PATH_NOT_FOUND);
    case CausedFailure::folder_in_the_way: return platform::win_error_text(ERROR_DIRECTORY);
    }
#else
    switch (failure) {
    case CausedFailure::missing_file:
    case CausedFailure::missing_folder: return os_error_text(ENOENT);
    case CausedFailure::folder_in_the_way: return os_error_text(EISDIR);
    }
#endif
    throw std::logic_error("unknown failure");
}

bool running_under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

bool register_role(const char* name, Role role) {
    roles().emplace(name, role);
    return true;
}

void report_ready() {
    std::fwrite(ready_line.data(), 1, ready_line.size(), stdout);
    std::fflush(stdout);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), output_(std::exchange(other.output_, -1)), ready_(other.ready_) {}

ChildProcess::~ChildProcess() {
    if (handle_ != -1) kill();
    close_output();
}

#ifdef _WIN32

std::uint64_t file_identity(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!known) throw std::runtime_error("no file information for " + utf8_text(path));
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

// One argument as the C run time splits a command line.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

struct Started {
    HANDLE process = nullptr;
    HANDLE output = nullptr;  // our end of the child's stdout, when asked for
};

// Starts `program` with `args`; stdout and stderr go to `out` and `err`
// (inheritable handles), or into a pipe returned in Started::output.
Started start_process(const std::wstring& program, const std::vector<std::string>& args, HANDLE out, HANDLE err,
                      bool pipe_output) {
    std::wstring command = quoted(program);
    for (const auto& arg : args) command += L" " + quoted(wide(arg));
    Started started;
    HANDLE write_end = nullptr;
    if (pipe_output) {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (!CreatePipe(&started.output, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(started.output, HANDLE_FLAG_INHERIT, 0);
        out = write_end;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    const BOOL created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    if (write_end) CloseHandle(write_end);
    if (!created) throw std::runtime_error("CreateProcessW failed: " + std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    started.process = info.hProcess;
    return started;
}

HANDLE inheritable_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::wstring this_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

}  // namespace

int run_host_command(const std::string& command, const std::filesystem::path& folder) {
    // wine starts a Unix program as a process of its own, without a handle
    // to wait on or our pipes: the shell writes the command's status into a
    // file of the folder (whole, by a rename) and the test waits for it.
    const auto status_file = folder / "host-command-status";
    std::filesystem::remove(status_file);
    const std::string script = "(" + command +
                               ") >/dev/null 2>&1 </dev/null; echo $? > host-command-status.tmp && "
                               "mv host-command-status.tmp host-command-status";
    std::wstring line = L"sh -c " + quoted(wide(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &info)) {
        throw std::runtime_error("the host's shell could not be started: " + std::to_string(GetLastError()));
    }
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!std::filesystem::exists(status_file)) {
        if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("no end of host command: " + command);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::stoi(read_text(status_file));
}

ProcessResult run_plexora(const std::vector<std::string>& args, std::chrono::seconds limit) {
    const auto out_path = unique_temporary_path("plexora-out");
    const auto err_path = unique_temporary_path("plexora-err");
    HANDLE out = inheritable_file(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable_file(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    auto started = start_process(std::filesystem::path(PLEXORA_BINARY).wstring(), args, out, err, false);
    CloseHandle(out);
    CloseHandle(err);
    const DWORD wait = limit.count() > 0 ? static_cast<DWORD>(limit.count() * 1000) : INFINITE;
    DWORD code = 0;
    if (WaitForSingleObject(started.process, wait) == WAIT_TIMEOUT) {
        TerminateProcess(started.process, 137);
        WaitForSingleObject(started.process, INFINITE);
        code = static_cast<DWORD>(-1);
    } else {
        GetExitCodeProcess(started.process, &code);
    }
    CloseHandle(started.process);
    // A Windows console program ends its lines with "\r\n"; the tests
    // compare the text.
    ProcessResult result{static_cast<int>(code), without_carriage_returns(read_text(out_path)),
                         without_carriage_returns(read_text(err_path))};
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    std::filesystem::remove(err_path, ignored);
    return result;
}

ChildProcess ChildProcess::start_plexora(const std::vector<std::string>& args) {
    HANDLE nothing = inheritable_file("NUL", GENERIC_WRITE, OPEN_EXISTING);
    auto started = start_process(std::filesystem::path(PLEXORA_BINARY).wstring(), args, nothing, nothing, false);
    CloseHandle(nothing);
    return ChildProcess(reinterpret_cast<std::intptr_t>(started.process));
}

ChildProcess ChildProcess::start_role(const std::string& role, const std::string& argument) {
    set_environment(role_variable, role);
    set_environment(role_argument_variable, argument);
    auto started = start_process(this_program(), {}, nullptr, GetStdHandle(STD_ERROR_HANDLE), true);
    set_environment(role_variable, std::nullopt);
    set_environment(role_argument_variable, std::nullopt);
    ChildProcess child(reinterpret_cast<std::intptr_t>(started.process), reinterpret_cast<std::intptr_t>(started.output));
    child.ready_ = child.next_report();
    return child;
}

bool ChildProcess::next_report() {
    if (output_ == -1) return false;
    char line[ready_line.size()] = {};
    DWORD got = 0, total = 0;
    while (total < sizeof line &&
           ReadFile(reinterpret_cast<HANDLE>(output_), line + total, sizeof line - total, &got, nullptr) && got > 0)
        total += got;
    return std::string_view(line, total) == ready_line;
}

void ChildProcess::close_output() {
    if (output_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(output_, -1)));
}

void ChildProcess::kill() {
    if (handle_ == -1) return;
    HANDLE process = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    TerminateProcess(process, 137);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

int ChildProcess::wait() {
    if (handle_ == -1) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return static_cast<int>(code);
}

#else

std::uint64_t file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no file information for " + path.string());
    return static_cast<std::uint64_t>(info.st_ino);
}

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// Runs `binary` with `args` in a child whose stdout and stderr are `out` and
// `err`; with a `limit`, the child is killed once it has run that long.
pid_t spawn(const std::string& binary, const std::vector<std::string>& args, int out, int err,
            std::chrono::seconds limit = {}) {
    pid_t child = ::fork();
    if (child == 0) {
        if (out >= 0) ::dup2(out, STDOUT_FILENO);
        if (err >= 0) ::dup2(err, STDERR_FILENO);
        // The alarm outlives exec.
        if (limit.count() > 0) ::alarm(static_cast<unsigned>(limit.count()));
        std::vector<char*> argv;
        std::string program = binary;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return child;
}

}  // namespace

int run_host_command(const std::string& command, const std::filesystem::path& folder) {
    const std::string line = "cd '" + folder.string() + "' && (" + command + ") >/dev/null 2>&1 </dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ProcessResult run_plexora(const std::vector<std::string>& args, std::chrono::seconds limit) {
    std::string out_path = (std::filesystem::temp_directory_path() / "plexora-out-XXXXXX").string();
    std::string err_path = (std::filesystem::temp_directory_path() / "plexora-err-XXXXXX").string();
    int out_fd = ::mkstemp(out_path.data());
    int err_fd = ::mkstemp(err_path.data());
    const pid_t child = spawn(PLEXORA_BINARY, args, out_fd, err_fd, limit);
    int status = 0;
    ::waitpid(child, &status, 0);
    ProcessResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return result;
}

ChildProcess ChildProcess::start_plexora(const std::vector<std::string>& args) {
    const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = spawn(PLEXORA_BINARY, args, nothing, nothing);
    ::close(nothing);
    return ChildProcess(child);
}

ChildProcess ChildProcess::start_role(const std::string& role, const std::string& argument) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    set_environment(role_variable, role);
    set_environment(role_argument_variable, argument);
    const pid_t child = spawn("/proc/self/exe", {}, output[1], -1);
    set_environment(role_variable, std::nullopt);
    set_environment(role_argument_variable, std::nullopt);
    ::close(output[1]);
    ChildProcess process(child, output[0]);
    process.ready_ = process.next_report();
    return process;
}

bool ChildProcess::next_report() {
    if (output_ == -1) return false;
    char line[ready_line.size()] = {};
    std::size_t total = 0;
    for (ssize_t got; total < sizeof line && (got = ::read(static_cast<int>(output_), line + total, sizeof line - total)) > 0;)
        total += static_cast<std::size_t>(got);
    return std::string_view(line, total) == ready_line;
}

void ChildProcess::close_output() {
    if (output_ != -1) ::close(static_cast<int>(std::exchange(output_, -1)));
}

void ChildProcess::kill() {
    if (handle_ == -1) return;
    const auto child = static_cast<pid_t>(std::exchange(handle_, -1));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

int ChildProcess::wait() {
    if (handle_ == -1) return -1;
    const auto child = static_cast<pid_t>(std::exchange(handle_, -1));
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace plexora::testing

// Every test program: the tests, the role it was started in, or the helper
// that draws PDF pages (started as the running executable).
int main(int argc, char** argv) {
    if (const char* role = std::getenv("PLEXORA_TEST_ROLE"); role && *role) {
        const auto found = plexora::testing::roles().find(std::string_view(role));
        if (found == plexora::testing::roles().end()) return 126;
#ifdef _WIN32
        // The reports are bytes: the C library's text mode would send "\r\n".
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        const char* argument = std::getenv("PLEXORA_TEST_ROLE_ARGUMENT");
        return found->second(argument ? argument : "");
    }
    if (argc > 1 && std::string_view(argv[1]) == plexora::render_page_switch) {
        std::vector<std::string_view> args(argv + 1, argv + argc);
        return plexora::run_cli(args, std::cout, std::cerr);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
