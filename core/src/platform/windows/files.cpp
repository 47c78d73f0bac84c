// Windows backend of the file seam: wide-character paths, Win32 error codes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/link_refusal.hpp"
#include "platform/platform.hpp"
#include "platform/windows/error_text.hpp"

namespace plexora::platform {

namespace {

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Why opening or replacing `path` failed. The system refuses a folder where
// a file is meant as "access denied", which would send the user looking at
// permissions: it is told as the folder it is.
DWORD failure_at(const std::filesystem::path& path, DWORD error) {
    if (error != ERROR_ACCESS_DENIED) return error;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    return error;
}

Status write_handle(HANDLE h, std::string_view bytes, bool flush) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return fail(win_error_text(GetLastError()));
        bytes.remove_prefix(written);
    }
    if (flush && !FlushFileBuffers(h)) return fail(win_error_text(GetLastError()));
    return {};
}

Result<std::string> read_handle(HANDLE h, std::uint64_t max_bytes) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return fail(win_error_text(GetLastError()));
        if (got == 0) return bytes;
        if (bytes.size() + got > max_bytes) return fail(win_error_text(ERROR_FILE_TOO_LARGE));
        bytes.append(buffer, got);
    }
}

// The size of an opened file, or why it is no disk file or has one of the
// `refused` attributes; a failed open of `path` is still in GetLastError().
Result<std::uint64_t> disk_file_size(const Handle& file, const std::filesystem::path& path, DWORD refused) {
    if (file.h == INVALID_HANDLE_VALUE) return fail(win_error_text(failure_at(path, GetLastError())));
    if (GetFileType(file.h) != FILE_TYPE_DISK) return fail(win_error_text(ERROR_INVALID_FUNCTION));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info)) return fail(win_error_text(GetLastError()));
    if (info.dwFileAttributes & refused) return fail(win_error_text(ERROR_INVALID_FUNCTION));
    return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

// Opens without following a reparse point (a symbolic link or junction) at
// the last step when `no_follow` is set, and only ever reads disk files.
Result<std::string> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes, bool no_follow) {
    DWORD flags = FILE_ATTRIBUTE_NORMAL | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            flags, nullptr));
    auto size = disk_file_size(file, path, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (!size) return fail(size.error());
    if (*size > max_bytes) return fail(win_error_text(ERROR_FILE_TOO_LARGE));
    return read_handle(file.h, max_bytes);
}

// Opens a data file for writing as itself: a reparse point (a symbolic link
// or junction) in its place is opened, not followed, and then refused, as is
// anything but a file on a disk. Nothing is truncated before that check.
Status open_for_writing(Handle& file, const std::filesystem::path& path, DWORD access, DWORD share) {
    file.h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file.h == INVALID_HANDLE_VALUE) return fail(win_error_text(failure_at(path, GetLastError())));
    if (GetFileType(file.h) != FILE_TYPE_DISK) return fail(win_error_text(ERROR_INVALID_FUNCTION));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info)) return fail(win_error_text(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return fail(link_refused_text(path, static_cast<int>(ERROR_CANT_ACCESS_FILE)));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(win_error_text(ERROR_DIRECTORY));
    return {};
}

}  // namespace

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return fail(win_error_text(failure_at(path, GetLastError())));
    if (GetFileType(file.h) != FILE_TYPE_DISK) return fail(std::string(not_regular_file_text));
    if (auto regular = disk_file_size(file, path, FILE_ATTRIBUTE_DIRECTORY); !regular) return fail(regular.error());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.h), _O_RDONLY | _O_BINARY);
    if (fd < 0) return fail(win_error_text(ERROR_INVALID_HANDLE));
    file.h = INVALID_HANDLE_VALUE;  // the descriptor owns it now
    std::FILE* stream = _fdopen(fd, "rb");
    if (!stream) {
        _close(fd);
        return fail(win_error_text(ERROR_INVALID_HANDLE));
    }
    return ReadableFile(stream);
}

ReadableFile::~ReadableFile() {
    if (stream_) std::fclose(stream_);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return fail(win_error_text(failure_at(path, GetLastError())));
    if (GetFileType(file.h) != FILE_TYPE_DISK) return fail(std::string(not_regular_file_text));
    auto size = disk_file_size(file, path, FILE_ATTRIBUTE_DIRECTORY);
    if (!size) return fail(size.error());
    // A mapping of nothing is refused by the system; nothing is what it holds.
    if (*size == 0) return MappedFile({});
    Handle mapping(CreateFileMappingW(file.h, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.h) {
        mapping.h = INVALID_HANDLE_VALUE;
        return fail(win_error_text(GetLastError()));
    }
    // The view keeps the mapping, and the mapping the file, for as long as it
    // lives: both handles can go now.
    const void* start = MapViewOfFile(mapping.h, FILE_MAP_READ, 0, 0, 0);
    if (!start) return fail(win_error_text(GetLastError()));
    return MappedFile({static_cast<const std::byte*>(start), static_cast<std::size_t>(*size)});
}

MappedFile::~MappedFile() {
    if (!bytes_.empty()) UnmapViewOfFile(bytes_.data());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, false);
}

Result<std::string> read_regular_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
                                            std::uint64_t max_bytes) {
    // Step by step: no folder below `base` may be a reparse point.
    auto current = base;
    std::error_code error;
    for (auto step = relative.begin(); step != relative.end(); ++step) {
        if (step->empty() || *step == ".." || step->has_root_name() || step->has_root_directory()) {
            return fail(win_error_text(ERROR_INVALID_NAME));
        }
        current /= *step;
        if (std::next(step) == relative.end()) break;
        auto status = std::filesystem::symlink_status(current, error);
        if (error) return fail(os_error_text(error));
        if (status.type() != std::filesystem::file_type::directory) return fail(win_error_text(ERROR_PATH_NOT_FOUND));
    }
    return read_regular(current, max_bytes, true);
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    Handle file(INVALID_HANDLE_VALUE);
    if (auto opened = open_for_writing(file, path, GENERIC_WRITE, 0); !opened) return opened;
    // What was there goes only now that it is known to be a plain file.
    if (!SetEndOfFile(file.h)) return fail(win_error_text(GetLastError()));
    return write_handle(file.h, bytes, false);
}

Status create_folder(const std::filesystem::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
    if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(win_error_text(GetLastError()));
    // Looked at as itself: the attributes of a link, not of what it names.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win_error_text(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return fail(link_refused_text(folder, static_cast<int>(ERROR_CANT_ACCESS_FILE)));
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fail(win_error_text(ERROR_DIRECTORY));
    return {};
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::random_device random;
    auto temporary = path;
    temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random());
    {
        Handle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.h == INVALID_HANDLE_VALUE) return fail(win_error_text(GetLastError()));
        if (auto written = write_handle(file.h, bytes, true); !written) {
            CloseHandle(file.h);
            file.h = INVALID_HANDLE_VALUE;
            DeleteFileW(temporary.c_str());
            return written;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = failure_at(path, GetLastError());
        DeleteFileW(temporary.c_str());
        return fail(win_error_text(error));
    }
    return {};
}

Result<FileReplacement> FileReplacement::create(const std::filesystem::path& path) {
    std::random_device random;
    auto temporary = path;
    temporary += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(win_error_text(GetLastError()));
    return FileReplacement(path, std::move(temporary), reinterpret_cast<std::intptr_t>(file));
}

FileReplacement::~FileReplacement() {
    if (handle_ == invalid_handle) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    DeleteFileW(temporary_.c_str());
}

Status FileReplacement::write(std::string_view bytes) {
    if (handle_ == invalid_handle) return fail(win_error_text(ERROR_INVALID_HANDLE));
    return write_handle(reinterpret_cast<HANDLE>(handle_), bytes, false);
}

Status FileReplacement::commit() {
    if (handle_ == invalid_handle) return fail(win_error_text(ERROR_INVALID_HANDLE));
    HANDLE file = reinterpret_cast<HANDLE>(std::exchange(handle_, invalid_handle));
    const bool flushed = FlushFileBuffers(file);
    const DWORD flush_error = flushed ? 0 : GetLastError();
    CloseHandle(file);
    if (!flushed) {
        DeleteFileW(temporary_.c_str());
        return fail(win_error_text(flush_error));
    }
    if (!MoveFileExW(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = failure_at(path_, GetLastError());
        DeleteFileW(temporary_.c_str());
        return fail(win_error_text(error));
    }
    return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
    Handle file(INVALID_HANDLE_VALUE);
    if (auto opened = open_for_writing(file, lock_file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
        !opened) {
        return fail(opened.error());
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file.h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        return fail(win_error_text(GetLastError()));
    }
    return FileLock(reinterpret_cast<std::intptr_t>(std::exchange(file.h, INVALID_HANDLE_VALUE)));
}

FileLock::~FileLock() {
    if (handle_ != invalid_handle) CloseHandle(reinterpret_cast<HANDLE>(handle_));  // releases the lock
}

// A mark is the folder held open with delete access and without sharing it:
// a second mark's open then fails with a sharing violation.
std::optional<FolderWriteMark> FolderWriteMark::try_take(const std::filesystem::path& folder) {
    // Listing access too: its contents are read through this handle, since
    // an open of the folder by path (FindFirstFileExW's) may not share our
    // delete access.
    HANDLE h = CreateFileW(folder.c_str(), DELETE | FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    FolderWriteMark mark(reinterpret_cast<std::intptr_t>(h), folder);
    // A junction or link in the folder's place is never ours to write into.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return mark;
}

FolderWriteMark::~FolderWriteMark() {
    if (handle_ != invalid_handle) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// The mark holds the folder open without delete sharing, so it can be
// neither renamed nor replaced while marked: paths below it stay inside it.
// Links and junctions inside are removed themselves, never entered.

namespace {

bool is_plain_step(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

constexpr int max_removal_depth = 16;

bool is_gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

struct FolderEntry {
    std::wstring name;
    DWORD attributes = 0;
};

// The entries of the folder open as `folder` (with listing access), "." and
// ".." left out. Read through the handle, so a folder held without delete
// sharing can still be listed.
Result<std::vector<FolderEntry>> list_folder(HANDLE folder) {
    std::vector<FolderEntry> entries;
    // Of 64-bit words: FILE_ID_BOTH_DIR_INFO holds 64-bit fields.
    std::vector<std::uint64_t> words(8 * 1024);
    auto* buffer = reinterpret_cast<std::byte*>(words.data());
    const auto buffer_size = static_cast<DWORD>(words.size() * sizeof(std::uint64_t));
    FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(folder, batch, buffer, buffer_size)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return entries;
            return fail(win_error_text(error));
        }
        batch = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") entries.push_back({std::move(name), info->FileAttributes});
            if (info->NextEntryOffset == 0) break;
            offset += info->NextEntryOffset;
        }
    }
}

// Empties the folder at `path`, open as `folder`: files and links removed
// (links never entered), folders emptied through handles of their own and
// removed. The first failure is told; the rest is still tried.
Status remove_inside(HANDLE folder, const std::filesystem::path& path, int depth, const std::filesystem::path& keep) {
    if (depth > max_removal_depth) return fail(win_error_text(ERROR_CANT_RESOLVE_FILENAME));
    auto entries = list_folder(folder);
    if (!entries) return fail(entries.error());
    Status outcome;
    for (const auto& [name, attributes] : *entries) {
        if (depth == 0 && name == keep.native()) continue;
        const auto entry = path / name;
        const bool is_folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
        if (is_folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            Handle inner(CreateFileW(entry.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (inner.h == INVALID_HANDLE_VALUE) {
                if (!is_gone(GetLastError()) && outcome) outcome = fail(win_error_text(GetLastError()));
                continue;
            }
            if (auto emptied = remove_inside(inner.h, entry, depth + 1, {}); !emptied && outcome) outcome = emptied;
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(entry.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
        const BOOL removed = is_folder ? RemoveDirectoryW(entry.c_str()) : DeleteFileW(entry.c_str());
        if (!removed && !is_gone(GetLastError()) && outcome) outcome = fail(win_error_text(GetLastError()));
    }
    return outcome;
}

}  // namespace

// A mark moved from has no folder: its path is empty, and a path below ""
// would be one below the current folder.
bool FolderWriteMark::holds_file(std::string_view name) const {
    if (handle_ == invalid_handle || !is_plain_step(name)) return false;
    const DWORD attributes = GetFileAttributesW((folder_ / std::filesystem::path(std::u8string(name.begin(), name.end()))).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

Status FolderWriteMark::create_file(std::string_view name) {
    if (handle_ == invalid_handle) return fail(win_error_text(ERROR_INVALID_HANDLE));
    if (!is_plain_step(name)) return fail(win_error_text(ERROR_INVALID_NAME));
    const auto file_path = folder_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    Handle file(CreateFileW(file_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.h == INVALID_HANDLE_VALUE) return fail(win_error_text(GetLastError()));
    return write_handle(file.h, {}, true);
}

Status FolderWriteMark::remove_file(std::string_view name) {
    if (handle_ == invalid_handle) return fail(win_error_text(ERROR_INVALID_HANDLE));
    if (!is_plain_step(name)) return fail(win_error_text(ERROR_INVALID_NAME));
    const auto file_path = folder_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    if (!DeleteFileW(file_path.c_str()) && !is_gone(GetLastError())) return fail(win_error_text(GetLastError()));
    return {};
}

Status FolderWriteMark::remove_contents(std::string_view keep) {
    if (handle_ == invalid_handle) return fail(win_error_text(ERROR_INVALID_HANDLE));
    return remove_inside(reinterpret_cast<HANDLE>(handle_), folder_, 0,
                         std::filesystem::path(std::u8string(keep.begin(), keep.end())));
}

}  // namespace plexora::platform
