// The single instance on Linux: a Unix socket in the abstract namespace whose
// name carries the user and a hash of the data folder, so windows of other
// data folders never meet. Binding the name is the lock that decides which
// start is the first: the kernel gives it to one socket only, and frees it
// when that socket's process ends, however it ends (nothing stale is left,
// and the data folder is not touched: it is created by the first change).
// Any local process may connect to such a name, so both sides check that the
// peer is the same user (SO_PEERCRED).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/single_instance.hpp"

namespace plexora::platform {

namespace {

using namespace std::chrono_literals;

// How long a later start keeps trying while the first one is still starting
// to listen (or ending); after that it gives up rather than hang.
constexpr auto claim_deadline = 5s;
constexpr auto claim_retry = 20ms;
// Bounds one exchange, so neither side waits on a peer that stalls.
constexpr int exchange_timeout_seconds = 3;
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

void bound_waits(int socket) {
    timeval limit{exchange_timeout_seconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Status send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Everything up to the peer's end of sending; more than `limit` bytes is an
// error without reading the rest.
Result<std::string> receive_all(int socket, std::size_t limit) {
    std::string bytes;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (got == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > limit) return fail("сообщение слишком длинное");
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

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
    void listen() {
        for (;;) {
            pollfd waits[2] = {{listening_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (waits[1].revents) return;
            if (!(waits[0].revents & POLLIN)) continue;
            Fd peer(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer) serve(peer.get());
        }
    }

    void serve(int peer) {
        if (!peer_is_this_user(peer)) return;  // a stranger gets no answer at all
        bound_waits(peer);
        auto message = receive_all(peer, instance_message_limit);
        auto paths = message ? decode_instance_message(*message) : Result<std::vector<std::string>>(fail(message.error()));
        if (!paths) {
            (void)send_all(peer, std::string(instance_refused_prefix) + paths.error());
            return;
        }
        (void)send_all(peer, instance_accepted);
        if (handler_) handler_(std::move(*paths));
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
    Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listening) return fail(os_error_text(errno));
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (errno == EADDRINUSE) return std::unique_ptr<InstanceListener>();
        return fail(os_error_text(errno));
    }
    if (::listen(listening.get(), 16) != 0) return fail(os_error_text(errno));
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    return std::make_unique<SocketListener>(std::move(listening), Fd(stop[0]), Fd(stop[1]), std::move(handler));
}

enum class Exchange { answered, nobody_listening };

// One attempt: connect, send, read the answer. `nobody_listening` when there
// is no socket or nobody accepts on it (the first start is starting or gone).
Result<Exchange> hand_over(const std::filesystem::path& data_folder, std::string_view message) {
    const auto address = socket_address(data_folder);
    Fd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer) return fail(os_error_text(errno));
    while (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOENT || errno == ECONNREFUSED) return Exchange::nobody_listening;
        return fail(os_error_text(errno));
    }
    // The paths go only to a window of the same user.
    if (!peer_is_this_user(peer.get())) return fail("открытое окно принадлежит другому пользователю");
    bound_waits(peer.get());
    if (auto sent = send_all(peer.get(), message); !sent) return fail(sent.error());
    ::shutdown(peer.get(), SHUT_WR);
    auto answer = receive_all(peer.get(), answer_limit);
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
    for (;;) {
        auto listener = try_listening(data_folder, handler);
        if (!listener) return fail(listener.error());
        if (*listener) return InstanceClaim(std::move(*listener));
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
