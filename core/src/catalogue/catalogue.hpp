#pragma once
// catalogue/: the library of converted maps: records, library.json, map folders, naming.
// The catalogue: library.json in the data folder, newest record first.
// Nothing is kept in memory between calls; every change rewrites the file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/map_meta.hpp"
#include "base/result.hpp"

namespace plexora {

inline constexpr std::string_view catalogue_file_name = "library.json";

// Strict reading: a top-level array of objects with all eight keys of the
// right type and range, no key twice in one object, nothing but white space
// after the array. Any violation rejects the whole text.
Result<std::vector<MapMeta>> parse_catalogue(std::string_view text);

// The stored form: pretty-printed, two-space indent, UTF-8 written as is.
std::string serialize_catalogue(const std::vector<MapMeta>& records);

// Never fails and never blocks: a missing or unreadable file, or one that is
// not a regular file, reads as an empty list.
std::vector<MapMeta> load_catalogue(const std::filesystem::path& data_folder);

// Creates the data folder if needed and replaces library.json atomically.
Status save_catalogue(const std::filesystem::path& data_folder, const std::vector<MapMeta>& records);

// Changes refuse, with a text, to replace a library.json that is not a
// regular file or cannot be read; one that cannot be parsed is kept beside
// as library.json.unreadable-<ms> first.

// Puts the record first, dropping any record with the same id.
Status add_to_catalogue(const std::filesystem::path& data_folder, const MapMeta& record);

// Runs `change` on the records under the catalogue's lock and writes them back
// when it succeeds; a failure leaves library.json as it was. Refusals and the
// kept copy of an unparsable file are those of every change.
Status change_catalogue(const std::filesystem::path& data_folder,
                        const std::function<Status(std::vector<MapMeta>& records)>& change);

// Gives every record with this id the name `typed`, checked and trimmed by
// checked_map_name, and returns the (first) renamed record. Refuses an
// unknown id, and a library.json that cannot be read or parsed, without
// writing anything: the records of a broken file are unknown, and the file is
// the user's to repair.
Result<MapMeta> rename_in_catalogue(const std::filesystem::path& data_folder, std::string_view id,
                                    std::string_view typed);

inline constexpr std::string_view unknown_map_text = "Карта не найдена в библиотеке: возможно, её уже удалили";

// The catalogue as one locked reading saw it. `readable` is false when
// library.json exists but could not be read or parsed: its records are then
// unknown, not absent.
struct CatalogueSnapshot {
    std::vector<MapMeta> records;
    bool readable = true;
    // The bytes of a library.json that is a regular file but cannot be parsed.
    std::optional<std::string> damaged_bytes;
};

// Keeps the bytes of an unparsable library.json beside it as
// library.json.unreadable-<ms> before anything replaces it; the copy's path.
Result<std::filesystem::path> keep_unreadable_catalogue_copy(const std::filesystem::path& data_folder,
                                                            std::string_view bytes);

// The prefix of those copies' names.
inline constexpr std::string_view unreadable_copy_prefix = "library.json.unreadable-";

// Runs `work` on the catalogue as read, while no other thread or process
// changes it. Creates the data folder if needed.
Status with_catalogue_held(const std::filesystem::path& data_folder,
                           const std::function<Status(const CatalogueSnapshot&)>& work);

// Longer ids than this are never ours (ours are 36 characters) and are
// refused before they reach a path.
inline constexpr std::size_t max_folder_name_length = 128;

// A single path step on every system that names a folder inside its parent:
// no separator of any platform, no control character (NUL included), not "."
// or "..", no trailing dot or space, at most max_folder_name_length bytes.
bool is_plain_folder_name(std::string_view name);

}  // namespace plexora
