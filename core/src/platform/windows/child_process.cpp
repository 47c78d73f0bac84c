// Windows helpers: CreateProcessW with only the pipe's and NUL's handles
// inherited, held in a job object that carries the memory limit and ends the
// helper when we close it.
#include <windows.h>
#include <psapi.h>

#include "platform/child_process.hpp"
#include "platform/windows/error_text.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

namespace plexora::platform {

namespace {

// The exit code of a process the C runtime's abort() ended.
constexpr DWORD abort_exit_code = 3;

// Sole owner of a Win32 handle. The calls here report failure in two ways, CreateFileW with
// INVALID_HANDLE_VALUE and CreateJobObjectW with null; the constructor folds both into null, so
// one test of get() covers either and the destructor closes only real handles.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    // Gives up ownership without closing. start() does this only in its last line, so an earlier
    // return closes whatever was opened.
    HANDLE release() { return std::exchange(handle_, nullptr); }

private:
    HANDLE handle_;
};

// A process attribute list with room for one attribute, the handles a child may inherit. get() is
// null if either setup step failed. The system keeps a pointer to the handle array rather than a
// copy, so the vector passed in must outlive this object and must not be resized meanwhile.
class AttributeList {
public:
    explicit AttributeList(std::vector<HANDLE>& inherited) {
        SIZE_T size = 0;
        // Expected to fail: with no list given, it only reports how many bytes one needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        initialised_ = true;
        // On failure only list_ is cleared. initialised_ stays true, because a list that was set
        // up must still be deleted, and the destructor therefore finds it through storage_.
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       inherited.size() * sizeof(HANDLE), nullptr, nullptr))
            list_ = nullptr;
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() {
        if (initialised_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool initialised_ = false;
};

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

// Prepares pipe, NUL device and job first and creates the process last. Our copy of the pipe's
// write end closes on return; if it stayed open, read() would never see the pipe break after the
// helper ends.
Result<ChildProcess> ChildProcess::start(const std::filesystem::path& program, std::span<const std::string> arguments,
                                         const ChildLimits& limits) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return fail(win_error_text(GetLastError()));
    Handle output_read(read_end), output_write(write_end);
    // Our end stays ours.
    if (!SetHandleInformation(output_read.get(), HANDLE_FLAG_INHERIT, 0)) return fail(win_error_text(GetLastError()));
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_device.get()) return fail(win_error_text(GetLastError()));

    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.get()) return fail(win_error_text(GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job_limits{};
    job_limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // Zero means no memory limit; the job then only ties the helper's life to ours. The limit is
    // on the committed memory of each process in the job, not on their sum.
    if (limits.memory_bytes) {
        job_limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        job_limits.ProcessMemoryLimit = static_cast<SIZE_T>(limits.memory_bytes);
    }
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &job_limits, sizeof job_limits))
        return fail(win_error_text(GetLastError()));

    // Only these two handles reach the helper, whatever else is inheritable.
    std::vector<HANDLE> inherited{output_write.get(), null_device.get()};
    AttributeList attributes(inherited);
    if (!attributes.get()) return fail(win_error_text(GetLastError()));
    STARTUPINFOEXW startup{};
    // The size of the extended structure, not of the StartupInfo inside it: together with
    // EXTENDED_STARTUPINFO_PRESENT it makes the system look at lpAttributeList.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    // Input from NUL ends at once, and error output sent there is discarded; only standard output
    // comes back to us.
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = output_write.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes.get();

    const std::wstring program_wide = program.wstring();
    std::vector<std::string> tokens{quote_windows_argument(to_utf8(program_wide))};
    for (const auto& argument : arguments) tokens.push_back(quote_windows_argument(argument));
    // Not const, since CreateProcessW may write into the command line it is given.
    std::wstring command_line = to_wide(join_parameters(tokens));
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so no instruction of it runs unlimited.
    if (!CreateProcessW(program_wide.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &process))
        return fail(win_error_text(GetLastError()));
    Handle process_handle(process.hProcess), thread(process.hThread);
    if (!AssignProcessToJobObject(job.get(), process_handle.get())) {
        // Saved before TerminateProcess can overwrite it. The helper must be ended by hand here:
        // it never joined the job, so closing the job would leave it suspended.
        const DWORD error = GetLastError();
        TerminateProcess(process_handle.get(), 1);
        return fail(win_error_text(error));
    }
    ResumeThread(thread.get());
    return ChildProcess(as_value(process_handle.release()), as_value(output_read.release()), as_value(job.release()));
}

// A helper not yet waited for is killed and then waited for, so it has ended before its handles
// close.
ChildProcess::~ChildProcess() {
    if (process_ != no_handle && !ended_) {
        kill();
        wait();
    }
    if (output_ != no_handle) CloseHandle(as_handle(output_));
    if (process_ != no_handle) CloseHandle(as_handle(process_));
    // Closing the job ends anything still in it.
    if (job_ != no_handle) CloseHandle(as_handle(job_));
}

// Returns as soon as there is something to tell: bytes, the end of the pipe, or a timeout. Data is
// looked for before the deadline is checked, so a deadline already past still yields bytes that
// are waiting.
Result<ChildProcess::Output> ChildProcess::read(std::span<std::uint8_t> buffer,
                                                 std::chrono::steady_clock::time_point deadline) {
    // Anonymous pipes have no overlapped reads: look for data, and wait on the
    // helper's end in short steps until some comes or the deadline passes.
    const HANDLE pipe = as_handle(output_);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) return Output{.ended = true};
            return fail(win_error_text(error));
        }
        if (available > 0) {
            DWORD got = 0;
            // Never asks for more than is already there, so ReadFile does not block: with 5000
            // bytes waiting and room for 65536, it reads 5000.
            const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>({buffer.size(), available, 1u << 30}));
            if (!ReadFile(pipe, buffer.data(), wanted, &got, nullptr)) {
                const DWORD error = GetLastError();
                if (error == ERROR_BROKEN_PIPE) return Output{.ended = true};
                return fail(win_error_text(error));
            }
            return Output{.bytes = got};
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Output{.timed_out = true};
        // Rounded up, so 0.3 ms left waits 1 ms instead of spinning with a wait of 0; 250 ms left
        // is cut to a step of 10.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        WaitForSingleObject(as_handle(process_), static_cast<DWORD>(std::min<long long>(left, 10)));
    }
}

// Only asks for the end; wait() confirms it. A helper ended this way has exit code 1, which wait()
// reports as an ordinary exit.
void ChildProcess::kill() {
    if (process_ != no_handle && !ended_) TerminateProcess(as_handle(process_), 1);
}

// Blocks without a time limit and gives the exit code once; a later call returns a default
// ChildExit.
ChildExit ChildProcess::wait() {
    if (process_ == no_handle || ended_) return {};
    WaitForSingleObject(as_handle(process_), INFINITE);
    ended_ = true;
    // For example, 0xC0000005 gives exited = false with code -1073741819, 3 gives exited = false,
    // and 2 gives exited = true.
    DWORD code = 0;
    if (!GetExitCodeProcess(as_handle(process_), &code)) return {};
    // NTSTATUS error values (an access violation, a stack overflow) are
    // faults, and so is the C runtime's abort(), which ends the process with 3.
    if (code >= 0xC0000000u || code == abort_exit_code) return {.exited = false, .code = static_cast<int>(code)};
    return {.exited = true, .code = static_cast<int>(code)};
}

Result<std::filesystem::path> own_executable() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut and the full buffer size returned, so a length equal to
        // the size means trying again with twice the room: 260, 520, 1040.
        const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return fail(win_error_text(GetLastError()));
        if (length < program.size()) {
            program.resize(length);
            return std::filesystem::path(program);
        }
        program.resize(program.size() * 2);
    }
}

// Caps this process at what it has committed now plus `more_bytes`: with 50 MiB in use and 200 MiB
// more allowed, the limit is 250 MiB.
Status limit_own_memory(std::uint64_t more_bytes) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return fail(win_error_text(GetLastError()));
    // A job of our own inside the starter's (jobs nest since Windows 8); its
    // handle stays open for the rest of the process, which the job outlives.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return fail(win_error_text(GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(counters.PrivateUsage + more_bytes);
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        const DWORD error = GetLastError();
        CloseHandle(job);
        return fail(win_error_text(error));
    }
    return {};
}

Status write_standard_output(std::span<const std::uint8_t> bytes) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so large output goes in pieces: 2.5 GiB as 1, 1 and 0.5
        // GiB. The loop advances by what was really written, which may be less than the piece.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!WriteFile(output, bytes.data(), chunk, &written, nullptr)) return fail(win_error_text(GetLastError()));
        bytes = bytes.subspan(written);
    }
    return {};
}

}  // namespace plexora::platform
