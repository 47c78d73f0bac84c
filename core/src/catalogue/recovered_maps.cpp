/*
 * Keeps a note per recovered map id in a small JSON state file and picks the noted ids out of a
 * catalogue listing.
 */
#include "catalogue/recovered_maps.hpp"

namespace plexora {

RecoveredMaps::RecoveredMaps(const std::filesystem::path& data_folder)
    : maps_folder_(data_folder / "maps"), file_(data_folder / recovered_maps_file_name, recovered_maps_max_bytes) {}

std::set<std::string> RecoveredMaps::among(const std::vector<MapMeta>& listed) const {
    const auto marked = file_.read();
    std::set<std::string> ids;
    for (const auto& record : listed)
        if (marked.contains(record.id)) ids.insert(record.id);
    return ids;
}

Status RecoveredMaps::mark(const std::vector<std::string>& ids, std::uint64_t recovered_at,
                           const std::vector<MapMeta>& listed) {
    return file_.update([&](Json& marked) {
        // Pruning runs before the new marks go in, so an id in `ids` is marked even when `listed`
        // lacks it.
        forget_gone_maps(marked, listed, maps_folder_);
        for (const auto& id : ids) marked[id] = Json{{"recovered_at", recovered_at}};
    });
}

Status RecoveredMaps::forget(std::string_view id) {
    // Checked outside update's lock; if the mark vanishes in between, the erase simply finds
    // nothing.
    if (!file_.read().contains(id)) return {};
    return file_.update([&](Json& marked) { marked.erase(std::string(id)); });
}

}  // namespace plexora
