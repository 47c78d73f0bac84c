#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/link_refusal.hpp"
#include "platform/platform.hpp"

namespace plexora::platform {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    friend void swap(Fd& a, Fd& b) noexcept { std::swap(a.fd_, b.fd_); }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closing can report a delayed write error; callers that wrote must see it.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

Status write_to_fd(Fd& fd, std::string_view bytes, bool sync) {
    if (fd.get() < 0) return fail(os_error_text(errno));
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (sync && ::fsync(fd.get()) != 0) return fail(os_error_text(errno));
    if (fd.close() != 0) return fail(os_error_text(errno));
    return {};
}

Result<std::string> read_all(int fd, std::uint64_t max_bytes) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (got == 0) return bytes;
        // The file may have grown since it was measured.
        if (bytes.size() + static_cast<size_t>(got) > max_bytes) return fail(os_error_text(EFBIG));
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

// The size of an opened file, or why it is not a regular one (a folder, a pipe,
// a device); `fd` below zero is the failed open, still in errno.
Result<std::uint64_t> regular_file_size(const Fd& fd) {
    if (fd.get() < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(os_error_text(EINVAL));
    return static_cast<std::uint64_t>(info.st_size);
}

// Reads an opened file if it is a regular one of at most `max_bytes`. The
// descriptor was opened non-blocking, so a pipe or device never stalls us.
Result<std::string> read_opened_regular_file(const Fd& fd, std::uint64_t max_bytes) {
    auto size = regular_file_size(fd);
    if (!size) return fail(size.error());
    if (*size > max_bytes) return fail(os_error_text(EFBIG));
    return read_all(fd.get(), max_bytes);
}

constexpr int regular_open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// For files the app writes in its data folder: the last step is never
// followed (ELOOP when it is a link), and opening never waits on a pipe.
constexpr int no_follow_write_flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Why a file opened with no_follow_write_flags cannot be written, if it cannot:
// the failed open (still in errno), a link in its place, or no regular file.
Status check_written_file(const Fd& fd, const std::filesystem::path& path) {
    if (fd.get() < 0) {
        if (errno == ELOOP) return fail(link_refused_text(path, ELOOP));
        return fail(os_error_text(errno));
    }
    if (auto regular = regular_file_size(fd); !regular) return fail(regular.error());
    return {};
}

// Opens `path` for reading into `fd` without waiting on a pipe, refusing
// anything but a regular file; the file's size.
Result<std::uint64_t> open_regular(const std::filesystem::path& path, Fd& fd) {
    Fd opened(::open(path.c_str(), regular_open_flags));
    if (opened.get() < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(std::string(not_regular_file_text));
    swap(fd, opened);
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

Result<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
    Fd fd(-1);
    if (auto size = open_regular(path, fd); !size) return fail(size.error());
    // Reads of a regular file never wait anyway; the flag only kept the open
    // from waiting on a pipe.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(os_error_text(errno));
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    if (!stream) return fail(os_error_text(errno));
    fd.release();
    return ReadableFile(stream);
}

ReadableFile::~ReadableFile() {
    if (stream_) std::fclose(stream_);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    Fd fd(-1);
    auto size = open_regular(path, fd);
    if (!size) return fail(size.error());
    if (*size == 0) return MappedFile({});
    // Read-only and private: the mapping counts against no data limit of the
    // process (RLIMIT_DATA counts writable private memory only).
    void* start = ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (start == MAP_FAILED) return fail(os_error_text(errno));
    return MappedFile({static_cast<const std::byte*>(start), static_cast<std::size_t>(*size)});
}

MappedFile::~MappedFile() {
    if (!bytes_.empty()) ::munmap(const_cast<std::byte*>(bytes_.data()), bytes_.size());
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Fd fd(::open(path.c_str(), regular_open_flags));
    return read_opened_regular_file(fd, max_bytes);
}

Result<std::string> read_regular_file_below(const std::filesystem::path& base, const std::filesystem::path& relative,
                                            std::uint64_t max_bytes) {
    std::vector<std::string> steps;
    for (const auto& step : relative) {
        const std::string& name = step.native();
        if (name.empty() || name == ".." || name == "/" || name.find('\0') != std::string::npos) {
            return fail(os_error_text(EINVAL));
        }
        steps.push_back(name);
    }
    if (steps.empty()) return fail(os_error_text(EINVAL));
    Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return fail(os_error_text(errno));
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        Fd next(::openat(folder.get(), steps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return fail(os_error_text(errno));
        swap(folder, next);
    }
    Fd file(::openat(folder.get(), steps.back().c_str(), regular_open_flags | O_NOFOLLOW));
    return read_opened_regular_file(file, max_bytes);
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | no_follow_write_flags, 0666));
    if (auto writable = check_written_file(fd, path); !writable) return writable;
    return write_to_fd(fd, bytes, false);
}

Status create_folder(const std::filesystem::path& folder) {
    // mkdir never follows a link at its last step; what is there already is
    // looked at without following it either.
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    if (errno != EEXIST) return fail(os_error_text(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return fail(link_refused_text(folder, ELOOP));
    if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
    return {};
}

Status replace_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::random_device random;
    auto temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (auto written = write_to_fd(fd, bytes, true); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(os_error_text(error));
    }
    // The rename itself must reach the disk too.
    auto folder = path.parent_path();
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

Result<FileReplacement> FileReplacement::create(const std::filesystem::path& path) {
    std::random_device random;
    auto temporary = path;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_error_text(errno));
    return FileReplacement(path, std::move(temporary), fd);
}

FileReplacement::~FileReplacement() {
    if (handle_ == invalid_handle) return;
    ::close(static_cast<int>(handle_));
    ::unlink(temporary_.c_str());
}

Status FileReplacement::write(std::string_view bytes) {
    if (handle_ == invalid_handle) return fail(os_error_text(EBADF));
    return write_all(static_cast<int>(handle_), bytes);
}

Status FileReplacement::commit() {
    if (handle_ == invalid_handle) return fail(os_error_text(EBADF));
    Fd fd(static_cast<int>(std::exchange(handle_, invalid_handle)));
    // The file must be on the disk before its name is: a crash then leaves
    // the old file or the whole new one, never an empty one under the name.
    auto unlink_temporary = [this] { ::unlink(temporary_.c_str()); };
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        const int error = errno;
        unlink_temporary();
        return fail(os_error_text(error));
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        unlink_temporary();
        return fail(os_error_text(error));
    }
    auto folder = path_.parent_path();
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
    Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | no_follow_write_flags, 0666));
    if (auto usable = check_written_file(fd, lock_file); !usable) return fail(usable.error());
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
    }
    return FileLock(fd.release());
}

FileLock::~FileLock() {
    if (handle_ != invalid_handle) ::close(static_cast<int>(handle_));  // releases the flock
}

// The mark is an flock on the folder itself: it needs no file inside the
// folder, and the kernel drops it when the writer dies. flock locks belong to
// the open file description, so two marks of one process exclude each other
// too.
std::optional<FolderWriteMark> FolderWriteMark::try_take(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::nullopt;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return FolderWriteMark(fd.release(), folder);
}

FolderWriteMark::~FolderWriteMark() {
    if (handle_ != invalid_handle) ::close(static_cast<int>(handle_));
}

namespace {

bool is_plain_step(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Map folders are three steps deep (tiles/<level>/<tile>); anything far
// deeper is not ours, and the walk must not exhaust the stack on it.
constexpr int max_removal_depth = 16;

// Removes what the open folder `folder` holds, through descriptors only.
Status remove_inside(int folder, int depth, std::string_view keep) {
    if (depth > max_removal_depth) return fail(os_error_text(ELOOP));
    // fdopendir takes over the descriptor it is given, so it gets its own.
    int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return fail(os_error_text(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listing_fd), ::closedir);
    if (!listing) {
        int error = errno;
        ::close(listing_fd);
        return fail(os_error_text(error));
    }
    Status outcome;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || (depth == 0 && name == keep)) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && outcome) outcome = fail(os_error_text(errno));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            Fd inner(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() < 0) {
                if (errno != ENOENT && outcome) outcome = fail(os_error_text(errno));
                continue;
            }
            if (auto emptied = remove_inside(inner.get(), depth + 1, {}); !emptied && outcome) outcome = emptied;
            if (::unlinkat(folder, entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT && outcome)
                outcome = fail(os_error_text(errno));
        } else if (::unlinkat(folder, entry->d_name, 0) != 0 && errno != ENOENT && outcome) {
            outcome = fail(os_error_text(errno));
        }
    }
    return outcome;
}

}  // namespace

bool FolderWriteMark::holds_file(std::string_view name) const {
    if (!is_plain_step(name)) return false;
    struct stat info {};
    const std::string step(name);
    return ::fstatat(static_cast<int>(handle_), step.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

Status FolderWriteMark::create_file(std::string_view name) {
    if (!is_plain_step(name)) return fail(os_error_text(EINVAL));
    const std::string step(name);
    Fd file(::openat(static_cast<int>(handle_), step.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (auto written = write_to_fd(file, {}, true); !written) return written;
    if (::fsync(static_cast<int>(handle_)) != 0) return fail(os_error_text(errno));
    return {};
}

Status FolderWriteMark::remove_file(std::string_view name) {
    if (!is_plain_step(name)) return fail(os_error_text(EINVAL));
    const std::string step(name);
    if (::unlinkat(static_cast<int>(handle_), step.c_str(), 0) != 0 && errno != ENOENT) return fail(os_error_text(errno));
    ::fsync(static_cast<int>(handle_));
    return {};
}

Status FolderWriteMark::remove_contents(std::string_view keep) {
    return remove_inside(static_cast<int>(handle_), 0, keep);
}

}  // namespace plexora::platform
