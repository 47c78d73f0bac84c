#pragma once
// catalogue/: which listed maps were rebuilt from their folders after their
// records were lost (recovered.json), so their cards can say so until the
// user gives them a name.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "catalogue/map_meta.hpp"
#include "catalogue/state_file.hpp"

namespace plexora {

inline constexpr std::string_view recovered_maps_file_name = "recovered.json";
// A few dozen bytes a map.
inline constexpr std::uint64_t recovered_maps_max_bytes = 1u << 20;

// recovered.json: {"<map id>": {"recovered_at": <ms since the epoch>}, …}.
class RecoveredMaps {
public:
    explicit RecoveredMaps(const std::filesystem::path& data_folder);

    // The ids of `listed` maps that are marked recovered.
    std::set<std::string> among(const std::vector<MapMeta>& listed) const;

    // Marks these maps recovered, forgetting maps that are gone.
    Status mark(const std::vector<std::string>& ids, std::uint64_t recovered_at, const std::vector<MapMeta>& listed);

    // The map was renamed: it is the user's again. Writes only when marked.
    Status forget(std::string_view id);

private:
    std::filesystem::path maps_folder_;
    StateFile file_;
};

}  // namespace plexora
