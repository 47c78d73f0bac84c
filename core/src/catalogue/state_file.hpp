#pragma once
// catalogue/: small JSON files beside library.json in which the program
// remembers things for the user (each map's last view, the library's order,
// the fingerprints of imported PDFs).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "catalogue/map_meta.hpp"

namespace plexora {

// The top-level object of a state file's text; {} for anything else: not
// JSON, a key twice in one object, or another top-level value. What is only
// remembered must never stop the program, so nothing here fails.
Json parse_state_object(std::string_view text);

// Drops the entries of a state object kept per map whose key names no map of
// `library`: what is remembered about a map must not outlive it.
void forget_unlisted_maps(Json& object, const std::vector<MapMeta>& library);

// One such file. Reading never fails: a missing file, one that is not a
// regular file, one longer than `max_bytes` or one whose text is not an object
// reads as {}. Writing replaces the file atomically, so a crash leaves the old
// or the new content. Updates through one StateFile are serialised; files are
// written only by the window's process, so there is no lock across processes
// (a second writer could at worst undo one remembered detail).
class StateFile {
public:
    StateFile(std::filesystem::path file, std::uint64_t max_bytes) : file_(std::move(file)), max_bytes_(max_bytes) {}

    const std::filesystem::path& path() const { return file_; }

    Json read() const;

    // Reads the object, lets `change` edit it and writes it back. A result
    // longer than `max_bytes` is refused (it could never be read back).
    Status update(const std::function<void(Json& object)>& change);

private:
    Json read_unlocked() const;

    std::filesystem::path file_;
    std::uint64_t max_bytes_;
    mutable std::mutex mutex_;
};

}  // namespace plexora
