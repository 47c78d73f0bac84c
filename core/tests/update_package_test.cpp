// What a verified download is taken for: a package by its first bytes, or the
// one package inside a ZIP archive, which is read with care (names that climb
// out, several packages, unpacked sizes beyond the limit, sizes that lie).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/update_package.hpp"

namespace plexora {
namespace {

struct ZipItem {
    std::string name;  // a name ending in '/' is a folder
    std::string bytes;
    // What the archive's records claim as the unpacked size, when not the truth.
    std::optional<std::uint32_t> claimed_size = std::nullopt;
    bool encrypted = false;  // only the flag: the bytes stay as they are
};

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

std::string raw_deflate(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A ZIP archive made in code: files deflated, folders stored, with a central
// directory, as any archiver writes them.
std::string zip_of(const std::vector<ZipItem>& items) {
    std::string archive;
    std::string directory;
    for (const auto& item : items) {
        const bool folder = item.name.ends_with('/');
        const std::string data = folder ? std::string() : raw_deflate(item.bytes);
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(item.bytes.data()), static_cast<uInt>(item.bytes.size())));
        const std::uint32_t size = item.claimed_size.value_or(static_cast<std::uint32_t>(item.bytes.size()));
        const unsigned flags = item.encrypted ? 1 : 0;
        const unsigned method = folder ? 0 : Z_DEFLATED;
        const auto offset = static_cast<std::uint32_t>(archive.size());

        archive += "PK\x03\x04";
        put16(archive, 20);
        put16(archive, flags);
        put16(archive, method);
        put16(archive, 0);     // time
        put16(archive, 0x21);  // 1980-01-01
        put32(archive, crc);
        put32(archive, static_cast<std::uint32_t>(data.size()));
        put32(archive, size);
        put16(archive, static_cast<unsigned>(item.name.size()));
        put16(archive, 0);
        archive += item.name;
        archive += data;

        directory += "PK\x01\x02";
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, flags);
        put16(directory, method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(data.size()));
        put32(directory, size);
        put16(directory, static_cast<unsigned>(item.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, folder ? 0x10 : 0);
        put32(directory, offset);
        directory += item.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    archive += "PK\x05\x06";
    put16(archive, 0);
    put16(archive, 0);
    put16(archive, static_cast<unsigned>(items.size()));
    put16(archive, static_cast<unsigned>(items.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directory_offset);
    put16(archive, 0);
    return archive;
}

const std::string setup = "MZ setup program";
const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "installer";
const std::string elf = "\x7F" "ELF appimage";
const std::string unknown = "the downloaded package is neither a setup program";
constexpr std::uint64_t limit = 1 << 20;

struct Case {
    const char* name;
    std::string bytes;
    std::optional<PackageKind> kind;
    std::string expected;  // inner bytes, or the start of the error
};

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto package = recognise_package(c.bytes, limit);
        if (c.kind) {
            ASSERT_TRUE(package) << c.name << ": " << package.error();
            EXPECT_EQ(package->kind, *c.kind) << c.name;
            EXPECT_EQ(package->bytes, c.expected) << c.name;
        } else {
            ASSERT_FALSE(package) << c.name;
            EXPECT_TRUE(package.error().starts_with(c.expected)) << c.name << ": " << package.error();
        }
    }
}

TEST(UpdatePackage, RecognisedByFirstBytesAndUnzipped) {
    std::string at_limit = "MZ";
    at_limit.resize(limit, '\0');
    check({
        {"setup program", setup, PackageKind::SetupProgram, setup},
        {"windows installer", msi, PackageKind::WindowsInstaller, msi},
        {"appimage", elf, PackageKind::AppImage, elf},
        {"zipped setup after a folder", zip_of({{"x/", ""}, {"x/setup.exe", setup}}), PackageKind::SetupProgram, setup},
        {"zipped msi", zip_of({{"p.msi", msi}}), PackageKind::WindowsInstaller, msi},
        {"zipped setup beside a readme", zip_of({{"readme.txt", "Запустите setup.exe"}, {"setup.exe", setup}}),
         PackageKind::SetupProgram, setup},
        {"zipped setup of exactly the limit", zip_of({{"setup.exe", at_limit}}), PackageKind::SetupProgram, at_limit},
        {"zipped text", zip_of({{"readme.txt", "hello"}}), std::nullopt, unknown},
        {"zip in zip", zip_of({{"inner.zip", zip_of({{"s.exe", setup}})}}), std::nullopt, unknown},
        {"empty zip", zip_of({}), std::nullopt, "the ZIP archive holds no file"},
        {"folders only", zip_of({{"x/", ""}}), std::nullopt, "the ZIP archive holds no file"},
        {"broken zip", std::string("PK\x03\x04", 4) + std::string(64, '\xff'), std::nullopt,
         "the ZIP archive could not be read: "},
        {"html", "<html>error page</html>", std::nullopt, unknown},
        {"empty", "", std::nullopt, unknown},
        {"half a magic", "\xD0\xCF\x11\xE0", std::nullopt, unknown},
    });
}

// What a careless or hostile archive holds is refused before anything of it
// is used, and no more than the limit is ever unpacked.
TEST(UpdatePackage, ZipArchivesThatCannotBeTrustedAreRefused) {
    std::string over_limit = "MZ";
    over_limit.resize(limit + 2, '\0');
    const std::string whole = zip_of({{"setup.exe", setup}});
    check({
        {"two setup programs", zip_of({{"a/setup.exe", setup}, {"b/setup.exe", setup}}), std::nullopt,
         "the ZIP archive holds more than one package: a/setup.exe, b/setup.exe"},
        {"a setup program and an msi", zip_of({{"setup.exe", setup}, {"p.msi", msi}}), std::nullopt,
         "the ZIP archive holds more than one package: setup.exe, p.msi"},
        {"climbs out", zip_of({{"../setup.exe", setup}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: ../setup.exe"},
        {"climbs out deeper", zip_of({{"x/../../setup.exe", setup}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: x/../../setup.exe"},
        {"climbs out with backslashes", zip_of({{"x\\..\\..\\setup.exe", setup}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: x\\..\\..\\setup.exe"},
        {"climbing readme beside the package", zip_of({{"setup.exe", setup}, {"../readme.txt", "x"}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: ../readme.txt"},
        {"absolute", zip_of({{"/tmp/setup.exe", setup}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: /tmp/setup.exe"},
        {"drive letter", zip_of({{"C:\\setup.exe", setup}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: C:\\setup.exe"},
        {"name not shown raw", zip_of({{"../\xff\xfe.exe", setup}}), std::nullopt,
         "the ZIP archive holds a name that leaves its folder: ../??.exe"},
        {"unpacks beyond the limit", zip_of({{"setup.exe", over_limit}}), std::nullopt,
         "the ZIP archive's file setup.exe unpacks to more than the limit of 1 MiB"},
        // Its records say 64 KiB: no more than that is unpacked, and the
        // checksum over the part does not hold.
        {"unpacks beyond what it claims", zip_of({{"setup.exe", over_limit, 65536}}), std::nullopt,
         "the ZIP archive could not be read: a file's checksum does not match its contents"},
        {"claims more than it holds", zip_of({{"setup.exe", setup, 4096}}), std::nullopt,
         "the ZIP archive could not be read: "},
        {"encrypted", zip_of({{"setup.exe", setup, std::nullopt, true}}), std::nullopt,
         "the ZIP archive's file setup.exe is encrypted"},
        {"cut short", whole.substr(0, whole.size() - 10), std::nullopt, "the ZIP archive could not be read: "},
    });
}

TEST(UpdatePackage, ZipOfManyEntriesIsRefused) {
    std::vector<ZipItem> items;
    for (int i = 0; i <= 1000; ++i) items.push_back({std::to_string(i) + "/", ""});
    auto package = recognise_package(zip_of(items), limit);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "the ZIP archive holds more than 1000 entries");
}

}  // namespace
}  // namespace plexora
