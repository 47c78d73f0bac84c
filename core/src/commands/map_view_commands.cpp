#include "commands/map_view_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "catalogue/catalogue.hpp"
#include "catalogue/map_views.hpp"

namespace plexora {

namespace {

std::unexpected<Json> rejection(std::string text) { return std::unexpected(Json(std::move(text))); }

// A map id as the catalogue accepts it before it reaches a path; the text is
// the bridge's usual form.
Result<std::string> read_map_id(const Json& args, std::string_view command) {
    auto id = read_text_argument(args, command, "id");
    if (!id) return id;
    if (!is_plain_folder_name(*id))
        return fail("invalid args `id` for command `" + std::string(command) + "`: not a map id");
    return id;
}

std::optional<MapMeta> find_record(const std::vector<MapMeta>& records, const std::string& id) {
    const auto found = std::ranges::find(records, id, &MapMeta::id);
    if (found == records.end()) return std::nullopt;
    return *found;
}

void get_map_view(const AppHandle& app, const Json& args, Reply reply) {
    auto id = read_map_id(args, "get_map_view");
    if (!id) return reply(rejection(id.error()));
    auto folder = app.data_folder();
    if (!folder) return reply(rejection(folder.error()));
    // A map that is gone has no view, whatever views.json still says.
    const auto record = find_record(load_catalogue(*folder), *id);
    if (!record) return reply(Json(nullptr));
    const auto view = MapViews(*folder).find(*record);
    reply(view ? to_json(*view) : Json(nullptr));
}

void save_map_view(const AppHandle& app, const Json& args, Reply reply) {
    constexpr std::string_view command = "save_map_view";
    auto id = read_map_id(args, command);
    if (!id) return reply(rejection(id.error()));
    if (!args.contains("view"))
        return reply(rejection("invalid args `view` for command `" + std::string(command) + "`: missing"));
    auto folder = app.data_folder();
    if (!folder) return reply(rejection(folder.error()));
    // Under the catalogue's lock: a map deleted meanwhile is not remembered
    // again, and two saves never interleave. A library.json that cannot be
    // read holds no map, so nothing is forgotten on its account.
    std::optional<std::string> refused;
    auto saved = with_catalogue_held(*folder, [&](const CatalogueSnapshot& library) -> Status {
        const auto record = find_record(library.records, *id);
        if (!record) {
            refused = "Карта не найдена";
            return {};
        }
        auto view = parse_map_view(args.at("view"), *record);
        if (!view) {
            refused = "invalid args `view` for command `" + std::string(command) + "`: " + view.error();
            return {};
        }
        return MapViews(*folder).remember(*record, *view, library.records);
    });
    if (refused) return reply(rejection(*refused));
    if (!saved) return reply(rejection(saved.error()));
    reply(Json(nullptr));
}

}  // namespace

void register_map_view_commands(CommandLayer& commands) {
    commands.register_command("get_map_view", get_map_view);
    commands.register_command("save_map_view", save_map_view);
}

}  // namespace plexora
