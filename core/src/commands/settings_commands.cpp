/*
 * Registers the commands that read and change the settings; both handlers co-own one map of
 * stores, which therefore outlives the registering call. A call gets its store through the app's
 * data folder and replies with the settings as JSON, or with the error text of the first step that
 * failed.
 */
#include "commands/settings_commands.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "catalogue/settings.hpp"

namespace plexora {

namespace {

// One store per data folder, kept for the layer's life, so that updates from
// any thread pass through the same StateFile and never undo each other.
class SettingsStores {
public:
    SettingsStore& for_folder(const std::filesystem::path& data_folder) {
        std::lock_guard lock(mutex_);
        // A folder not seen before gets an empty pointer here, which the next line fills.
        auto& store = stores_[data_folder];
        if (!store) store = std::make_unique<SettingsStore>(data_folder);
        // The reference outlives the lock: entries are never removed, and the lock guards the map,
        // not the store's own work.
        return *store;
    }

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::unique_ptr<SettingsStore>> stores_;
};

}  // namespace

void register_settings_commands(CommandLayer& commands) {
    auto stores = std::make_shared<SettingsStores>();
    commands.register_command("get_settings", [stores](const AppHandle& app, const Json&, Reply reply) {
        auto folder = app.data_folder();
        if (!folder) return reply(std::unexpected(Json(folder.error())));
        reply(to_json(stores->for_folder(*folder).read()));
    });
    commands.register_command("set_settings", [stores](const AppHandle& app, const Json& args, Reply reply) {
        auto word = read_text_argument(args, "set_settings", "library_sort");
        if (!word) return reply(std::unexpected(Json(word.error())));
        auto order = library_order_from_word(*word);
        if (!order)
            return reply(std::unexpected(
                Json("invalid args `library_sort` for command `set_settings`: expected `date` or `name`")));
        auto folder = app.data_folder();
        if (!folder) return reply(std::unexpected(Json(folder.error())));
        auto& store = stores->for_folder(*folder);
        Settings saved;
        auto updated = store.update([&](Settings& settings) {
            settings.library_order = *order;
            // Copied inside the update, so the reply shows this call's result; a separate read
            // afterwards could already include another thread's change.
            saved = settings;
        });
        if (!updated) return reply(std::unexpected(Json(updated.error())));
        reply(to_json(saved));
    });
}

}  // namespace plexora
