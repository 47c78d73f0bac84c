// The single instance on Windows: a named mutex decides which start is the
// first (the system drops it with a dead process); the first listens on a
// named pipe that refuses remote clients. Both names carry a hash of the data
// folder, so windows of other data folders never meet. Messages are framed by
// a 4-byte length, since a pipe's writer cannot end its half alone.
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/single_instance.hpp"

namespace plexora::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto claim_deadline = 5s;
constexpr auto claim_retry = 20ms;
constexpr DWORD exchange_timeout_ms = 3000;
constexpr std::size_t answer_limit = 4096;

std::string win_error_text(DWORD code) {
    return os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() {
        if (handle_) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

std::wstring wide_key(const std::filesystem::path& data_folder) {
    const auto key = instance_key(data_folder);
    return std::wstring(key.begin(), key.end());
}

std::wstring pipe_name(const std::filesystem::path& data_folder) {
    return L"\\\\.\\pipe\\ru.plexora.viewer-" + wide_key(data_folder);
}

std::wstring mutex_name(const std::filesystem::path& data_folder) {
    return L"Local\\ru.plexora.viewer-" + wide_key(data_folder);
}

// One overlapped read or write of exactly `size` bytes, bounded in time.
Status transfer(HANDLE pipe, bool write, char* data, DWORD size) {
    while (size > 0) {
        Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done) return fail(win_error_text(GetLastError()));
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        BOOL started = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                             : ReadFile(pipe, data, size, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) return fail(win_error_text(GetLastError()));
        if (WaitForSingleObject(done.get(), exchange_timeout_ms) != WAIT_OBJECT_0) {
            CancelIo(pipe);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
            return fail("другая сторона не ответила вовремя");
        }
        DWORD moved = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return fail(win_error_text(GetLastError()));
        if (moved == 0) return fail("другая сторона прервала обмен");
        data += moved;
        size -= moved;
    }
    return {};
}

Status send_framed(HANDLE pipe, std::string bytes) {
    auto size = static_cast<std::uint32_t>(bytes.size());
    char header[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                      static_cast<char>(size >> 24)};
    if (auto sent = transfer(pipe, true, header, 4); !sent) return sent;
    return transfer(pipe, true, bytes.data(), static_cast<DWORD>(bytes.size()));
}

Result<std::string> receive_framed(HANDLE pipe, std::size_t limit) {
    unsigned char header[4];
    if (auto got = transfer(pipe, false, reinterpret_cast<char*>(header), 4); !got) return fail(got.error());
    std::size_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (std::size_t{header[3]} << 24);
    if (size > limit) return fail("сообщение слишком длинное");
    std::string bytes(size, '\0');
    if (size > 0)
        if (auto got = transfer(pipe, false, bytes.data(), static_cast<DWORD>(size)); !got) return fail(got.error());
    return bytes;
}

Result<Handle> create_pipe(const std::wstring& name, bool first) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    Handle pipe(CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    if (!pipe) return fail(win_error_text(GetLastError()));
    return pipe;
}

class PipeListener final : public InstanceListener {
public:
    PipeListener(Handle mutex, std::wstring name, Handle pipe, Handle stop, InstanceHandler handler)
        : mutex_(std::move(mutex)),
          name_(std::move(name)),
          pipe_(std::move(pipe)),
          stop_(std::move(stop)),
          handler_(std::move(handler)) {
        thread_ = std::thread([this] { listen(); });
    }

    ~PipeListener() override {
        SetEvent(stop_.get());
        thread_.join();
    }

private:
    void listen() {
        for (;;) {
            Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!connected) return;
            OVERLAPPED overlapped{};
            overlapped.hEvent = connected.get();
            if (!ConnectNamedPipe(pipe_.get(), &overlapped)) {
                DWORD error = GetLastError();
                if (error == ERROR_PIPE_CONNECTED) SetEvent(connected.get());
                else if (error != ERROR_IO_PENDING) return;
            }
            HANDLE waits[2] = {connected.get(), stop_.get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(pipe_.get());
                DWORD ignored = 0;
                GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE);
                return;
            }
            serve();
            DisconnectNamedPipe(pipe_.get());
        }
    }

    void serve() {
        auto message = receive_framed(pipe_.get(), instance_message_limit);
        auto paths = message ? decode_instance_message(*message) : Result<std::vector<std::string>>(fail(message.error()));
        if (!paths) {
            (void)send_framed(pipe_.get(), std::string(instance_refused_prefix) + paths.error());
            return;
        }
        (void)send_framed(pipe_.get(), std::string(instance_accepted));
        if (handler_) handler_(std::move(*paths));
    }

    Handle mutex_;
    std::wstring name_;
    Handle pipe_;
    Handle stop_;
    InstanceHandler handler_;
    std::thread thread_;
};

enum class Exchange { answered, nobody_listening };

Result<Exchange> hand_over(const std::filesystem::path& data_folder, std::string_view message) {
    const auto name = pipe_name(data_folder);
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        DWORD error = GetLastError();
        // Not there yet, or busy serving another start.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY) return Exchange::nobody_listening;
        return fail(win_error_text(error));
    }
    if (auto sent = send_framed(pipe.get(), std::string(message)); !sent) return fail(sent.error());
    auto answer = receive_framed(pipe.get(), answer_limit);
    if (!answer) return fail(answer.error());
    if (*answer == instance_accepted) return Exchange::answered;
    if (answer->starts_with(instance_refused_prefix)) return fail(answer->substr(instance_refused_prefix.size()));
    return fail("открытое окно ответило непонятно");
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& data_folder,
                                            std::span<const std::string> paths, InstanceHandler handler) {
    const std::string message = encode_instance_message(paths);
    const auto deadline = std::chrono::steady_clock::now() + claim_deadline;
    const auto name = pipe_name(data_folder);
    for (;;) {
        Handle mutex(CreateMutexW(nullptr, TRUE, mutex_name(data_folder).c_str()));
        if (!mutex) return fail(win_error_text(GetLastError()));
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            auto pipe = create_pipe(name, true);
            if (!pipe) return fail(pipe.error());
            Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!stop) return fail(win_error_text(GetLastError()));
            return InstanceClaim(std::make_unique<PipeListener>(std::move(mutex), name, std::move(*pipe),
                                                                std::move(stop), std::move(handler)));
        }
        mutex = Handle();
        auto handed = hand_over(data_folder, message);
        if (!handed) return fail(handed.error());
        if (*handed == Exchange::answered) return InstanceClaim(HandedOver{});
        if (std::chrono::steady_clock::now() >= deadline) return fail("открытое окно не отвечает");
        std::this_thread::sleep_for(claim_retry);
    }
}

Status send_instance_message(const std::filesystem::path& data_folder, std::string_view message) {
    auto handed = hand_over(data_folder, message);
    if (!handed) return fail(handed.error());
    if (*handed == Exchange::nobody_listening) return fail("открытого окна нет");
    return {};
}

}  // namespace plexora::platform
