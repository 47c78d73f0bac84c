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

// A source file's bytes in short: their count and their BLAKE2b-256 hash in
// lower-case hex.
struct SourceFingerprint {
    std::uint64_t size = 0;
    std::string hash;
    bool operator==(const SourceFingerprint&) const = default;
};

// sources.json: map id → {size, hash}. Only what `library.json` still lists
// counts: a deleted map is never offered, and its entry goes at the next write.
class KnownSources {
public:
    explicit KnownSources(const std::filesystem::path& data_folder);

    // The first of `listed` that was made from these bytes.
    std::optional<MapMeta> find(const SourceFingerprint& source, const std::vector<MapMeta>& listed) const;

    // Notes that map `id` was made from these bytes, keeping only entries of
    // `listed` maps beside it.
    Status remember(const std::string& id, const SourceFingerprint& source, const std::vector<MapMeta>& listed);

private:
    StateFile file_;
};

}  // namespace plexora
