#include "update/update_package.hpp"

#include <optional>
#include <vector>

#include "platform/https_failures.hpp"
#include "update/zip_archive.hpp"

namespace plexora {

namespace {

std::optional<PackageKind> kind_of(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (bytes.starts_with("MZ"sv)) return PackageKind::SetupProgram;
    if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::WindowsInstaller;
    if (bytes.starts_with("\x7F" "ELF"sv)) return PackageKind::AppImage;
    return std::nullopt;
}

// The longest magic above.
constexpr std::size_t magic_size = 8;

bool is_zip(std::string_view bytes) {
    using namespace std::string_view_literals;
    return bytes.starts_with("PK\x03\x04"sv) || bytes.starts_with("PK\x05\x06"sv);
}

// A release archive holds a package and perhaps a readme: a few entries.
constexpr std::size_t max_zip_entries = 1000;

// An entry's name for a message: printable ASCII kept, anything else (the
// name may not even be UTF-8) shown as '?'.
std::string shown_name(std::string_view name) {
    constexpr std::size_t longest = 200;
    std::string shown;
    for (const char c : name.substr(0, longest)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    if (name.size() > longest) shown += "...";
    return shown;
}

// True for an absolute name or one with a ".." part: unpacked by a tool, it
// would land outside the folder it is unpacked into.
bool climbs_out(std::string_view name) {
    if (name.starts_with('/') || name.starts_with('\\')) return true;
    if (name.size() >= 2 && name[1] == ':') return true;  // C:...
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

constexpr std::string_view unknown_format =
    "the downloaded package is neither a setup program, a Windows Installer package, an AppImage nor a ZIP "
    "archive holding one";

Result<std::string> package_in_zip(std::string_view bytes, std::uint64_t unpacked_size_limit) {
    auto archive = ZipArchive::open(bytes, max_zip_entries);
    if (!archive) return fail(archive.error());
    const auto& entries = archive->entries();
    for (const auto& entry : entries) {
        if (climbs_out(entry.name)) {
            return fail("the ZIP archive holds a name that leaves its folder: " + shown_name(entry.name));
        }
    }
    std::vector<std::size_t> packages;
    bool any_file = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].folder) continue;
        any_file = true;
        if (!entries[i].readable) {
            return fail("the ZIP archive's file " + shown_name(entries[i].name) +
                        " is encrypted or compressed in a way that cannot be read (only stored and deflated files "
                        "can)");
        }
        auto start = archive->read_start(i, magic_size);
        if (!start) return fail(start.error());
        if (kind_of(*start)) packages.push_back(i);
    }
    if (!any_file) return fail("the ZIP archive holds no file");
    if (packages.empty()) return fail(std::string(unknown_format));
    if (packages.size() > 1) {
        std::string names;
        for (const auto index : packages) names += (names.empty() ? "" : ", ") + shown_name(entries[index].name);
        return fail("the ZIP archive holds more than one package: " + names);
    }
    // Checked before a byte of it is unpacked; the reader never unpacks more
    // than the recorded size, so a file that claims less and holds more is
    // cut there and refused.
    const auto& package = entries[packages.front()];
    if (package.size > unpacked_size_limit) {
        return fail("the ZIP archive's file " + shown_name(package.name) + " unpacks to more than the limit of " +
                    https_failures::describe_size(unpacked_size_limit));
    }
    return archive->read(packages.front());
}

}  // namespace

std::string_view package_kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::SetupProgram: return "nsis";
        case PackageKind::WindowsInstaller: return "msi";
        case PackageKind::AppImage: return "appimage";
    }
    return "unknown";
}

Result<Package> recognise_package(std::string bytes, std::uint64_t unpacked_size_limit) {
    if (is_zip(bytes)) {
        auto inner = package_in_zip(bytes, unpacked_size_limit);
        if (!inner) return fail(inner.error());
        bytes = std::move(*inner);
    }
    auto kind = kind_of(bytes);
    if (!kind) return fail(std::string(unknown_format));
    return Package{*kind, std::move(bytes)};
}

}  // namespace plexora
