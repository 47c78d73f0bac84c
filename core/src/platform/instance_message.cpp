// The single-instance message, the same on every system.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cwctype>

#include "platform/single_instance.hpp"

namespace plexora::platform {

namespace {

constexpr std::string_view message_header{"plexora-open 1\n", 15};

// A path that means the same whatever the working folder: "/…" on Linux, a
// drive ("C:\…", "C:/…") or a share ("\\server\…") on Windows.
bool is_absolute(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.starts_with("\\\\");
#else
    return path.front() == '/';
#endif
}

}  // namespace

std::string instance_key(const std::filesystem::path& data_folder) {
    // FNV-1a over the folder's path as the system spells it; on Windows case
    // folded, since its file names are compared without case.
    const auto folder = data_folder.lexically_normal();
    std::uint64_t hash = 14695981039346656037ull;
    for (auto c : folder.native()) {
#ifdef _WIN32
        c = static_cast<wchar_t>(std::towlower(c));
#endif
        hash ^= static_cast<std::uint64_t>(c);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string encode_instance_message(std::span<const std::string> paths) {
    std::string message(message_header);
    for (const auto& path : paths) {
        message += path;
        message += '\0';
    }
    return message;
}

Result<std::vector<std::string>> decode_instance_message(std::string_view message) {
    if (message.size() > instance_message_limit) return fail("сообщение слишком длинное");
    if (!message.starts_with(message_header)) return fail("это не сообщение об открытии файлов");
    message.remove_prefix(message_header.size());
    std::vector<std::string> paths;
    while (!message.empty()) {
        auto end = message.find('\0');
        if (end == std::string_view::npos) return fail("путь не завершён");
        auto path = message.substr(0, end);
        message.remove_prefix(end + 1);
        if (path.empty()) return fail("пустой путь");
        if (path.size() > instance_path_length_limit) return fail("путь слишком длинный");
        if (!is_absolute(path)) return fail("путь не абсолютный");
        if (paths.size() == instance_path_count_limit) return fail("слишком много путей");
        paths.emplace_back(path);
    }
    return paths;
}

}  // namespace plexora::platform
