#include "update/zip_archive.hpp"

#include <unzip.h>

#include <cstring>

namespace plexora {

namespace {

// The archive's bytes as minizip's "file": read, seek and tell over memory.
struct MemoryFile {
    std::string_view bytes;
    std::uint64_t position = 0;
};

extern "C" voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int mode) {
    // Only ever read.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    return opaque;
}

extern "C" uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    if (file->position >= file->bytes.size()) return 0;
    const std::uint64_t left = file->bytes.size() - file->position;
    const uLong count = left < size ? static_cast<uLong>(left) : size;
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return count;
}

extern "C" uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) { return 0; }

extern "C" ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }

extern "C" long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    std::uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = file->position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = file->bytes.size(); break;
        default: return -1;
    }
    // Never beyond the end (position <= size holds throughout).
    if (offset > file->bytes.size() - base) return -1;
    file->position = base + offset;
    return 0;
}

extern "C" int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }

extern "C" int ZCALLBACK memory_error(voidpf, voidpf) { return 0; }

constexpr std::string_view cannot_read = "the ZIP archive could not be read: ";

std::string minizip_failure(int code) {
    switch (code) {
        case UNZ_ERRNO: return std::string(cannot_read) + "it ends early";
        case UNZ_BADZIPFILE: return std::string(cannot_read) + "it is damaged";
        case UNZ_CRCERROR: return std::string(cannot_read) + "a file's checksum does not match its contents";
        case UNZ_INTERNALERROR: return std::string(cannot_read) + "out of memory";
        case Z_DATA_ERROR: return std::string(cannot_read) + "a file's compressed data is damaged";
        case Z_MEM_ERROR: return std::string(cannot_read) + "out of memory";
        default: return std::string(cannot_read) + "error " + std::to_string(code);
    }
}

}  // namespace

struct ZipArchive::Reader {
    MemoryFile file;
    unzFile handle = nullptr;
    // Where each entry's directory record is, in the order of entries().
    std::vector<unz64_file_pos> positions;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (handle) unzClose(handle);
    }

    // Opens the entry for reading; the caller closes it with close_entry.
    Status open_entry(std::size_t index) {
        if (index >= positions.size()) return fail(std::string(cannot_read) + "no such file");
        if (int code = unzGoToFilePos64(handle, &positions[index]); code != UNZ_OK) return fail(minizip_failure(code));
        if (int code = unzOpenCurrentFile(handle); code != UNZ_OK) return fail(minizip_failure(code));
        return {};
    }

    // Reads until `buffer` is full or the entry ends: the number of bytes read.
    Result<std::size_t> read_some(char* buffer, std::size_t size) {
        std::size_t filled = 0;
        while (filled < size) {
            const std::size_t piece = size - filled < 65536 ? size - filled : 65536;
            int got = unzReadCurrentFile(handle, buffer + filled, static_cast<unsigned>(piece));
            if (got < 0) return fail(minizip_failure(got));
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Reader> reader, std::vector<ZipEntry> entries)
    : reader_(std::move(reader)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(std::string_view bytes, std::size_t max_entries) {
    auto reader = std::make_unique<Reader>();
    reader->file.bytes = bytes;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = &reader->file;
    // The name is only handed back to memory_open, which ignores it.
    reader->handle = unzOpen2_64("package.zip", &functions);
    if (!reader->handle) {
        // An archive of no entries is its end record alone (and its
        // comment), which minizip looks for everywhere but at the very start.
        constexpr std::size_t end_record_size = 22;
        if (bytes.size() >= end_record_size && bytes.starts_with("PK\x05\x06") &&
            bytes.size() == end_record_size + (static_cast<unsigned char>(bytes[20]) |
                                               static_cast<std::size_t>(static_cast<unsigned char>(bytes[21])) << 8)) {
            return ZipArchive(std::move(reader), {});
        }
        return fail(std::string(cannot_read) + "its directory is missing or damaged");
    }

    unz_global_info64 global{};
    if (int code = unzGetGlobalInfo64(reader->handle, &global); code != UNZ_OK) return fail(minizip_failure(code));
    if (global.number_entry > max_entries) {
        return fail("the ZIP archive holds more than " + std::to_string(max_entries) + " entries");
    }

    std::vector<ZipEntry> entries;
    for (int code = unzGoToFirstFile(reader->handle); code != UNZ_END_OF_LIST_OF_FILE;
         code = unzGoToNextFile(reader->handle)) {
        if (code != UNZ_OK) return fail(minizip_failure(code));
        if (entries.size() == max_entries) {
            return fail("the ZIP archive holds more than " + std::to_string(max_entries) + " entries");
        }
        unz_file_info64 info{};
        if (int status = unzGetCurrentFileInfo64(reader->handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            status != UNZ_OK) {
            return fail(minizip_failure(status));
        }
        // A directory record's name is at most 65535 bytes.
        std::string name(info.size_filename, '\0');
        if (int status = unzGetCurrentFileInfo64(reader->handle, &info, name.data(),
                                                 static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0);
            status != UNZ_OK) {
            return fail(minizip_failure(status));
        }
        unz64_file_pos position{};
        if (int status = unzGetFilePos64(reader->handle, &position); status != UNZ_OK) {
            return fail(minizip_failure(status));
        }
        ZipEntry entry;
        entry.folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        entry.name = std::move(name);
        entry.size = info.uncompressed_size;
        constexpr uLong encrypted_flag = 1;
        entry.readable = (info.flag & encrypted_flag) == 0 &&
                         (info.compression_method == 0 || info.compression_method == Z_DEFLATED);
        entries.push_back(std::move(entry));
        reader->positions.push_back(position);
    }
    return ZipArchive(std::move(reader), std::move(entries));
}

Result<std::string> ZipArchive::read_start(std::size_t index, std::size_t count) {
    if (index >= entries_.size() || !entries_[index].readable) return fail(std::string(cannot_read) + "unreadable file");
    if (auto opened = reader_->open_entry(index); !opened) return fail(opened.error());
    std::string start(count, '\0');
    auto got = reader_->read_some(start.data(), count);
    unzCloseCurrentFile(reader_->handle);  // its checksum is not reached: nothing to check
    if (!got) return fail(got.error());
    start.resize(*got);
    return start;
}

Result<std::string> ZipArchive::read(std::size_t index) {
    if (index >= entries_.size() || !entries_[index].readable) return fail(std::string(cannot_read) + "unreadable file");
    if (auto opened = reader_->open_entry(index); !opened) return fail(opened.error());
    // Grown as the bytes come rather than reserved: a recorded size may lie.
    std::string content;
    char buffer[65536];
    for (;;) {
        auto got = reader_->read_some(buffer, sizeof buffer);
        if (!got) {
            unzCloseCurrentFile(reader_->handle);
            return fail(got.error());
        }
        if (*got == 0) break;
        content.append(buffer, *got);
    }
    if (int code = unzCloseCurrentFile(reader_->handle); code != UNZ_OK) return fail(minizip_failure(code));
    if (content.size() != entries_[index].size) return fail(minizip_failure(UNZ_ERRNO));
    return content;
}

}  // namespace plexora
