#pragma once
// The bridge over a channel that carries texts both ways but has no replies
// of its own (WebView2's web messages): each request carries a number, its
// reply carries the same number back, and events travel on the same channel,
// so replies and events reach the page in the order they were sent.
//   page → shell  {"request": n, "message": "<a bridge message, bridge_protocol.hpp>"}
//                 {"drop": "files"}   (the dropped files travel beside it)
//   shell → page  {"reply": n, "envelope": {"ok": …}}
//                 {"event": "<name>", "payload": …}
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "commands/commands.hpp"

namespace plexora::shell {

// Far beyond any request the page makes (paths, names, settings); anything
// larger is not read at all.
inline constexpr std::size_t max_channel_message_bytes = 1 << 20;
// The files of one drop taken at most; the rest of a larger drop is left out.
inline constexpr std::size_t max_dropped_files = 10'000;

struct ChannelRequest {
    std::uint64_t id = 0;
    std::string message;
};

struct ChannelDrop {};

using ChannelMessage = std::variant<ChannelRequest, ChannelDrop>;

// Strict, like the bridge: anything else is refused with a reason to log.
Result<ChannelMessage> parse_channel_message(std::string_view text);

std::string channel_reply(std::uint64_t id, const CallOutcome& outcome);

// `payload_json` must be JSON text (as emit produces it).
std::string channel_event(std::string_view event, std::string_view payload_json);

}  // namespace plexora::shell
