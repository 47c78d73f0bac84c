/*
 * Looks up commands by name, runs their handlers and lets at most one reply per call through,
 * turning exceptions into rejections. The handlers here take the same path: read any text
 * arguments, find the data folder, do the catalogue work and reply before returning. A failure
 * that ends a command replies at once with a JSON string, so none of the later steps run.
 */
#include "commands/commands.hpp"

#include <atomic>
#include <memory>

#include "catalogue/catalogue.hpp"
#include "catalogue/deleted_map.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/recovered_maps.hpp"
#include "commands/settings_commands.hpp"

namespace plexora {

namespace {

// Words the actual type for an argument error. Scalars carry their value, so 5 gives "integer
// `5`", while arrays and objects give only their kind. Strings have no case of their own because
// read_text_argument calls this only for other types.
std::string json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

void list_library(const AppHandle& app, const Json&, Reply reply) {
    auto folder = app.data_folder();
    if (!folder) return reply(std::unexpected(Json(folder.error())));
    Json records = Json::array();
    for (const auto& record : load_catalogue(*folder)) records.push_back(to_json(record));
    reply(std::move(records));
}

// Keeps nothing for an undo. UndoableDeletes::register_commands puts its own handler in place of
// this one under the same name.
void delete_map(const AppHandle& app, const Json& args, Reply reply) {
    auto id = read_text_argument(args, "delete_map", "id");
    if (!id) return reply(std::unexpected(Json(id.error())));
    auto folder = app.data_folder();
    if (!folder) return reply(std::unexpected(Json(folder.error())));
    auto deleted = delete_from_catalogue(*folder, *id);
    if (!deleted) return reply(std::unexpected(Json(deleted.error())));
    reply(Json(nullptr));
}

void rename_map(const AppHandle& app, const Json& args, Reply reply) {
    auto id = read_text_argument(args, "rename_map", "id");
    if (!id) return reply(std::unexpected(Json(id.error())));
    // Both arguments are read before the catalogue is touched, so a malformed call changes
    // nothing.
    auto name = read_text_argument(args, "rename_map", "name");
    if (!name) return reply(std::unexpected(Json(name.error())));
    auto folder = app.data_folder();
    if (!folder) return reply(std::unexpected(Json(folder.error())));
    auto renamed = rename_in_catalogue(*folder, *id, *name);
    if (!renamed) return reply(std::unexpected(Json(renamed.error())));
    // Named by the user, a recovered map is theirs again; the note on its
    // card is all that depends on this.
    (void)RecoveredMaps(*folder).forget(*id);
    // The reply is a success even if the mark could not be removed, since the rename is already
    // done.
    reply(to_json(*renamed));
}

// The ids of listed maps whose records were rebuilt from their folders.
void list_recovered_maps(const AppHandle& app, const Json&, Reply reply) {
    auto folder = app.data_folder();
    if (!folder) return reply(std::unexpected(Json(folder.error())));
    Json ids = Json::array();
    // `among` returns a std::set, so the ids go out sorted by text, not in the library's order.
    for (const auto& id : RecoveredMaps(*folder).among(load_catalogue(*folder))) ids.push_back(id);
    reply(std::move(ids));
}

}  // namespace

// Arguments that are not an object are reported like a missing key. An "id" of 5 for delete_map
// gives "invalid args `id` for command `delete_map`: invalid type: integer `5`, expected a
// string". An empty string is accepted here, so a command that needs more must check it.
Result<std::string> read_text_argument(const Json& args, std::string_view command, std::string_view key) {
    auto prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    if (!args.is_object() || !args.contains(key))
        return fail(prefix + "command " + std::string(command) + " missing required key " + std::string(key));
    const Json& value = args.at(std::string(key));
    if (!value.is_string()) return fail(prefix + "invalid type: " + json_kind(value) + ", expected a string");
    return value.get<std::string>();
}

CommandLayer::CommandLayer(AppHandle app) : app_(std::move(app)) {
    register_command("list_library", list_library);
    register_command("delete_map", delete_map);
    register_command("rename_map", rename_map);
    register_command("list_recovered_maps", list_recovered_maps);
    register_settings_commands(*this);
}

void CommandLayer::register_command(std::string name, CommandHandler handler) {
    // Assigning over an existing entry lets a later registration replace a built-in command; a
    // plain insert would keep the old handler.
    handlers_.insert_or_assign(std::move(name), std::move(handler));
}

void CommandLayer::dispatch(std::string_view name, const Json& args, Reply reply) const {
    auto found = handlers_.find(name);
    if (found == handlers_.end()) {
        reply(std::unexpected(Json("Command " + std::string(name) + " not found")));
        return;
    }
    // A handler that throws after it replied must not reply twice.
    auto replied = std::make_shared<std::atomic<bool>>(false);
    // The flag is shared because copying a std::function copies its captures: the handler's copy
    // and the one used in the catch blocks must see the same state. `exchange` tests and sets in
    // one step, so if two threads reply at once, only the first gets through.
    Reply once = [replied, reply = std::move(reply)](CallOutcome outcome) {
        if (!replied->exchange(true)) reply(std::move(outcome));
    };
    try {
        // `once` is copied, not moved, because the catch blocks still need it. A handler may also
        // keep its copy and reply after this returns.
        found->second(app_, args, once);
    } catch (const std::exception& error) {
        once(std::unexpected(Json(std::string("internal error: ") + error.what())));
    } catch (...) {
        once(std::unexpected(Json("internal error")));
    }
}

}  // namespace plexora
