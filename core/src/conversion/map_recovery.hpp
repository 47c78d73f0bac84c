#pragma once
// conversion/: lost catalogue records rebuilt from the map folders that are
// still on disk (after a damaged, emptied, missing or older library.json).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "catalogue/map_meta.hpp"

namespace plexora {

struct RecoveryReport {
    // The records added back, newest first.
    std::vector<MapMeta> recovered;
    // Where an unparsable library.json was kept before a new one replaced it
    // (by this recovery, or by an earlier change when names came from there).
    std::optional<std::filesystem::path> kept_copy;
    // Map folders without a record whose files are incomplete: kept on disk,
    // not listed.
    std::vector<std::string> incomplete;

    bool says_anything() const { return !recovered.empty() || kept_copy || !incomplete.empty(); }
};

// What the user is told, in Russian: how many maps came back, where the
// damaged catalogue was kept, which folders stay on disk unlisted.
std::string recovery_notice_text(const RecoveryReport& report, const std::filesystem::path& data_folder);

// {recovered: count, kept_copy: path or null, incomplete: [folder names],
// text: recovery_notice_text}.
Json to_json(const RecoveryReport& report, const std::filesystem::path& data_folder);

// Lists again every finished map folder under maps/ that no record names:
// not marked unfinished or deleted, not held by a running conversion, and
// holding its thumbnail and every tile (see survey_map_folder). The record's
// id is the folder's name and its geometry comes from the tiles; its name and
// date come from a kept copy of a damaged library.json (the current one's
// bytes included) or from sources.json, else the name is
// "Восстановленная карта <date>" with the thumbnail's date. Recovered maps
// are marked in recovered.json. A library.json that cannot be parsed is kept
// beside as library.json.unreadable-<ms> and replaced by the records found.
// Nothing is written when nothing was lost; nothing is ever removed.
Result<RecoveryReport> recover_lost_maps(const std::filesystem::path& data_folder);

// The records that can still be read out of a damaged catalogue text: every
// object whose text `id` and `name` (and the number `created_at`, 0 when
// absent) can be read before its end or the damage, in the order found.
std::vector<MapMeta> salvage_catalogue_records(std::string_view damaged);

}  // namespace plexora
