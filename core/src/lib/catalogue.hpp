#pragma once
// The catalogue: library.json in the data folder, newest record first.
// Nothing is kept in memory between calls; every change rewrites the file.
#include <filesystem>
#include <string_view>
#include <vector>

#include "lib/map_meta.hpp"
#include "lib/result.hpp"

namespace plexora {

inline constexpr std::string_view catalogue_file_name = "library.json";

// Strict reading: a top-level array of objects with all eight keys of the
// right type and range, no key twice in one object, nothing but white space
// after the array. Any violation rejects the whole text.
Result<std::vector<MapMeta>> parse_catalogue(std::string_view text);

// The stored form: pretty-printed, two-space indent, UTF-8 written as is.
std::string serialize_catalogue(const std::vector<MapMeta>& records);

// Never fails: a missing or unreadable file reads as an empty list.
std::vector<MapMeta> load_catalogue(const std::filesystem::path& data_folder);

// Creates the data folder if needed and replaces library.json atomically.
Status save_catalogue(const std::filesystem::path& data_folder, const std::vector<MapMeta>& records);

// Puts the record first, dropping any record with the same id.
Status add_to_catalogue(const std::filesystem::path& data_folder, const MapMeta& record);

// Removes every record with this id, then the map folder maps/<id> when the id
// is a plain folder name.
Status delete_from_catalogue(const std::filesystem::path& data_folder, std::string_view id);

// A single path component that cannot climb out of its parent.
bool is_plain_folder_name(std::string_view name);

}  // namespace plexora
