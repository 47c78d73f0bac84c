#pragma once
// Map folders under maps/ and their lifecycle. A conversion writes into a
// folder marked unfinished (a file inside that outlives a killed process) and
// either keeps it (unmarked, with its catalogue record) or removes it; a
// delete marks the folder deleted before its record goes. Only folders so
// marked are ever swept: a folder without a mark and without a record is a
// finished map whose record was lost, and stays for recovery.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/map_meta.hpp"
#include "base/result.hpp"
#include "platform/platform.hpp"

namespace plexora {

// The files inside a map folder that say it is not (or no longer) a map.
inline constexpr std::string_view unfinished_mark_file = ".unfinished";
inline constexpr std::string_view deleted_mark_file = ".deleted";

// The folder of a map whose conversion is still running. Until keep()
// succeeds the folder is marked unfinished and held, so no sweep touches it;
// if the draft dies unkept (a failure, an exception), the folder goes with it.
class MapFolderDraft {
public:
    // Creates maps/<id>/ and marks it, under the catalogue lock so a sweep
    // never sees the folder unmarked. `id` must be a plain folder name.
    static Result<MapFolderDraft> create(const std::filesystem::path& data_folder, const std::string& id);

    // The draft moved from holds nothing afterwards, so its end removes nothing.
    MapFolderDraft(MapFolderDraft&& other) noexcept;
    MapFolderDraft& operator=(MapFolderDraft&&) = delete;
    ~MapFolderDraft();

    const std::filesystem::path& folder() const { return folder_; }

    // Takes the unfinished mark away, then adds the record to the front of
    // the catalogue; from then on the folder belongs to the library. Killed
    // in between, the folder is a finished map without a record, which the
    // next start lists again. On failure the draft stays a draft.
    Status keep(const MapMeta& record);

private:
    MapFolderDraft(std::filesystem::path data_folder, std::filesystem::path folder, platform::FolderWriteMark mark);

    std::filesystem::path data_folder_;
    std::filesystem::path folder_;
    std::optional<platform::FolderWriteMark> hold_;  // empty once kept (or moved from)
};

struct SweepResult {
    std::size_t removed = 0;
};

// Removes every folder under maps/ that is marked unfinished or deleted, that
// no catalogue record names and that nobody (in any process) holds, and every
// empty folder that no record names. Does nothing when there is no maps/
// folder or when library.json exists but cannot be read. Never removes an
// unmarked folder that holds anything. A folder that a record names but that
// is marked deleted (a delete or its undo cut short between the two) is a
// map: its mark goes, so a later loss of its record cannot make it an orphan.
Result<SweepResult> sweep_orphan_map_folders(const std::filesystem::path& data_folder);

std::filesystem::path maps_folder(const std::filesystem::path& data_folder);

// Empties a held folder through its hold, its mark file last (a removal cut
// short leaves the folder marked, so the next sweep finishes it), lets the
// hold go and removes the folder itself.
Status remove_marked_folder(const std::filesystem::path& folder, std::optional<platform::FolderWriteMark>& hold,
                            std::string_view mark);

}  // namespace plexora
