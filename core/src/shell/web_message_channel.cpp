#include "shell/web_message_channel.hpp"

#include "base/json.hpp"
#include "shell/bridge_protocol.hpp"

namespace plexora::shell {

Result<ChannelMessage> parse_channel_message(std::string_view text) {
    if (text.size() > max_channel_message_bytes) return std::unexpected("refused: the message is too large");
    const Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return std::unexpected("refused: the message is not JSON");
    if (!message.is_object()) return std::unexpected("refused: the message is not an object");
    if (message.size() == 1 && message.contains("drop")) {
        if (message["drop"] != "files") return std::unexpected("refused: unknown drop");
        return ChannelDrop{};
    }
    auto id = message.find("request");
    auto inner = message.find("message");
    if (message.size() != 2 || id == message.end() || inner == message.end())
        return std::unexpected("refused: neither a request nor a drop");
    if (!id->is_number_unsigned()) return std::unexpected("refused: the request has no number");
    if (!inner->is_string()) return std::unexpected("refused: the request carries no message");
    return ChannelRequest{id->get<std::uint64_t>(), inner->get<std::string>()};
}

std::string channel_reply(std::uint64_t id, const CallOutcome& outcome) {
    Json reply = Json::object();
    reply["reply"] = id;
    reply["envelope"] = envelope_of(outcome);
    return to_compact_json(reply);
}

std::string channel_event(std::string_view event, std::string_view payload_json) {
    Json payload = Json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
    Json message = Json::object();
    message["event"] = event;
    message["payload"] = std::move(payload);
    return to_compact_json(message);
}

}  // namespace plexora::shell
