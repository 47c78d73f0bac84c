#pragma once
// What travels between the injected page script and the shell. The page
// posts one JSON text per request; every request is answered with one
// envelope, {"ok":true,"value":…} or {"ok":false,"error":…}, which the script
// unwraps so that a rejection is the plain error value, not an Error object.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/commands.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace plexora::shell {

// The script's own name for the message channel.
inline constexpr std::string_view bridge_handler_name = "plexoraShell";

// Events that the shell itself sends.
inline constexpr std::string_view drag_enter_event = "shell://drag-enter";
inline constexpr std::string_view drag_leave_event = "shell://drag-leave";
inline constexpr std::string_view drag_drop_event = "shell://drag-drop";
// Carries the download events of one downloadAndInstall call to its callback;
// the page script routes it and never shows it to listeners.
inline constexpr std::string_view update_download_event = "shell://update-download";

struct CommandCall {
    std::string name;
    Json args;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    bool multiple = false;
    std::vector<FileFilter> filters;
};

struct UpdateCheckRequest {};

struct DownloadAndInstallRequest {
    std::uint64_t channel = 0;
};

struct RelaunchRequest {};

struct OpenLinkRequest {
    std::string url;
};

using BridgeRequest = std::variant<CommandCall, FileDialogRequest, UpdateCheckRequest, DownloadAndInstallRequest,
                                   RelaunchRequest, OpenLinkRequest>;

// Strict: anything but the shapes the page script sends is refused.
Result<BridgeRequest> parse_bridge_message(std::string_view text);

Json envelope_of(const CallOutcome& outcome);
std::string reply_envelope(const CallOutcome& outcome);

// The script that hands one event to the page's listeners. The payload must
// be JSON text (as emit produces it); JSON is valid script.
std::string event_script(std::string_view event, std::string_view payload_json);

// Both cases of every extension: filters on Linux are case-sensitive, and
// maps arrive as .pdf as well as .PDF. The extension "*" stands for every
// file, with or without an extension.
std::vector<std::string> filter_patterns(const FileFilter& filter);

}  // namespace plexora::shell
