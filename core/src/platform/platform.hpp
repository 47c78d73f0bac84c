#pragma once
// platform/: the only code that calls the operating system; linux/ and windows/ backends.
// The seam between the portable core and the operating system: files, locks,
// memory, randomness and the data root (installers: platform/installer.hpp).
// Each platform folder (linux/, windows/) implements these functions; nothing
// else in the core calls an OS-specific API. Failures read "{message} (os error {n})".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace plexora::platform {

// The per-user roaming application-data root (Windows: RoamingAppData, or the
// absolute folder PLEXORA_TEST_DATA_ROOT names, for tests; Linux:
// the XDG data home). The error is the reason the folder is unknown.
// Never creates anything.
Result<std::filesystem::path> user_data_root();

// The program's arguments, the program's own name left out, as UTF-8 text.
// On Windows they are read from the wide command line, so no code page can
// garble a path.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The whole file in one buffer.
Result<std::string> read_file(const std::filesystem::path& path);

// At most the first `max_bytes` of a file (fewer when it is shorter).
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file whole, refusing anything else (a named pipe, a device, a
// folder) without waiting on it, and any file longer than `max_bytes`. Use it
// for files that another program could have replaced with something else.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// A regular file (refused like read_regular_file otherwise) read from start to
// end in pieces of at most `piece_bytes`, each handed to `take` as it comes, so
// a file of any size passes through a fixed buffer. An error from `take` stops
// the reading and is returned.
Status read_regular_file_in_pieces(const std::filesystem::path& path, std::size_t piece_bytes,
                                   const std::function<Status(std::string_view piece)>& take);

// The same for the file `relative` names below `base`, where no step below
// `base` may be a symbolic link: what is read stays inside `base` whatever
// links were planted there. `relative` holds no "..", root or empty step.
Result<std::string> read_regular_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
                                            std::uint64_t max_bytes);

// Creates or truncates the file and writes all bytes in one go. A symbolic
// link (or another reparse point) at `path` is refused, never followed, and
// so is anything but a regular file: what is written stays where it is named.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder (its parent must exist), or takes the one already there;
// a symbolic link (or another reparse point) at `folder` is refused, so what
// is written below it stays below the parent.
Status create_folder(const std::filesystem::path& folder);

// Writes a temporary file beside `path`, flushes it to the disk and renames it
// over `path`, so a reader sees either the old or the new content, even after
// a crash or a full disk. Follows no link either: the temporary file is new
// (never opened through a link), and a link at `path` is itself replaced.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Memory for large pictures, uninitialised; huge pages where the OS offers
// them. Returns nullptr when the memory cannot be had (never throws, never
// aborts), so a picture too large for the machine fails cleanly.
void* allocate_picture_memory(std::size_t size) noexcept;
void release_picture_memory(void* memory, std::size_t size) noexcept;

// Fills the buffer from the operating system's cryptographic random source.
// Fails only when the source itself fails.
Status fill_random(std::span<std::byte> buffer) noexcept;

// An exclusive advisory lock on a lock file, held across processes until the
// object dies. The file is created if missing and never removed; a symbolic
// link (or another reparse point) in its place is refused, never followed.
class FileLock {
public:
    static Result<FileLock> acquire(const std::filesystem::path& lock_file);
    FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, invalid_handle)) {}
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    static constexpr std::intptr_t invalid_handle = -1;
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// Marks a folder as being written by this process while the object lives.
// The mark vanishes with the process, so a killed writer leaves none behind.
// Any two marks on one folder exclude each other, across processes and
// threads alike: taking one is also how a cleaner learns that nobody writes
// there. The folder itself cannot be removed while marked on every system;
// its contents can.
//
// The files below work inside the folder that was marked, never a path looked
// up again: a folder swapped for a link after the mark was taken is never
// entered. `name` is one plain file name.
class FolderWriteMark {
public:
    // Nothing when another holder has the folder, it is a link, or it cannot
    // be opened.
    static std::optional<FolderWriteMark> try_take(const std::filesystem::path& folder);
    FolderWriteMark(FolderWriteMark&& other) noexcept
        : handle_(std::exchange(other.handle_, invalid_handle)), folder_(std::move(other.folder_)) {}
    FolderWriteMark& operator=(FolderWriteMark&&) = delete;
    FolderWriteMark(const FolderWriteMark&) = delete;
    ~FolderWriteMark();

    // Whether the folder holds a regular file of that name (a link is none).
    bool holds_file(std::string_view name) const;

    // Creates an empty file of that name (kept if it is there) and flushes
    // it and the folder to the disk, so it outlives a crash.
    Status create_file(std::string_view name);

    // Removes the file of that name; a file already gone is no failure.
    Status remove_file(std::string_view name);

    // Removes everything inside the folder but the file named `keep` (so a
    // removal cut short still leaves the folder marked as one to remove),
    // entering no link; what another remover took first is no failure. The
    // folder itself stays (it cannot be removed while marked on every system).
    Status remove_contents(std::string_view keep = {});

private:
    static constexpr std::intptr_t invalid_handle = -1;
    FolderWriteMark(std::intptr_t handle, std::filesystem::path folder)
        : handle_(handle), folder_(std::move(folder)) {}
    std::intptr_t handle_;
    std::filesystem::path folder_;
};

}  // namespace plexora::platform
