#pragma once
// A ZIP archive held in memory, read through minizip (zlib's own reader) and
// an I/O table over the bytes: nothing touches a disk. Names are only looked
// at, never used as paths.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace plexora {

struct ZipEntry {
    std::string name;           // as stored, '/'-separated, not checked
    std::uint64_t size = 0;     // the unpacked size its directory entry records
    bool folder = false;        // a name ending in '/'
    bool readable = false;      // stored or deflated, and not encrypted
};

class ZipArchive {
public:
    // Reads the archive's directory. `bytes` must outlive the archive. An
    // archive of more than `max_entries` entries is refused.
    static Result<ZipArchive> open(std::string_view bytes, std::size_t max_entries);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    const std::vector<ZipEntry>& entries() const { return entries_; }

    // At most the first `count` bytes of a readable entry; fewer when it is shorter.
    Result<std::string> read_start(std::size_t index, std::size_t count);

    // A readable entry's bytes: never more than its recorded size is unpacked,
    // and anything but exactly that size, or a checksum that does not match,
    // is an error.
    Result<std::string> read(std::size_t index);

private:
    struct Reader;
    explicit ZipArchive(std::unique_ptr<Reader> reader, std::vector<ZipEntry> entries);
    std::unique_ptr<Reader> reader_;
    std::vector<ZipEntry> entries_;
};

}  // namespace plexora
