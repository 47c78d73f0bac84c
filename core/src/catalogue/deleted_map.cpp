#include "catalogue/deleted_map.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "catalogue/catalogue.hpp"
#include "catalogue/known_sources.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/map_views.hpp"
#include "catalogue/recovered_maps.hpp"
#include "catalogue/state_file.hpp"

namespace plexora {

namespace {

constexpr std::string_view delete_failure_prefix = "Не удалось удалить папку карты: ";
constexpr std::string_view undo_failure_prefix = "Не удалось вернуть карту: ";

struct PerMapStateFile {
    std::string_view name;
    std::uint64_t max_bytes;
};

// The state files that keep something per map id.
constexpr PerMapStateFile per_map_state_files[] = {
    {map_views_file_name, map_views_max_bytes},
    {sources_file_name, known_sources_max_bytes},
    {recovered_maps_file_name, recovered_maps_max_bytes},
};

}  // namespace

Result<DeletedMap> DeletedMap::take_out(const std::filesystem::path& data_folder, std::string_view id) {
    DeletedMap deleted(data_folder, std::string(id));
    // An id of any other form only ever names its records, never a path.
    const bool names_folder = is_plain_folder_name(id);
    if (names_folder) deleted.folder_ = maps_folder(data_folder) / deleted.id_;
    auto changed = change_catalogue(data_folder, [&](std::vector<MapMeta>& records) -> Status {
        const auto first = std::ranges::find(records, id, &MapMeta::id);
        std::ranges::copy_if(records, std::back_inserter(deleted.records_),
                             [&](const MapMeta& record) { return record.id == id; });
        for (auto at = first; at != records.begin();) deleted.place_.newer.push_back((--at)->id);
        for (auto at = first; at != records.end(); ++at)
            if (at->id != id) deleted.place_.older.push_back(at->id);
        std::erase_if(records, [&](const MapMeta& record) { return record.id == id; });
        if (!names_folder) return {};
        // No hold: the folder is gone, or a sweep took it first and removes it.
        auto taken = platform::FolderWriteMark::try_take(deleted.folder_);
        if (!taken) return {};
        deleted.hold_.emplace(std::move(*taken));
        if (auto marked = deleted.hold_->create_file(deleted_mark_file); !marked) {
            deleted.hold_.reset();
            return fail(std::string(delete_failure_prefix) + marked.error());
        }
        return {};
    });
    if (!changed) {
        // The records stay, so the folder is a map again.
        if (deleted.hold_) (void)deleted.hold_->remove_file(deleted_mark_file);
        deleted.hold_.reset();
        return fail(changed.error());
    }
    // Nothing forgets these while the folder is there; kept anyway, since
    // only this object can give them back once the map is gone.
    if (deleted.hold_) {
        for (const auto& state : per_map_state_files) {
            StateFile file(data_folder / state.name, state.max_bytes);
            const auto object = file.read();
            if (auto entry = object.find(deleted.id_); entry != object.end())
                deleted.state_entries_.push_back({file.path(), state.max_bytes, *entry});
        }
    }
    return deleted;
}

DeletedMap::DeletedMap(DeletedMap&& other) noexcept
    : data_folder_(std::move(other.data_folder_)),
      id_(std::move(other.id_)),
      records_(std::move(other.records_)),
      place_(std::move(other.place_)),
      state_entries_(std::move(other.state_entries_)),
      folder_(std::move(other.folder_)),
      hold_(std::exchange(other.hold_, std::nullopt)) {}

DeletedMap::~DeletedMap() { (void)finish(); }

void DeletedMap::put_back_state_entries() const {
    for (const auto& entry : state_entries_) {
        StateFile file(entry.file, entry.max_bytes);
        // Only what is missing: an entry written since is newer than ours.
        (void)file.update([&](Json& object) {
            if (!object.contains(id_)) object[id_] = entry.value;
        });
    }
}

std::vector<MapMeta>::iterator DeletedMap::place_in(std::vector<MapMeta>& records) const {
    for (const auto& id : place_.older)
        if (auto found = std::ranges::find(records, id, &MapMeta::id); found != records.end()) return found;
    for (const auto& id : place_.newer)
        if (auto found = std::ranges::find(records, id, &MapMeta::id); found != records.end()) return found + 1;
    return records.end();
}

Status DeletedMap::undo() {
    if (!hold_) return fail(std::string(undo_too_late_text));
    // Before the records: an entry whose map is not listed stays while its
    // folder is there, and a map listed again finds its view at once.
    put_back_state_entries();
    return with_catalogue_held(data_folder_, [&](const CatalogueSnapshot& library) -> Status {
        // The records of a file that cannot be read are unknown: writing ours
        // into it would lose them.
        if (!library.readable) return fail(std::string(undo_failure_prefix) + "файл библиотеки не читается");
        auto records = library.records;
        std::erase_if(records, [&](const MapMeta& record) { return record.id == id_; });
        records.insert(place_in(records), records_.begin(), records_.end());
        if (auto saved = save_catalogue(data_folder_, records); !saved) return saved;
        // Listed again before it is unmarked: cut short in between, the
        // folder is a listed map with a stale mark, which the sweep clears.
        (void)hold_->remove_file(deleted_mark_file);
        hold_.reset();
        return {};
    });
}

Status DeletedMap::finish() {
    if (!hold_) return {};
    if (auto removed = remove_marked_folder(folder_, hold_, deleted_mark_file); !removed)
        return fail(std::string(delete_failure_prefix) + removed.error());
    return {};
}

Status delete_from_catalogue(const std::filesystem::path& data_folder, std::string_view id) {
    auto deleted = DeletedMap::take_out(data_folder, id);
    if (!deleted) return fail(deleted.error());
    return deleted->finish();
}

}  // namespace plexora
