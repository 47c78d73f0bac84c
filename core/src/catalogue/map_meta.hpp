#pragma once
#include <cstdint>
#include <string>

#include "base/json.hpp"

namespace plexora {

// The record of one converted map. Key order in every JSON form follows the
// member order here.
struct MapMeta {
    std::string id;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_size = 0;
    std::uint32_t max_level = 0;
    std::uint32_t tile_count = 0;
    std::uint64_t created_at = 0;

    bool operator==(const MapMeta&) const = default;
};

Json to_json(const MapMeta& meta);

}  // namespace plexora
