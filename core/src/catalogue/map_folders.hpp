#pragma once
// Map folders under maps/ and their lifecycle: a conversion writes into a
// folder marked as its own and either keeps it (with its catalogue record) or
// removes it; folders that nobody records or writes are swept away.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "catalogue/map_meta.hpp"
#include "base/result.hpp"
#include "platform/platform.hpp"

namespace plexora {

// The folder of a map whose conversion is still running. Until keep()
// succeeds the folder is marked as being written, so no sweep touches it; if
// the draft dies unkept (a failure, an exception), the folder goes with it.
class MapFolderDraft {
public:
    // Creates maps/<id>/ and marks it, under the catalogue lock so a sweep
    // never sees the folder unmarked. `id` must be a plain folder name.
    static Result<MapFolderDraft> create(const std::filesystem::path& data_folder, const std::string& id);

    MapFolderDraft(MapFolderDraft&&) noexcept = default;
    MapFolderDraft& operator=(MapFolderDraft&&) = delete;
    ~MapFolderDraft();

    const std::filesystem::path& folder() const { return folder_; }

    // Adds the record to the front of the catalogue; from then on the folder
    // belongs to the library. On failure the draft stays a draft.
    Status keep(const MapMeta& record);

private:
    MapFolderDraft(std::filesystem::path data_folder, std::filesystem::path folder, platform::FolderWriteMark mark);

    std::filesystem::path data_folder_;
    std::filesystem::path folder_;
    std::optional<platform::FolderWriteMark> mark_;  // empty once kept (or moved from)
};

struct SweepResult {
    std::size_t removed = 0;
};

// Removes every folder under maps/ that no catalogue record names and no
// running conversion (of any process) is writing. Does nothing when there is
// no maps/ folder or when library.json exists but cannot be read, since its
// records are then unknown. Creates nothing else.
Result<SweepResult> sweep_orphan_map_folders(const std::filesystem::path& data_folder);

}  // namespace plexora
