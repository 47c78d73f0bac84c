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

// The lock file that every state file of a folder is updated under.
inline constexpr std::string_view state_lock_file_name = "state.lock";

// How deeply values nest in a state file; ours nest three levels.
inline constexpr int max_state_depth = 16;

// The top-level object of a state file's text; {} for anything else: not
// JSON, a key twice in one object, or another top-level value. A value nested
// deeper than max_state_depth is left out (with its key), so no later walk
// over the object can exhaust the stack. What is only remembered must never
// stop the program, so nothing here fails.
Json parse_state_object(std::string_view text);

// Drops the entries of a state object kept per map whose key names a map that
// is gone: neither listed in `library` nor a folder under `maps_folder`. What
// is remembered about a map must not outlive it, yet a map whose record was
// lost (and comes back at the next start) keeps what was remembered of it.
void forget_gone_maps(Json& object, const std::vector<MapMeta>& library, const std::filesystem::path& maps_folder);

// One such file. Reading never fails: a missing file, one that is not a
// regular file, one longer than `max_bytes` or one whose text is not an object
// reads as {}. Writing replaces the file atomically, so a crash leaves the old
// or the new content and a reader sees one whole version. Updates are
// serialised within the process and, through state.lock beside the file,
// with the command line and any other process on the same data folder.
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
