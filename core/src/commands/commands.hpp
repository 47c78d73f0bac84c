#pragma once
// commands/: the command layer the page and the command line call, with the
// library's commands (list_library, delete_map, rename_map) and the settings.
// The command layer: named commands with one JSON object of arguments and
// exactly one outcome per call. Keeps no state beyond the table of handlers.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "base/json.hpp"

namespace plexora {

// Success value, or failure value (for the core's commands always a JSON
// string holding the user text).
using CallOutcome = std::expected<Json, Json>;

// Called exactly once per call, possibly from another thread.
using Reply = std::function<void(CallOutcome)>;

// A command receives the application handle, its argument object and the
// reply. Synchronous commands reply before they return.
using CommandHandler = std::function<void(const AppHandle&, const Json& args, Reply)>;

// Reads a text argument the way every command does, before any work. The
// error is the bridge's "invalid args …" text.
Result<std::string> read_text_argument(const Json& args, std::string_view command, std::string_view key);

class CommandLayer {
public:
    // Starts with list_library, delete_map, rename_map {id, name} (replies
    // with the renamed record), get_settings and set_settings; convert_pdf is
    // added by the conversion job through register_command.
    explicit CommandLayer(AppHandle app);

    void register_command(std::string name, CommandHandler handler);

    // Never throws and never drops a call: unknown names and handler
    // exceptions become rejections.
    void dispatch(std::string_view name, const Json& args, Reply reply) const;

    const AppHandle& app() const { return app_; }

private:
    AppHandle app_;
    std::map<std::string, CommandHandler, std::less<>> handlers_;
};

}  // namespace plexora
