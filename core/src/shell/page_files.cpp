#include "shell/page_files.hpp"

#include <array>
#include <utility>

#include "base/config.hpp"

namespace plexora::shell {

std::string start_url() { return std::string(app_origin) + "/" + std::string(config::start_page); }

std::string_view page_media_type(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".map", "application/json"},
    }};
    for (const auto& [extension, type] : types)
        if (file_name.ends_with(extension)) return type;
    return "application/octet-stream";
}

std::optional<std::string> page_file_for_path(std::string_view url_path) {
    if (url_path.empty() || url_path == "/") return std::string(config::start_page);
    if (url_path.front() != '/') return std::nullopt;
    url_path.remove_prefix(1);
    std::string_view rest = url_path;
    for (;;) {
        auto slash = rest.find('/');
        auto segment = rest.substr(0, slash);
        // Built-in names are plain: no escapes, no dot segments, no empty parts.
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find_first_of("%\\") != std::string_view::npos)
            return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::string(url_path);
}

}  // namespace plexora::shell
