#pragma once
// One JSON type for the whole core: keeps keys in insertion order, which the
// page and library.json rely on.
#include <nlohmann/json.hpp>

namespace plexora {

using Json = nlohmann::ordered_json;

// Compact form, as the page receives every result and payload. Invalid UTF-8
// never throws here: it becomes U+FFFD.
inline std::string to_compact_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace plexora
