// The single instance on Linux: a Unix socket in the abstract namespace whose
// name carries the user and a hash of the data folder, so windows of other
// data folders never meet. Binding the name is the lock that decides which
// start is the first: the kernel gives it to one socket only, and frees it
// when that socket's process ends, however it ends (nothing stale is left,
// and the data folder is not touched: it is created by the first change).
// Any local process may connect to such a name, so both sides check that the
// peer is the same user (SO_PEERCRED). The listener serves its peers side by
// side from one poll loop, every one against its own deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <expected>
#include <thread>
#include <utility>
#include <vector>

#include "platform/single_instance.hpp"

namespace plexora::platform {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a later start keeps trying while the first one is still starting
// to listen (or ending, or too busy to take it); after that it gives up
// rather than hang.
constexpr auto claim_deadline = 5s;
constexpr auto claim_retry = 20ms;
// A later start waits a little longer than the listener gives it, so an
// answer sent at the listener's last moment still arrives.
constexpr auto sender_exchange_limit = instance_exchange_limit + 2s;
constexpr std::size_t answer_limit = 4096;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

SocketAddress socket_address(const std::filesystem::path& data_folder) {
    const std::string name = "ru.plexora.viewer/" + std::to_string(::geteuid()) + '/' + instance_key(data_folder);
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
    // The leading NUL puts the name in the abstract namespace.
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

bool peer_is_this_user(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

// Milliseconds for poll() until `deadline`: never negative, rounded up so a
// wait does not wake just before it and spin.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The exchange helpers of a later start name their failure by errno:
// ETIMEDOUT for the deadline, EMSGSIZE for an answer over its limit.
using Received = std::expected<std::string, int>;

std::string exchange_failure_text(int error) {
    if (error == ETIMEDOUT) return "открытое окно не ответило вовремя";
    if (error == EMSGSIZE) return "открытое окно ответило слишком длинно";
    return os_error_text(error);
}

// Waits until the non-blocking `socket` is ready for `events`; 0, or the errno.
int wait_until_ready(int socket, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd wait{socket, events, 0};
        const int ready = ::poll(&wait, 1, milliseconds_until(deadline));
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return errno;
        if (ready == 0 && Clock::now() >= deadline) return ETIMEDOUT;
    }
}

// On a non-blocking socket, all of `bytes` by `deadline`; 0, or the errno.
int send_all(int socket, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return errno;
            if (int waited = wait_until_ready(socket, POLLOUT, deadline)) return waited;
            continue;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return 0;
}

// On a non-blocking socket, everything up to the peer's end of sending, by
// `deadline`; more than `limit` bytes is an error without reading the rest.
Received receive_all(int socket, std::size_t limit, Clock::time_point deadline) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return std::unexpected(errno);
            if (int waited = wait_until_ready(socket, POLLIN, deadline)) return std::unexpected(waited);
            continue;
        }
        if (got == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > limit) return std::unexpected(EMSGSIZE);
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// One later start being served: its message so far and the moment its
// exchange ends, answered or not.
struct Peer {
    Fd socket;
    Clock::time_point deadline;
    std::string message;
    bool finished = false;
};

class SocketListener final : public InstanceListener {
public:
    SocketListener(Fd listening, Fd stop_read, Fd stop_write, InstanceHandler handler)
        : listening_(std::move(listening)),
          stop_read_(std::move(stop_read)),
          stop_write_(std::move(stop_write)),
          handler_(std::move(handler)) {
        thread_ = std::thread([this] { listen(); });
    }

    ~SocketListener() override {
        char stop = 1;
        (void)!::write(stop_write_.get(), &stop, 1);
        thread_.join();
        // The name is free again once the listening socket is closed.
    }

private:
    // Peers are kept in the order they came; all get the same time, so the
    // first is also the one whose deadline comes next.
    void listen() {
        std::deque<Peer> peers;
        std::vector<pollfd> waits;
        for (;;) {
            waits.assign({{listening_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}});
            for (const auto& peer : peers) waits.push_back({peer.socket.get(), POLLIN, 0});
            const int timeout = peers.empty() ? -1 : milliseconds_until(peers.front().deadline);
            if (::poll(waits.data(), waits.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents) return;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (waits[2 + i].revents) read_from(peers[i]);
            }
            std::erase_if(peers, [](const Peer& peer) { return peer.finished; });
            const auto now = Clock::now();
            while (!peers.empty() && peers.front().deadline <= now) {
                refuse(peers.front(), "обмен занял слишком много времени");
                peers.pop_front();
            }
            if (waits[0].revents & POLLIN) accept_waiting(peers);
        }
    }

    // Takes the starts waiting to connect, at most a full set per round so
    // the peers already here are read in between.
    void accept_waiting(std::deque<Peer>& peers) {
        for (std::size_t taken = 0; taken < instance_peers_at_once; ++taken) {
            Fd socket(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!socket) return;  // none left (or it went away again)
            if (!peer_is_this_user(socket.get())) continue;  // a stranger gets no answer at all
            if (peers.size() == instance_peers_at_once) {
                // Whoever has had the most time gives way, so a crowd of idle
                // peers cannot keep a start that has its message ready waiting.
                // Closed unanswered: a start that was dropped tries again.
                peers.pop_front();
            }
            peers.push_back({std::move(socket), Clock::now() + instance_exchange_limit, {}, false});
            // A start usually has its whole message sent by now.
            read_from(peers.back());
            if (peers.back().finished) peers.pop_back();
        }
    }

    // Whatever the peer has sent so far; its end of sending completes the message.
    void read_from(Peer& peer) {
        char buffer[8192];
        for (;;) {
            ssize_t got = ::recv(peer.socket.get(), buffer, sizeof buffer, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN) peer.finished = true;
                return;
            }
            if (got == 0) return answer(peer);
            if (peer.message.size() + static_cast<std::size_t>(got) > instance_message_limit) {
                return refuse(peer, "сообщение слишком длинное");
            }
            peer.message.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void answer(Peer& peer) {
        auto paths = decode_instance_message(peer.message);
        if (!paths) return refuse(peer, paths.error());
        send_answer(peer, instance_accepted);
        if (handler_) handler_(std::move(*paths));
    }

    void refuse(Peer& peer, std::string_view reason) {
        send_answer(peer, std::string(instance_refused_prefix) + std::string(reason));
    }

    // The answer is short and the peer has only sent so far, so it fits the
    // socket's buffer; a peer that cannot take it is not waited for.
    static void send_answer(Peer& peer, std::string_view answer) {
        (void)::send(peer.socket.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        peer.finished = true;
    }

    Fd listening_;
    Fd stop_read_;
    Fd stop_write_;
    InstanceHandler handler_;
    std::thread thread_;
};

// Nothing when another socket holds the name: a first instance, running or
// still starting.
Result<std::unique_ptr<InstanceListener>> try_listening(const std::filesystem::path& data_folder,
                                                        InstanceHandler& handler) {
    const auto address = socket_address(data_folder);
    Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listening) return fail(os_error_text(errno));
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (errno == EADDRINUSE) return std::unique_ptr<InstanceListener>();
        return fail(os_error_text(errno));
    }
    if (::listen(listening.get(), 64) != 0) return fail(os_error_text(errno));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return std::make_unique<SocketListener>(std::move(listening), Fd(stop[0]), Fd(stop[1]), std::move(handler));
}

enum class Exchange {
    answered,
    // Nobody took the connection, or the listener dropped it unanswered:
    // the first start is starting, ending or busy. Worth another try.
    not_taken,
    // The name is held by a process of another user: no window of ours.
    stranger,
};

// One attempt: connect, send, read the answer, all by one deadline. An error
// is the listener's refusal or why the exchange broke off.
Result<Exchange> hand_over(const std::filesystem::path& data_folder, std::string_view message) {
    const auto deadline = Clock::now() + sender_exchange_limit;
    const auto address = socket_address(data_folder);
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!peer) return fail(os_error_text(errno));
    while (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (errno == EINTR) continue;
        // EAGAIN: the listener's queue of waiting connections is full.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return Exchange::not_taken;
        return fail(os_error_text(errno));
    }
    // The paths go only to a window of the same user.
    if (!peer_is_this_user(peer.get())) return Exchange::stranger;
    // A listener that stopped reading closed its side; what it answered
    // before (a refusal, or nothing when it was busy or ending) is still there.
    const int sent = send_all(peer.get(), message, deadline);
    if (sent != 0 && sent != EPIPE && sent != ECONNRESET) return fail(exchange_failure_text(sent));
    if (sent == 0) ::shutdown(peer.get(), SHUT_WR);
    auto answer = receive_all(peer.get(), answer_limit, deadline);
    if (!answer && answer.error() == ECONNRESET) return Exchange::not_taken;
    if (!answer) return fail(exchange_failure_text(answer.error()));
    if (answer->empty()) return Exchange::not_taken;
    if (*answer == instance_accepted) return Exchange::answered;
    if (answer->starts_with(instance_refused_prefix)) return fail(answer->substr(instance_refused_prefix.size()));
    return fail("открытое окно ответило непонятно");
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const std::filesystem::path& data_folder,
                                            std::span<const std::string> paths, InstanceHandler handler) {
    const std::string message = encode_instance_message(paths);
    const auto deadline = Clock::now() + claim_deadline;
    for (;;) {
        auto listener = try_listening(data_folder, handler);
        if (!listener) return fail(listener.error());
        if (*listener) return InstanceClaim(std::move(*listener));
        auto handed = hand_over(data_folder, message);
        if (!handed) return InstanceClaim(HandOverFailed{handed.error()});
        if (*handed == Exchange::answered) return InstanceClaim(HandedOver{});
        if (*handed == Exchange::stranger) return fail("имя окна занято процессом другого пользователя");
        if (Clock::now() >= deadline) return InstanceClaim(HandOverFailed{"открытое окно не отвечает"});
        std::this_thread::sleep_for(claim_retry);
    }
}

Status send_instance_message(const std::filesystem::path& data_folder, std::string_view message) {
    auto handed = hand_over(data_folder, message);
    if (!handed) return fail(handed.error());
    if (*handed == Exchange::stranger) return fail("открытое окно принадлежит другому пользователю");
    if (*handed == Exchange::not_taken) return fail("открытого окна нет");
    return {};
}

}  // namespace plexora::platform
