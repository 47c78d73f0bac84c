#pragma once
// catalogue/: which bytes each map was made from (sources.json), so that a PDF
// imported again is recognised before it is converted a second time.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "catalogue/map_meta.hpp"
#include "catalogue/state_file.hpp"

namespace plexora {

inline constexpr std::string_view sources_file_name = "sources.json";
// A few hundred bytes per map: room for tens of thousands of maps, and a
// hand-made file of any size is never read whole.
inline constexpr std::uint64_t known_sources_max_bytes = 8u << 20;

// A source file's bytes in short: their count and their BLAKE2b-256 hash in
// lower-case hex.
struct SourceFingerprint {
    std::uint64_t size = 0;
    std::string hash;
    bool operator==(const SourceFingerprint&) const = default;
};

// sources.json: map id → {size, hash, name}, the name being the map's name
// when it was imported (so a map whose record was lost gets it back). Only
// what `library.json` still lists is offered; an entry goes at a later write
// once its map is gone (neither listed nor a folder under maps/).
class KnownSources {
public:
    explicit KnownSources(const std::filesystem::path& data_folder);

    // The first of `listed` that was made from these bytes.
    std::optional<MapMeta> find(const SourceFingerprint& source, const std::vector<MapMeta>& listed) const;

    // Notes that map `map` was made from these bytes, keeping beside it the
    // entries of maps that are not gone.
    Status remember(const MapMeta& map, const SourceFingerprint& source, const std::vector<MapMeta>& listed);

    // The name map `id` had when it was imported, if an entry holds one.
    std::optional<std::string> imported_name(std::string_view id) const;

private:
    std::filesystem::path maps_folder_;
    StateFile file_;
};

}  // namespace plexora
