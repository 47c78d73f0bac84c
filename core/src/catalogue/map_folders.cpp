#include "catalogue/map_folders.hpp"

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "catalogue/catalogue.hpp"

namespace plexora {

namespace {

constexpr std::string_view create_failure_prefix = "Не удалось создать папку карты: ";

std::filesystem::path maps_folder(const std::filesystem::path& data_folder) { return data_folder / "maps"; }

// Empties a marked folder, lets the mark go, then removes the folder itself
// (a marked folder cannot be removed on every system). Best effort: what
// stays behind is swept later.
void remove_marked_folder(const std::filesystem::path& folder, std::optional<platform::FolderWriteMark>& mark) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
    mark.reset();
    std::filesystem::remove(folder, error);
}

}  // namespace

MapFolderDraft::MapFolderDraft(std::filesystem::path data_folder, std::filesystem::path folder,
                               platform::FolderWriteMark mark)
    : data_folder_(std::move(data_folder)), folder_(std::move(folder)), mark_(std::move(mark)) {}

MapFolderDraft::~MapFolderDraft() {
    if (mark_) remove_marked_folder(folder_, mark_);
}

Result<MapFolderDraft> MapFolderDraft::create(const std::filesystem::path& data_folder, const std::string& id) {
    if (!is_plain_folder_name(id)) return fail(std::string(create_failure_prefix) + "недопустимое имя папки");
    const auto folder = maps_folder(data_folder) / id;
    std::optional<platform::FolderWriteMark> mark;
    auto created = with_catalogue_held(data_folder, [&](const CatalogueSnapshot&) -> Status {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return fail(std::string(create_failure_prefix) + os_error_text(error));
        auto taken = platform::FolderWriteMark::try_take(folder);
        if (!taken) return fail(std::string(create_failure_prefix) + "папка занята другой конвертацией");
        mark.emplace(std::move(*taken));
        return {};
    });
    if (!created) return fail(created.error());
    return MapFolderDraft(data_folder, folder, std::move(*mark));
}

Status MapFolderDraft::keep(const MapMeta& record) {
    if (auto added = add_to_catalogue(data_folder_, record); !added) return added;
    mark_.reset();
    return {};
}

Result<SweepResult> sweep_orphan_map_folders(const std::filesystem::path& data_folder) {
    const auto maps = maps_folder(data_folder);
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(maps, error))) return SweepResult{};

    // Orphans are chosen and marked under the catalogue lock, so no
    // conversion can start or finish in between; the slow removal runs after
    // the lock is released, under the orphans' own marks.
    std::vector<std::pair<std::filesystem::path, std::optional<platform::FolderWriteMark>>> orphans;
    auto chosen = with_catalogue_held(data_folder, [&](const CatalogueSnapshot& catalogue) -> Status {
        if (!catalogue.readable) return {};
        std::set<std::string, std::less<>> recorded;
        for (const auto& record : catalogue.records) recorded.insert(record.id);
        std::error_code listing_error;
        for (const auto& entry : std::filesystem::directory_iterator(maps, listing_error)) {
            std::error_code entry_error;
            // Only real folders: a link or a file here is somebody else's.
            if (!entry.is_directory(entry_error) || entry.is_symlink(entry_error)) continue;
            if (recorded.contains(entry.path().filename().string())) continue;
            auto mark = platform::FolderWriteMark::try_take(entry.path());
            if (!mark) continue;  // a running conversion writes there
            orphans.emplace_back(entry.path(), std::move(mark));
        }
        if (listing_error) return fail(os_error_text(listing_error));
        return {};
    });
    if (!chosen) return fail(chosen.error());
    for (auto& [folder, mark] : orphans) remove_marked_folder(folder, mark);
    return SweepResult{orphans.size()};
}

}  // namespace plexora
