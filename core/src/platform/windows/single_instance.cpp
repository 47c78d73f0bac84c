// The single instance on Windows: a named mutex decides which start is the
// first (the system drops it with a dead process); the first listens on a
// named pipe that refuses remote clients. Both names carry a hash of the data
// folder, so windows of other data folders never meet. Messages are framed by
// a 4-byte length, since a pipe's writer cannot end its half alone.
//
// The listener keeps several instances of the pipe and serves the starts on
// them side by side with overlapped I/O from one thread, every one against
// its own deadline; one instance is always left waiting for the next start.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/single_instance.hpp"
#include "platform/windows/error_text.hpp"

namespace plexora::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a later start keeps trying while the first one is still starting
// to listen (or ending, or too busy to take it).
constexpr auto claim_deadline = 5s;
constexpr auto claim_retry = 20ms;
// A later start waits a little longer than the listener gives it, so an
// answer sent at the listener's last moment still arrives.
constexpr auto sender_exchange_limit = instance_exchange_limit + 2s;
constexpr std::size_t answer_limit = 4096;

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

// Milliseconds for a wait until `deadline`, never negative, rounded up.
DWORD milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// Waits for the pending operation on `overlapped` to end and forgets it, so
// its buffer and event may go.
void cancel_pending(HANDLE pipe, OVERLAPPED& overlapped) {
    CancelIoEx(pipe, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
}

// A framed message: its length in 4 bytes (least significant first), then it.
std::string framed(std::string_view bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::string frame{static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                      static_cast<char>(size >> 24)};
    frame.append(bytes);
    return frame;
}

std::size_t frame_length(const unsigned char* header) {
    return header[0] | (header[1] << 8) | (header[2] << 16) | (std::size_t{header[3]} << 24);
}

// ---- the later start's side ------------------------------------------------

// The errors of a later start's exchange: a Win32 code, or the deadline.
constexpr DWORD out_of_time = WAIT_TIMEOUT;

std::string exchange_failure_text(DWORD error) {
    if (error == out_of_time) return "открытое окно не ответило вовремя";
    if (error == ERROR_MORE_DATA) return "открытое окно ответило слишком длинно";
    return win_error_text(error);
}

// The listener let the start go unanswered (too busy, or ending).
bool dropped_by_listener(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// Exactly `size` bytes read or written by `deadline`; 0, or why not.
DWORD transfer(HANDLE pipe, bool write, char* data, DWORD size, Clock::time_point deadline) {
    while (size > 0) {
        Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done) return GetLastError();
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        BOOL started = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                             : ReadFile(pipe, data, size, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) return GetLastError();
        if (WaitForSingleObject(done.get(), milliseconds_until(deadline)) != WAIT_OBJECT_0) {
            cancel_pending(pipe, overlapped);
            return out_of_time;
        }
        DWORD moved = 0;
        if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return GetLastError();
        if (moved == 0) return ERROR_BROKEN_PIPE;
        data += moved;
        size -= moved;
    }
    return 0;
}

DWORD send_framed(HANDLE pipe, std::string_view bytes, Clock::time_point deadline) {
    std::string frame = framed(bytes);
    return transfer(pipe, true, frame.data(), static_cast<DWORD>(frame.size()), deadline);
}

std::optional<DWORD> receive_framed(HANDLE pipe, std::size_t limit, Clock::time_point deadline, std::string& bytes) {
    unsigned char header[4];
    if (DWORD got = transfer(pipe, false, reinterpret_cast<char*>(header), 4, deadline)) return got;
    const std::size_t size = frame_length(header);
    if (size > limit) return ERROR_MORE_DATA;
    bytes.assign(size, '\0');
    if (size > 0)
        if (DWORD got = transfer(pipe, false, bytes.data(), static_cast<DWORD>(size), deadline)) return got;
    return std::nullopt;
}

enum class Exchange {
    answered,
    // Nobody took the start, or the listener let it go unanswered: the first
    // start is starting, ending or busy. Worth another try.
    not_taken,
};

// One attempt: connect, send, read the answer, all by one deadline. An error
// is the listener's refusal or why the exchange broke off.
Result<Exchange> hand_over(const std::filesystem::path& data_folder, std::string_view message) {
    const auto deadline = Clock::now() + sender_exchange_limit;
    const auto name = pipe_name(data_folder);
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!pipe) {
        DWORD error = GetLastError();
        // Not there yet, or every instance busy serving other starts.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY) return Exchange::not_taken;
        return fail(win_error_text(error));
    }
    if (DWORD sent = send_framed(pipe.get(), message, deadline)) {
        if (dropped_by_listener(sent)) return Exchange::not_taken;
        return fail(exchange_failure_text(sent));
    }
    std::string answer;
    if (auto failed = receive_framed(pipe.get(), answer_limit, deadline, answer)) {
        if (dropped_by_listener(*failed)) return Exchange::not_taken;
        return fail(exchange_failure_text(*failed));
    }
    if (answer == instance_accepted) return Exchange::answered;
    if (answer.starts_with(instance_refused_prefix)) return fail(answer.substr(instance_refused_prefix.size()));
    return fail("открытое окно ответило непонятно");
}

// ---- the first start's side -------------------------------------------------

Result<Handle> create_pipe(const std::wstring& name, bool first) {
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    Handle pipe(CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 static_cast<DWORD>(instance_peers_at_once), 4096, 4096, 0, nullptr));
    if (!pipe) return fail(win_error_text(GetLastError()));
    return pipe;
}

// One instance of the pipe and the start it serves. Every stage is one
// overlapped operation whose end signals `event`.
struct Slot {
    enum class Stage {
        listening,        // waiting for a start to connect
        reading_length,   // the message's 4-byte length
        reading_message,  // the message itself
        answering,        // the framed answer
        awaiting_close,   // until the start has read the answer and hung up
    };

    Handle pipe;
    Handle event;
    OVERLAPPED overlapped{};
    Stage stage = Stage::listening;
    Clock::time_point deadline{};
    unsigned char length[4] = {};
    std::string buffer;  // the message while reading, the answer while answering
    std::size_t moved = 0;
    char scratch[4096] = {};
    // An operation was started and has not been collected: only then may
    // its end be waited for (one that failed to start never signals).
    bool pending = false;

    bool serving() const { return stage != Stage::listening; }
};

class PipeListener final : public InstanceListener {
public:
    PipeListener(Handle mutex, std::vector<std::unique_ptr<Slot>> slots, Handle stop, InstanceHandler handler)
        : mutex_(std::move(mutex)), slots_(std::move(slots)), stop_(std::move(stop)), handler_(std::move(handler)) {
        thread_ = std::thread([this] { listen(); });
    }

    ~PipeListener() override {
        SetEvent(stop_.get());
        thread_.join();
    }

private:
    void listen() {
        for (auto& slot : slots_) start_listening(*slot);
        std::vector<HANDLE> waits;
        for (;;) {
            waits.assign({stop_.get()});
            std::optional<Clock::time_point> next_deadline;
            for (const auto& slot : slots_) {
                waits.push_back(slot->event.get());
                if (slot->serving() && (!next_deadline || slot->deadline < *next_deadline)) next_deadline = slot->deadline;
            }
            const DWORD timeout = next_deadline ? milliseconds_until(*next_deadline) : INFINITE;
            const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
            if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
            // Every slot whose operation ended, not only the first the wait
            // names, so no instance starves the others.
            for (auto& slot : slots_) {
                if (WaitForSingleObject(slot->event.get(), 0) == WAIT_OBJECT_0) advance(*slot);
            }
            const auto now = Clock::now();
            for (auto& slot : slots_) {
                if (slot->serving() && slot->deadline <= now) start_listening(*slot);
            }
            keep_one_listening();
        }
        for (auto& slot : slots_) stop_pending(*slot);
    }

    // With every instance serving, the next start would find the pipe busy:
    // the one served longest gives way, so a crowd of idle peers cannot keep
    // a start that has its message ready waiting.
    void keep_one_listening() {
        Slot* longest = nullptr;
        for (auto& slot : slots_) {
            if (!slot->serving()) return;
            if (!longest || slot->deadline < longest->deadline) longest = slot.get();
        }
        if (longest) start_listening(*longest);
    }

    // Ends whatever the slot did (the start it served, or one that hung up
    // before it was seen, is let go) and waits for the next start on it.
    // Never called while the slot's connect is still pending.
    void start_listening(Slot& slot) {
        stop_pending(slot);
        DisconnectNamedPipe(slot.pipe.get());
        slot.stage = Slot::Stage::listening;
        slot.buffer.clear();
        slot.moved = 0;
        begin(slot);
        if (ConnectNamedPipe(slot.pipe.get(), &slot.overlapped)) return;
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) return;
        slot.pending = false;
        // A start that connected before the call is already there: the
        // connect counts as done. Any other failure leaves this instance out
        // of use (its event is never signalled) rather than spin.
        if (error == ERROR_PIPE_CONNECTED) {
            slot.overlapped.Internal = 0;  // read back as success by GetOverlappedResult
            SetEvent(slot.event.get());
        }
    }

    static void stop_pending(Slot& slot) {
        if (slot.pending) cancel_pending(slot.pipe.get(), slot.overlapped);
        slot.pending = false;
    }

    static void begin(Slot& slot) {
        ResetEvent(slot.event.get());
        slot.overlapped = OVERLAPPED{};
        slot.overlapped.hEvent = slot.event.get();
        slot.pending = true;
    }

    // Starts the next read or write of the current stage; a failure to start
    // lets the start go.
    void issue(Slot& slot, bool write, char* data, std::size_t size) {
        begin(slot);
        const auto bytes = static_cast<DWORD>(size);
        BOOL started = write ? WriteFile(slot.pipe.get(), data, bytes, nullptr, &slot.overlapped)
                             : ReadFile(slot.pipe.get(), data, bytes, nullptr, &slot.overlapped);
        if (started || GetLastError() == ERROR_IO_PENDING) return;
        slot.pending = false;
        start_listening(slot);
    }

    void advance(Slot& slot) {
        DWORD moved = 0;
        const bool ok = GetOverlappedResult(slot.pipe.get(), &slot.overlapped, &moved, FALSE);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        slot.pending = false;
        ResetEvent(slot.event.get());
        switch (slot.stage) {
        case Slot::Stage::listening:
            if (!ok && error != ERROR_PIPE_CONNECTED) return start_listening(slot);
            slot.stage = Slot::Stage::reading_length;
            slot.deadline = Clock::now() + instance_exchange_limit;
            slot.moved = 0;
            return issue(slot, false, reinterpret_cast<char*>(slot.length), sizeof slot.length);
        case Slot::Stage::reading_length:
            if (!ok || moved == 0) return start_listening(slot);
            slot.moved += moved;
            if (slot.moved < sizeof slot.length) {
                return issue(slot, false, reinterpret_cast<char*>(slot.length) + slot.moved,
                             sizeof slot.length - slot.moved);
            }
            if (frame_length(slot.length) > instance_message_limit) return refuse(slot, "сообщение слишком длинное");
            slot.buffer.assign(frame_length(slot.length), '\0');
            slot.moved = 0;
            slot.stage = Slot::Stage::reading_message;
            if (slot.buffer.empty()) return finish_message(slot);
            return issue(slot, false, slot.buffer.data(), slot.buffer.size());
        case Slot::Stage::reading_message:
            if (!ok || moved == 0) return start_listening(slot);
            slot.moved += moved;
            if (slot.moved < slot.buffer.size()) {
                return issue(slot, false, slot.buffer.data() + slot.moved, slot.buffer.size() - slot.moved);
            }
            return finish_message(slot);
        case Slot::Stage::answering:
            if (!ok || moved == 0) return start_listening(slot);
            slot.moved += moved;
            if (slot.moved < slot.buffer.size()) {
                return issue(slot, true, slot.buffer.data() + slot.moved, slot.buffer.size() - slot.moved);
            }
            // Disconnecting now would throw away an answer not yet read.
            slot.stage = Slot::Stage::awaiting_close;
            return issue(slot, false, slot.scratch, sizeof slot.scratch);
        case Slot::Stage::awaiting_close:
            // A start refused part-way still writes the rest of its message
            // before it reads the refusal: that rest is read and dropped.
            if (ok && moved > 0) return issue(slot, false, slot.scratch, sizeof slot.scratch);
            return start_listening(slot);
        }
    }

    void finish_message(Slot& slot) {
        auto paths = decode_instance_message(slot.buffer);
        if (!paths) return refuse(slot, paths.error());
        answer(slot, instance_accepted);
        if (handler_) handler_(std::move(*paths));
    }

    void refuse(Slot& slot, std::string_view reason) {
        answer(slot, std::string(instance_refused_prefix) + std::string(reason));
    }

    void answer(Slot& slot, std::string_view text) {
        slot.buffer = framed(text);
        slot.moved = 0;
        slot.stage = Slot::Stage::answering;
        issue(slot, true, slot.buffer.data(), slot.buffer.size());
    }

    Handle mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    Handle stop_;
    InstanceHandler handler_;
    std::thread thread_;
};

// The instances of the pipe, the first of them made with the claim.
Result<std::vector<std::unique_ptr<Slot>>> create_slots(const std::wstring& name) {
    std::vector<std::unique_ptr<Slot>> slots;
    for (std::size_t i = 0; i < instance_peers_at_once; ++i) {
        auto pipe = create_pipe(name, i == 0);
        if (!pipe) return fail(pipe.error());
        auto slot = std::make_unique<Slot>();
        slot->pipe = std::move(*pipe);
        slot->event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!slot->event) return fail(win_error_text(GetLastError()));
        slots.push_back(std::move(slot));
    }
    return slots;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& data_folder,
                                            std::span<const std::string> paths, InstanceHandler handler) {
    const std::string message = encode_instance_message(paths);
    const auto deadline = Clock::now() + claim_deadline;
    const auto name = pipe_name(data_folder);
    for (;;) {
        Handle mutex(CreateMutexW(nullptr, TRUE, mutex_name(data_folder).c_str()));
        if (!mutex) return fail(win_error_text(GetLastError()));
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            auto slots = create_slots(name);
            if (!slots) return fail(slots.error());
            Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (!stop) return fail(win_error_text(GetLastError()));
            return InstanceClaim(
                std::make_unique<PipeListener>(std::move(mutex), std::move(*slots), std::move(stop), std::move(handler)));
        }
        mutex = Handle();
        auto handed = hand_over(data_folder, message);
        if (!handed) return InstanceClaim(HandOverFailed{handed.error()});
        if (*handed == Exchange::answered) return InstanceClaim(HandedOver{});
        if (Clock::now() >= deadline) return InstanceClaim(HandOverFailed{"открытое окно не отвечает"});
        std::this_thread::sleep_for(claim_retry);
    }
}

Status send_instance_message(const std::filesystem::path& data_folder, std::string_view message) {
    auto handed = hand_over(data_folder, message);
    if (!handed) return fail(handed.error());
    if (*handed == Exchange::not_taken) return fail("открытого окна нет");
    return {};
}

}  // namespace plexora::platform
