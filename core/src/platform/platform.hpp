#pragma once
// platform/: the only code that calls the operating system; linux/ and windows/ backends.
// The seam between the portable core and the operating system: files, locks,
// memory, randomness and the data root (installers: platform/installer.hpp).
// Each platform folder (linux/, windows/) implements these functions; nothing
// else in the core calls an OS-specific API. Failures read "{message} (os error {n})".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// A file name as UTF-8 text (as the page, the command line and the
// single-instance message carry it) as a path: the one conversion for every
// such text that is opened, whatever the system's own code page.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// And back: a path as UTF-8 text for a message, a record or the page. Never
// path::string(), which on Windows converts through a code page that may
// lack the name's letters.
inline std::string utf8_from_path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A regular file opened once for reading and then read through this one
// handle by everyone who needs its bytes. Opening never waits: a named pipe
// or a device is refused at once with not_regular_file_text, a folder with
// the system's error.
class ReadableFile {
public:
    static Result<ReadableFile> open(const std::filesystem::path& path);
    ReadableFile(ReadableFile&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ~ReadableFile();

    // The file as a C stream, for this code and for libraries that read one
    // (qpdf). Its position is wherever the last reader left it.
    std::FILE* stream() const { return stream_; }

private:
    explicit ReadableFile(std::FILE* stream) : stream_(stream) {}
    std::FILE* stream_;
};

// A regular file mapped read-only into memory, whole, for a library that
// reads a document from memory (poppler in the page-drawing helper): the
// system pages it in as it is read, so it costs no committed memory, and the
// file is opened the system's own way (wide and long paths on Windows). A
// pipe or a device is refused with not_regular_file_text; an empty file maps
// to no bytes.
class MappedFile {
public:
    static Result<MappedFile> open(const std::filesystem::path& path);
    MappedFile(MappedFile&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::byte> bytes() const { return bytes_; }

private:
    explicit MappedFile(std::span<const std::byte> bytes) : bytes_(bytes) {}
    std::span<const std::byte> bytes_;
};

inline constexpr std::string_view not_regular_file_text = "это не обычный файл (канал или устройство)";

// A regular file whole, refusing anything else (a named pipe, a device, a
// folder) without waiting on it, and any file longer than `max_bytes`. Use it
// for files that another program could have replaced with something else.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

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

// A file written piece by piece under a temporary name beside `path` and
// put in its place only by commit(), flushed to the disk first, so a reader
// sees either what was there before or the whole new file. Dropped
// uncommitted (a failure, a cancel), the temporary file is removed and
// nothing at `path` changes. Follows no link, like replace_file_atomically.
class FileReplacement {
public:
    static Result<FileReplacement> create(const std::filesystem::path& path);
    FileReplacement(FileReplacement&& other) noexcept
        : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)),
          handle_(std::exchange(other.handle_, invalid_handle)) {}
    FileReplacement& operator=(FileReplacement&&) = delete;
    FileReplacement(const FileReplacement&) = delete;
    ~FileReplacement();

    Status write(std::string_view bytes);
    // Once, after the last write; the object holds nothing afterwards.
    Status commit();

private:
    static constexpr std::intptr_t invalid_handle = -1;
    FileReplacement(std::filesystem::path path, std::filesystem::path temporary, std::intptr_t handle)
        : path_(std::move(path)), temporary_(std::move(temporary)), handle_(handle) {}
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    std::intptr_t handle_;
};

// Memory for large pictures, uninitialised; huge pages where the OS offers
// them. Returns nullptr when the memory cannot be had (never throws, never
// aborts), so a picture too large for the machine fails cleanly.
void* allocate_picture_memory(std::size_t size) noexcept;
void release_picture_memory(void* memory, std::size_t size) noexcept;

// The memory the system can still give this process without taking it from
// others: physical memory available and free swap. Nothing when unknown.
std::optional<std::uint64_t> available_memory() noexcept;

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
