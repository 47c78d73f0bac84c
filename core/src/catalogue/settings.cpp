/*
 * Translates between the stored JSON object and typed Settings, and saves by merging. An update
 * re-reads the object under StateFile's locks, lets the caller edit the Settings made from it,
 * then writes the known keys back over that same object.
 */
#include "catalogue/settings.hpp"

#include <string>
#include <system_error>

namespace plexora {

namespace {

constexpr std::string_view library_sort_key = "library_sort";

Settings settings_from(const Json& stored) {
    Settings settings;
    // A missing key, a non-string or an unknown word leaves the default, so {"library_sort": 7}
    // reads as by_date.
    auto found = stored.find(library_sort_key);
    if (found != stored.end() && found->is_string()) {
        if (auto order = library_order_from_word(found->get<std::string>())) settings.library_order = *order;
    }
    return settings;
}

}  // namespace

std::string_view library_order_word(LibraryOrder order) {
    return order == LibraryOrder::by_name ? "name" : "date";
}

std::optional<LibraryOrder> library_order_from_word(std::string_view word) {
    if (word == "date") return LibraryOrder::by_date;
    if (word == "name") return LibraryOrder::by_name;
    return std::nullopt;
}

Json to_json(const Settings& settings) {
    Json object = Json::object();
    object[std::string(library_sort_key)] = std::string(library_order_word(settings.library_order));
    return object;
}

SettingsStore::SettingsStore(const std::filesystem::path& data_folder)
    : data_folder_(data_folder), file_(data_folder / std::string(settings_file_name), max_settings_bytes) {}

Settings SettingsStore::read() const { return settings_from(file_.read()); }

Status SettingsStore::update(const std::function<void(Settings&)>& change) {
    std::error_code error;
    // StateFile::update takes its lock file inside this folder, so the folder has to exist first.
    std::filesystem::create_directories(data_folder_, error);
    if (error) return fail("Не удалось создать папку данных: " + os_error_text(error));
    auto saved = file_.update([&](Json& object) {
        Settings settings = settings_from(object);
        change(settings);
        const Json chosen = to_json(settings);
        // Copying key by key keeps entries that Settings has no field for. An unknown word under
        // library_sort is still overwritten, with the default if `change` left it alone.
        for (const auto& [key, value] : chosen.items()) object[key] = value;
    });
    if (!saved) return fail("Не удалось сохранить настройки: " + saved.error());
    return {};
}

}  // namespace plexora
