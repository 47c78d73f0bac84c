#include "catalogue/known_sources.hpp"

#include <algorithm>

namespace plexora {

namespace {

constexpr std::size_t hash_hex_length = 64;

bool is_hash_text(const std::string& text) {
    return text.size() == hash_hex_length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An entry as written by remember(); anything else is passed over.
std::optional<SourceFingerprint> read_entry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto size = entry.find("size");
    const auto hash = entry.find("hash");
    if (size == entry.end() || hash == entry.end() || !size->is_number_unsigned() || !hash->is_string()) return std::nullopt;
    auto text = hash->get<std::string>();
    if (!is_hash_text(text)) return std::nullopt;
    return SourceFingerprint{.size = size->get<std::uint64_t>(), .hash = std::move(text)};
}

}  // namespace

KnownSources::KnownSources(const std::filesystem::path& data_folder)
    : maps_folder_(data_folder / "maps"), file_(data_folder / sources_file_name, known_sources_max_bytes) {}

std::optional<MapMeta> KnownSources::find(const SourceFingerprint& source, const std::vector<MapMeta>& listed) const {
    const auto known = file_.read();
    for (const auto& record : listed) {
        const auto entry = known.find(record.id);
        if (entry == known.end()) continue;
        if (read_entry(*entry) == source) return record;
    }
    return std::nullopt;
}

Status KnownSources::remember(const MapMeta& map, const SourceFingerprint& source, const std::vector<MapMeta>& listed) {
    return file_.update([&](Json& known) {
        forget_gone_maps(known, listed, maps_folder_);
        Json kept = Json::object();
        for (auto& [key, entry] : known.items())
            if (read_entry(entry)) kept[key] = std::move(entry);
        kept[map.id] = Json{{"size", source.size}, {"hash", source.hash}, {"name", map.name}};
        known = std::move(kept);
    });
}

std::optional<std::string> KnownSources::imported_name(std::string_view id) const {
    const auto known = file_.read();
    const auto entry = known.find(id);
    if (entry == known.end() || !read_entry(*entry)) return std::nullopt;
    const auto name = entry->find("name");
    if (name == entry->end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
}

}  // namespace plexora
