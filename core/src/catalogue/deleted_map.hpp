#pragma once
// catalogue/: a delete that can be taken back. The map leaves the library at
// once, while its folder stays, marked deleted and held, until the delete is
// either undone or finished.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "catalogue/map_meta.hpp"
#include "platform/platform.hpp"

namespace plexora {

inline constexpr std::string_view undo_too_late_text = "Удаление уже не отменить: файлы карты удалены";

// A map taken out of the library. While this object lives:
// - library.json no longer lists it;
// - its folder is marked deleted, so the recovery of lost records never
//   lists it again and a sweep may remove it once nobody holds it;
// - the folder is held, so no sweep (in this process or another) removes it
//   meanwhile.
// What the library remembered of the map lives only here. Killed now, the
// process leaves a marked folder that no record names, which the next start
// removes: the delete completes as the user asked, and nothing comes back
// half-way.
class DeletedMap {
public:
    // Removes every record with this id and marks and holds the map's folder,
    // all under the catalogue's lock. An id that is not a plain folder name
    // names only its records; a folder that is gone, or that another remover
    // holds, is not kept (and the delete cannot be undone).
    static Result<DeletedMap> take_out(const std::filesystem::path& data_folder, std::string_view id);

    DeletedMap(DeletedMap&& other) noexcept;
    DeletedMap& operator=(DeletedMap&&) = delete;
    // Finishes a delete neither undone nor finished.
    ~DeletedMap();

    const std::string& id() const { return id_; }
    const std::vector<MapMeta>& records() const { return records_; }
    // Whether the map's folder is kept, so that the delete can be undone.
    bool can_undo() const { return hold_.has_value(); }

    // Brings the map back as it was: its entries in the state files kept per
    // map (put back only where they went meanwhile), then its records at
    // their place in the order, then the folder unmarked. Refused without a
    // kept folder (undo_too_late_text) and while library.json cannot be read;
    // a refusal leaves the delete pending.
    Status undo();

    // Removes the kept folder (its contents first, the mark last). Nothing
    // is left to undo afterwards, whatever the outcome.
    Status finish();

private:
    // Where the records stood: the ids of the maps listed after them (the
    // nearest first) and before them (the nearest first). They go back before
    // the nearest older map still listed, else after the nearest newer one,
    // else last (whatever is listed then came later).
    struct Place {
        std::vector<std::string> older;
        std::vector<std::string> newer;
    };
    // A per-map entry of one state file as the delete found it.
    struct StateEntry {
        std::filesystem::path file;
        std::uint64_t max_bytes = 0;
        Json value;
    };

    DeletedMap(std::filesystem::path data_folder, std::string id) : data_folder_(std::move(data_folder)), id_(std::move(id)) {}
    void put_back_state_entries() const;
    std::vector<MapMeta>::iterator place_in(std::vector<MapMeta>& records) const;

    std::filesystem::path data_folder_;
    std::string id_;
    std::vector<MapMeta> records_;
    Place place_;
    std::vector<StateEntry> state_entries_;
    std::filesystem::path folder_;
    std::optional<platform::FolderWriteMark> hold_;  // empty once undone or finished
};

// Deletes at once: the records, then the folder through its hold. A folder
// that is gone, or that another remover holds, counts as removed.
Status delete_from_catalogue(const std::filesystem::path& data_folder, std::string_view id);

}  // namespace plexora
