#pragma once
// The user's choices that outlive the window: settings.json in the data
// folder, beside library.json.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "catalogue/state_file.hpp"

namespace plexora {

inline constexpr std::string_view settings_file_name = "settings.json";

// A handful of short values; anything larger was not written by us.
inline constexpr std::uint64_t max_settings_bytes = 64 * 1024;

// The order of the library's cards: newest first (the stored order) or by name.
enum class LibraryOrder { by_date, by_name };

// The stored and the page's word for each order ("date", "name"); nullopt for
// any other word.
std::string_view library_order_word(LibraryOrder order);
std::optional<LibraryOrder> library_order_from_word(std::string_view word);

struct Settings {
    LibraryOrder library_order = LibraryOrder::by_date;
    bool operator==(const Settings&) const = default;
};

// Every setting under its key ({"library_sort": "date"}), as the page reads them.
Json to_json(const Settings& settings);

// settings.json of one data folder. Reading never fails: a missing or broken
// file, and any value we do not know, read as the default. Saving keeps keys
// it does not know (written by a later version), creates the data folder if
// needed and replaces the file atomically.
class SettingsStore {
public:
    explicit SettingsStore(const std::filesystem::path& data_folder);

    Settings read() const;

    // Lets `change` edit the settings as stored now and saves them; updates
    // through one store never undo each other.
    Status update(const std::function<void(Settings&)>& change);

private:
    std::filesystem::path data_folder_;
    StateFile file_;
};

}  // namespace plexora
