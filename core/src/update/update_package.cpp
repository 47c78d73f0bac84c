#include "update/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

namespace plexora {

namespace {

struct ArchiveDeleter {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

std::optional<PackageKind> kind_of(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("MZ"sv)) return PackageKind::SetupProgram;
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::WindowsInstaller;
    if (bytes.starts_with("\x7F" "ELF"sv)) return PackageKind::AppImage;
    return std::nullopt;
}

bool is_zip(std::string_view bytes) {
    using namespace std::string_view_literals;
    return bytes.starts_with("PK\x03\x04"sv) || bytes.starts_with("PK\x05\x06"sv);
}

std::string archive_error(archive* handle) {
    const char* text = archive_error_string(handle);
    return std::string("the ZIP archive could not be read: ") + (text ? text : "unknown error");
}

Result<std::string> first_file_in_zip(const std::string& bytes) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail("the ZIP archive could not be read: out of memory");
    archive* handle = reader.get();
    archive_read_support_format_zip(handle);
    if (archive_read_open_memory(handle, bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(archive_error(handle));
    archive_entry* entry = nullptr;
    for (;;) {
        int status = archive_read_next_header(handle, &entry);
        if (status == ARCHIVE_EOF) return fail("the ZIP archive holds no file");
        if (status < ARCHIVE_WARN) return fail(archive_error(handle));
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        std::string content;
        char buffer[65536];
        for (;;) {
            la_ssize_t got = archive_read_data(handle, buffer, sizeof buffer);
            if (got < 0) return fail(archive_error(handle));
            if (got == 0) break;
            content.append(buffer, static_cast<std::size_t>(got));
        }
        return content;
    }
}

constexpr std::string_view unknown_format =
    "the downloaded package is neither a setup program, a Windows Installer package, an AppImage nor a ZIP "
    "archive holding one";

}  // namespace

std::string_view package_kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::SetupProgram: return "nsis";
        case PackageKind::WindowsInstaller: return "msi";
        case PackageKind::AppImage: return "appimage";
    }
    return "unknown";
}

Result<Package> recognise_package(std::string bytes) {
    if (is_zip(bytes)) {
        auto inner = first_file_in_zip(bytes);
        if (!inner) return fail(inner.error());
        bytes = std::move(*inner);
    }
    auto kind = kind_of(bytes);
    if (!kind) return fail(std::string(unknown_format));
    return Package{*kind, std::move(bytes)};
}

}  // namespace plexora
