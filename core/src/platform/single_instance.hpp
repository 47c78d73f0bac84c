#pragma once
// One window per user and data folder. The first start listens; a later start
// hands its files to it and ends. Linux: a Unix socket in the abstract
// namespace, peers checked to be the same user; Windows: a named pipe and a
// named mutex. Neither touches the data folder.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace plexora::platform {

// What a later start may hand over is outside input: bounded in bytes, in
// paths and in the length of each path.
inline constexpr std::size_t instance_message_limit = 256 * 1024;
inline constexpr std::size_t instance_path_count_limit = 256;
inline constexpr std::size_t instance_path_length_limit = 4096;

// How many later starts the listener serves at once, and how long it gives
// each for its whole exchange.
inline constexpr std::size_t instance_peers_at_once = 16;
inline constexpr std::chrono::milliseconds instance_exchange_limit{3000};

// The message of a later start: a fixed header, then each path ended by NUL
// (no path can hold one). No paths only asks the window to come forward.
std::string encode_instance_message(std::span<const std::string> paths);

// The paths of a message, or why it is refused: a wrong header, an unended or
// empty path, a relative path (the sender makes its paths absolute against its
// own working folder), too many or too long paths, or too many bytes.
Result<std::vector<std::string>> decode_instance_message(std::string_view message);

// Receives the paths of each later start, on the listener's own thread.
using InstanceHandler = std::function<void(std::vector<std::string> paths)>;

// The first start's side: listens while it lives. Destroying it stops the
// listener thread and frees the data folder for another first start.
class InstanceListener {
public:
    virtual ~InstanceListener() = default;
};

// The running instance has the paths; this start has nothing more to do.
struct HandedOver {};

// Another process of this user holds the claim, but the paths did not reach
// it: it refused them, dropped the exchange or did not answer in time. This
// start must not open a second window on the same data folder.
struct HandOverFailed {
    std::string reason;
};

using InstanceClaim = std::variant<std::unique_ptr<InstanceListener>, HandedOver, HandOverFailed>;

// Names the data folder in the socket's or pipe's name: the same folder gives
// the same key in every build.
std::string instance_key(const std::filesystem::path& data_folder);

// Becomes the first instance for `data_folder`, listening
// with `handler`, or hands `paths` (absolute) to the one already running.
// Two starts at the same moment give one first instance; a killed one leaves
// nothing that stops the next start from becoming the first.
//
// The listener serves up to `instance_peers_at_once` later starts at a time,
// each for at most `instance_exchange_limit` in all (not per byte), so a peer
// that stalls or trickles holds up nobody; when that many are being served and
// another one connects, the one served longest is dropped to make room.
//
// HandOverFailed when the claim is held but the hand-over fails; an error only
// when this start cannot tell (the system refuses a socket) or the claim is
// held by a process of another user, which is no window of ours.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& data_folder,
                                            std::span<const std::string> paths, InstanceHandler handler);

// Sends one raw message to the instance listening for `data_folder` and waits
// (bounded) for its answer; the error is the refusal or why nobody answered.
Status send_instance_message(const std::filesystem::path& data_folder, std::string_view message);

// The answers of a listener: accepted, or refused with the reason after this prefix.
inline constexpr std::string_view instance_accepted = "ok";
inline constexpr std::string_view instance_refused_prefix = "refused: ";

}  // namespace plexora::platform
