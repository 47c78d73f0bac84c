#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/single_instance.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using platform::claim_single_instance;
using platform::decode_instance_message;
using platform::encode_instance_message;
using platform::HandedOver;
using platform::HandOverFailed;
using platform::InstanceListener;
using Paths = std::vector<std::string>;

constexpr auto generous = std::chrono::seconds(20);

std::string header_only() { return encode_instance_message({}); }

// A path that is absolute on this system, from one written with '/'.
std::string absolute(std::string_view tail) {
#ifdef _WIN32
    std::string path = "C:\\";
    for (char c : tail) path += c == '/' ? '\\' : c;
    return path;
#else
    return '/' + std::string(tail);
#endif
}

TEST(InstanceMessage, KeepsAbsolutePathsAndRefusesAnythingElse) {
    const Paths paths = {absolute("home/u/Генплан.pdf"), absolute("tmp/a b/c.PDF")};
    EXPECT_EQ(decode_instance_message(encode_instance_message(paths)), paths);
    EXPECT_EQ(decode_instance_message(header_only()), Paths{});

    const Paths too_many(platform::instance_path_count_limit + 1, absolute("a.pdf"));
    const struct {
        std::string message;
        const char* why;
    } refused[] = {
        {"", "empty"},
        {"GET / HTTP/1.1\r\n\r\n", "garbage"},
        {"plexora-open 2\n/a.pdf", "another header"},
        {header_only() + absolute("a.pdf"), "path not ended"},
        {header_only() + std::string("\0", 1), "empty path"},
        {encode_instance_message(Paths{"relative.pdf"}), "relative"},
        {encode_instance_message(Paths{absolute("a.pdf"), "./b.pdf"}), "one relative among absolute"},
        {encode_instance_message(too_many), "too many paths"},
        {encode_instance_message(Paths{absolute(std::string(platform::instance_path_length_limit, 'a'))}), "long path"},
        {header_only() + std::string(platform::instance_message_limit, '/'), "too many bytes"},
    };
    for (const auto& [message, why] : refused) EXPECT_FALSE(decode_instance_message(message)) << why;
    const Paths most(platform::instance_path_count_limit, absolute("a.pdf"));
    EXPECT_EQ(decode_instance_message(encode_instance_message(most)), most);
}

// What the first instance received, awaited without sleeping.
class Received {
public:
    platform::InstanceHandler handler() {
        return [this](Paths paths) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(paths));
            arrived_.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, generous, [&] { return messages_.size() >= count; });
    }
    std::vector<Paths> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Paths> messages_;
};

class SingleInstance : public ::testing::Test {
protected:
    testing::TempDataHome home_;
    std::filesystem::path folder_ = home_.data_folder();
};

bool is_first(const Result<platform::InstanceClaim>& claim) {
    return claim && std::holds_alternative<std::unique_ptr<InstanceListener>>(*claim);
}

bool handed_over(const Result<platform::InstanceClaim>& claim) {
    return claim && std::holds_alternative<HandedOver>(*claim);
}

std::string describe(const Result<platform::InstanceClaim>& claim) {
    if (!claim) return "error: " + claim.error();
    if (auto* failed = std::get_if<HandOverFailed>(&*claim)) return "hand-over failed: " + failed->reason;
    return is_first(claim) ? "first" : "handed over";
}

#ifdef _WIN32
// The listener's pipe and the claim's mutex, as any local program of this
// user can reach them.
std::wstring object_name(std::wstring_view prefix, const std::filesystem::path& folder) {
    const auto key = platform::instance_key(folder);
    return std::wstring(prefix) + L"ru.plexora.viewer-" + std::wstring(key.begin(), key.end());
}
std::wstring pipe_name(const std::filesystem::path& folder) { return object_name(L"\\\\.\\pipe\\", folder); }
std::wstring mutex_name(const std::filesystem::path& folder) { return object_name(L"Local\\", folder); }

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;
OwnedHandle own(HANDLE handle) { return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// A connection to the listener that says what the test makes it say. Its own
// waits are bounded, so a listener that never takes it fails the test
// instead of hanging it.
class RawPeer {
public:
    explicit RawPeer(const std::filesystem::path& folder) {
        const auto name = pipe_name(folder);
        const auto give_up = std::chrono::steady_clock::now() + generous;
        // Every instance of the pipe may be serving for a moment: wait for one.
        while (!pipe_ && std::chrono::steady_clock::now() < give_up) {
            pipe_ = own(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
            if (!pipe_ && (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(name.c_str(), 1000))) {
                if (GetLastError() != ERROR_SEM_TIMEOUT && GetLastError() != ERROR_PIPE_BUSY) break;
            }
        }
    }
    bool connected() const { return pipe_ != nullptr; }
    bool send(std::string_view bytes) {
        return overlapped(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), generous) > 0;
    }
    bool closed_within(std::chrono::milliseconds limit) {
        char buffer[4096];
        const auto give_up = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const long moved = overlapped(false, buffer, sizeof buffer, left);
            if (moved < 0) return true;
            if (moved == 0) return false;
        }
    }

private:
    // Bytes moved; 0 when the time ran out; -1 when the pipe is broken.
    long overlapped(bool write, char* data, DWORD size, std::chrono::milliseconds limit) {
        const auto done = own(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED operation{};
        operation.hEvent = done.get();
        const BOOL started = write ? WriteFile(pipe_.get(), data, size, nullptr, &operation)
                                   : ReadFile(pipe_.get(), data, size, nullptr, &operation);
        if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
        DWORD moved = 0;
        if (WaitForSingleObject(done.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_.get(), &operation);
            GetOverlappedResult(pipe_.get(), &operation, &moved, TRUE);
            return 0;
        }
        if (!GetOverlappedResult(pipe_.get(), &operation, &moved, FALSE) || moved == 0) return -1;
        return static_cast<long>(moved);
    }
    OwnedHandle pipe_;
};

// Named pipes have no descriptor limit to raise.
std::size_t raise_descriptor_limit(std::size_t wanted) { return wanted; }

// A holder of the claim that takes no message: a window that hangs. It holds
// the mutex and a pipe that is never served.
class StalledHolder {
public:
    explicit StalledHolder(const std::filesystem::path& folder)
        : mutex_(own(CreateMutexW(nullptr, TRUE, mutex_name(folder).c_str()))),
          pipe_(own(CreateNamedPipeW(pipe_name(folder).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
                                     nullptr))) {}
    bool bound() const { return mutex_ && pipe_; }

private:
    OwnedHandle mutex_;
    OwnedHandle pipe_;
};
#else
// The listener's address, as any local program of this user can reach it.
sockaddr_un listener_address(const std::filesystem::path& folder, socklen_t& length) {
    const std::string name = "ru.plexora.viewer/" + std::to_string(::geteuid()) + '/' + platform::instance_key(folder);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// A connection to the listener that says what the test makes it say. Its own
// waits are bounded, so a listener that never takes it fails the test
// instead of hanging it.
class RawPeer {
public:
    explicit RawPeer(const std::filesystem::path& folder) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        timeval limit{std::chrono::duration_cast<std::chrono::seconds>(generous).count(), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        socklen_t length = 0;
        const auto address = listener_address(folder, length);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    }
    RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
    RawPeer& operator=(RawPeer&&) = delete;
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(std::string_view bytes) { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0; }
    // Whether the listener has let the connection go (its end of sending
    // reached us) within `limit`; what it said first is skipped.
    bool closed_within(std::chrono::milliseconds limit) {
        pollfd wait{fd_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&wait, 1, static_cast<int>(limit.count())) > 0) {
            if (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
        }
        return false;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Lets this process hold more descriptors than the usual soft limit of
// 1024, as far as the hard limit allows; returns how many it may hold.
std::size_t raise_descriptor_limit(std::size_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min<rlim_t>(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

// A holder of the claim that takes no message: a window that hangs.
class StalledHolder {
public:
    explicit StalledHolder(const std::filesystem::path& folder) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        socklen_t length = 0;
        const auto address = listener_address(folder, length);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0;
    }
    ~StalledHolder() { ::close(fd_); }
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};
#endif

// A first instance in a process of its own, for the test to kill.
PLEXORA_TEST_ROLE(first_instance) {
    auto claim = claim_single_instance(testing::utf8_path(argument), {}, {});
    if (!is_first(claim)) return 1;
    testing::report_ready();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST_F(SingleInstance, LaterStartHandsItsPathsToTheFirst) {
    Received received;
    auto first = claim_single_instance(folder_, {}, received.handler());
    ASSERT_TRUE(is_first(first)) << (first ? "" : first.error());

    const Paths paths = {absolute("maps/one.pdf"), absolute("maps/two.pdf")};
    auto later = claim_single_instance(folder_, paths, [](Paths) { ADD_FAILURE() << "a later start listens"; });
    ASSERT_TRUE(handed_over(later)) << (later ? "" : later.error());
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.messages(), std::vector<Paths>{paths});
}

TEST_F(SingleInstance, RefusedMessagesNeverReachTheHandler) {
    Received received;
    auto first = claim_single_instance(folder_, {}, received.handler());
    ASSERT_TRUE(is_first(first));
    const std::string refused[] = {
        "garbage",
        encode_instance_message(Paths{"relative.pdf"}),
        header_only() + std::string(platform::instance_message_limit + 1, 'x'),
    };
    for (const auto& message : refused) {
        auto sent = platform::send_instance_message(folder_, message);
        ASSERT_FALSE(sent);
    }
    // The listener goes on: the next good message is the first to arrive.
    ASSERT_TRUE(platform::send_instance_message(folder_, encode_instance_message(Paths{absolute("ok.pdf")})));
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.messages(), std::vector<Paths>{Paths{absolute("ok.pdf")}});
}

TEST_F(SingleInstance, AnotherDataFolderDoesNotMeet) {
    auto first = claim_single_instance(folder_, {}, [](Paths) { ADD_FAILURE() << "reached another folder"; });
    ASSERT_TRUE(is_first(first));
    const auto other = home_.root() / "other";
    EXPECT_TRUE(is_first(claim_single_instance(other, Paths{absolute("a.pdf")}, {})));
}

TEST_F(SingleInstance, AKilledFirstInstanceLeavesNothingInTheWay) {
    // A first instance in another process, killed without any cleanup.
    auto first = testing::ChildProcess::start_role("first_instance", testing::utf8_text(folder_));
    ASSERT_TRUE(first.ready());
    first.kill();
    first.wait();

    EXPECT_TRUE(is_first(claim_single_instance(folder_, {}, {})));
    // An instance that ended frees the folder for the next start.
    EXPECT_TRUE(is_first(claim_single_instance(folder_, {}, {})));
    // Nothing was written into the data folder.
    EXPECT_FALSE(std::filesystem::exists(folder_));
}

TEST_F(SingleInstance, StartsAtTheSameMomentGiveOneFirst) {
    constexpr int starts = 6;
    Received received;
    std::vector<Result<platform::InstanceClaim>> claims;
    for (int i = 0; i < starts; ++i) claims.emplace_back(fail("not run"));
    std::vector<std::thread> threads;
    std::promise<void> go;
    auto ready = go.get_future().share();
    for (int i = 0; i < starts; ++i) {
        threads.emplace_back([&, i] {
            ready.wait();
            claims[i] = claim_single_instance(folder_, Paths{absolute("start" + std::to_string(i) + ".pdf")}, received.handler());
        });
    }
    go.set_value();
    for (auto& thread : threads) thread.join();
    int firsts = 0;
    for (const auto& claim : claims) {
        ASSERT_TRUE(claim) << claim.error();
        firsts += is_first(claim);
    }
    EXPECT_EQ(firsts, 1);
    EXPECT_TRUE(received.wait_for(starts - 1));
}

TEST_F(SingleInstance, APeerThatTricklesHoldsUpNoLaterStart) {
    Received received;
    auto first = claim_single_instance(folder_, {}, received.handler());
    ASSERT_TRUE(is_first(first));

    // A byte every second: each one is quick, the whole never ends.
    RawPeer slow(folder_);
    ASSERT_TRUE(slow.connected());
    std::promise<bool> dropped;
    auto was_dropped = dropped.get_future();
    std::thread trickle([&] {
        const auto give_up = std::chrono::steady_clock::now() + generous;
        while (std::chrono::steady_clock::now() < give_up) {
            if (!slow.send("p")) return dropped.set_value(true);
            if (slow.closed_within(std::chrono::seconds(1))) return dropped.set_value(true);
        }
        dropped.set_value(false);
    });

    const Paths paths = {absolute("maps/while-a-peer-trickles.pdf")};
    auto later = claim_single_instance(folder_, paths, {});
    EXPECT_TRUE(handed_over(later)) << describe(later);
    // The trickling peer is let go once its time is up, and what it sent
    // never reaches the window.
    EXPECT_TRUE(was_dropped.get());
    trickle.join();
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.messages(), std::vector<Paths>{paths});
}

TEST_F(SingleInstance, AThousandIdlePeersHoldUpNoLaterStart) {
    constexpr std::size_t idle_count = 1000;
    ASSERT_GE(raise_descriptor_limit(idle_count + 256), idle_count + 64) << "too few file descriptors allowed";
    Received received;
    auto first = claim_single_instance(folder_, {}, received.handler());
    ASSERT_TRUE(is_first(first));

    // Connected and silent; a listener that waits on each in turn would let
    // the later ones (and the start after them) wait in its queue, for
    // seconds each, so the test stops connecting after a while.
    std::vector<RawPeer> idle;
    const auto give_up = std::chrono::steady_clock::now() + generous;
    while (idle.size() < idle_count && std::chrono::steady_clock::now() < give_up) {
        RawPeer peer(folder_);
        if (!peer.connected()) break;
        idle.push_back(std::move(peer));
    }
    EXPECT_EQ(idle.size(), idle_count);

    const Paths paths = {absolute("maps/after-idle-peers.pdf")};
    auto later = claim_single_instance(folder_, paths, {});
    EXPECT_TRUE(handed_over(later)) << describe(later);
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_EQ(received.messages(), std::vector<Paths>{paths});
}

TEST_F(SingleInstance, AHeldClaimThatTakesNoPathsIsToldNotOpenedAgain) {
    {
        StalledHolder holder(folder_);
        ASSERT_TRUE(holder.bound());
        auto later = claim_single_instance(folder_, Paths{absolute("maps/a.pdf")}, {});
        ASSERT_TRUE(later) << later.error();
        ASSERT_TRUE(std::holds_alternative<HandOverFailed>(*later)) << describe(later);
        EXPECT_FALSE(std::get<HandOverFailed>(*later).reason.empty());
    }
    // A window that refuses the message: its reason is told.
    auto first = claim_single_instance(folder_, {}, [](Paths) { ADD_FAILURE() << "a refused message arrived"; });
    ASSERT_TRUE(is_first(first));
    auto refused = claim_single_instance(folder_, Paths{"relative.pdf"}, {});
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_TRUE(std::holds_alternative<HandOverFailed>(*refused)) << describe(refused);
    EXPECT_EQ(std::get<HandOverFailed>(*refused).reason, "путь не абсолютный");
}

}  // namespace
}  // namespace plexora
