#include "catalogue/map_folders.hpp"

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

constexpr std::string_view create_failure_prefix = "Не удалось создать папку карты: ";

// Cheap for the usual folder: only one that shows the mark is held and looked into.
void unmark_listed_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / std::string(deleted_mark_file), error)) return;
    auto hold = platform::FolderWriteMark::try_take(folder);
    if (hold && hold->holds_file(deleted_mark_file)) (void)hold->remove_file(deleted_mark_file);
}

}  // namespace

std::filesystem::path maps_folder(const std::filesystem::path& data_folder) { return data_folder / "maps"; }

// A held folder cannot be removed on every system: the hold goes first.
Status remove_marked_folder(const std::filesystem::path& folder, std::optional<platform::FolderWriteMark>& hold,
                            std::string_view mark) {
    auto emptied = hold->remove_contents(mark);
    if (emptied) emptied = hold->remove_file(mark);
    hold.reset();
    if (!emptied) return emptied;
    std::error_code error;
    std::filesystem::remove(folder, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(os_error_text(error));
    return {};
}

MapFolderDraft::MapFolderDraft(std::filesystem::path data_folder, std::filesystem::path folder,
                               platform::FolderWriteMark mark)
    : data_folder_(std::move(data_folder)), folder_(std::move(folder)), hold_(std::move(mark)) {}

// A defaulted move would leave the source's optional engaged (with a mark
// moved from and an empty path), and its end would empty "" (on Windows the
// current folder).
MapFolderDraft::MapFolderDraft(MapFolderDraft&& other) noexcept
    : data_folder_(std::move(other.data_folder_)),
      folder_(std::move(other.folder_)),
      hold_(std::exchange(other.hold_, std::nullopt)) {}

MapFolderDraft::~MapFolderDraft() {
    if (hold_) (void)remove_marked_folder(folder_, hold_, unfinished_mark_file);
}

Result<MapFolderDraft> MapFolderDraft::create(const std::filesystem::path& data_folder, const std::string& id) {
    if (!is_plain_folder_name(id)) return fail(std::string(create_failure_prefix) + "недопустимое имя папки");
    const auto folder = maps_folder(data_folder) / id;
    std::optional<platform::FolderWriteMark> hold;
    auto created = with_catalogue_held(data_folder, [&](const CatalogueSnapshot&) -> Status {
        // The data folder exists (the lock is in it); maps/ and the map's
        // own folder must be real folders, never links that lead elsewhere.
        for (const auto& step : {maps_folder(data_folder), folder})
            if (auto made = platform::create_folder(step); !made)
                return fail(std::string(create_failure_prefix) + made.error());
        auto taken = platform::FolderWriteMark::try_take(folder);
        if (!taken) return fail(std::string(create_failure_prefix) + "папка занята другой конвертацией");
        hold.emplace(std::move(*taken));
        if (auto marked = hold->create_file(unfinished_mark_file); !marked) {
            hold.reset();
            std::error_code error;
            std::filesystem::remove(folder, error);
            return fail(std::string(create_failure_prefix) + marked.error());
        }
        return {};
    });
    if (!created) return fail(created.error());
    return MapFolderDraft(data_folder, folder, std::move(*hold));
}

Status MapFolderDraft::keep(const MapMeta& record) {
    if (auto unmarked = hold_->remove_file(unfinished_mark_file); !unmarked)
        return fail(std::string(create_failure_prefix) + unmarked.error());
    if (auto added = add_to_catalogue(data_folder_, record); !added) return added;
    hold_.reset();
    return {};
}

Result<SweepResult> sweep_orphan_map_folders(const std::filesystem::path& data_folder) {
    const auto maps = maps_folder(data_folder);
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(maps, error))) return SweepResult{};

    // Orphans are chosen and held under the catalogue lock, so no conversion
    // or delete can start or finish in between; the slow removal runs after
    // the lock is released, under the orphans' own holds.
    struct Orphan {
        std::filesystem::path folder;
        std::optional<platform::FolderWriteMark> hold;
        std::string_view mark;
    };
    std::vector<Orphan> orphans;
    std::size_t removed_empty = 0;
    auto chosen = with_catalogue_held(data_folder, [&](const CatalogueSnapshot& catalogue) -> Status {
        if (!catalogue.readable) return {};
        std::set<std::string, std::less<>> recorded;
        for (const auto& record : catalogue.records) recorded.insert(record.id);
        std::error_code listing_error;
        for (const auto& entry : std::filesystem::directory_iterator(maps, listing_error)) {
            std::error_code entry_error;
            // Only real folders: a link or a file here is somebody else's.
            if (!entry.is_directory(entry_error) || entry.is_symlink(entry_error)) continue;
            if (recorded.contains(platform::utf8_from_path(entry.path().filename()))) {
                unmark_listed_folder(entry.path());
                continue;
            }
            // A conversion killed between making its folder and marking it
            // leaves it empty: removing an empty folder loses nothing, and
            // the system refuses it unless it is empty.
            std::error_code empty_error;
            if (std::filesystem::remove(entry.path(), empty_error)) {
                ++removed_empty;
                continue;
            }
            auto hold = platform::FolderWriteMark::try_take(entry.path());
            if (!hold) continue;  // a running conversion or a delete has it
            for (auto mark : {unfinished_mark_file, deleted_mark_file}) {
                if (!hold->holds_file(mark)) continue;
                orphans.push_back({entry.path(), std::move(hold), mark});
                break;
            }
        }
        if (listing_error) return fail(os_error_text(listing_error));
        return {};
    });
    if (!chosen) return fail(chosen.error());
    for (auto& orphan : orphans) (void)remove_marked_folder(orphan.folder, orphan.hold, orphan.mark);
    return SweepResult{orphans.size() + removed_empty};
}

}  // namespace plexora
