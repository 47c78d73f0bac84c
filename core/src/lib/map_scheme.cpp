#include "lib/map_scheme.hpp"

#include "platform/platform.hpp"

namespace plexora {

namespace {

std::vector<std::string_view> split_segments(std::string_view rest) {
    std::vector<std::string_view> segments;
    for (;;) {
        auto slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) return segments;
        rest.remove_prefix(slash + 1);
    }
}

// With these refused, every file the rule can form lies below `maps`.
bool is_refused_segment(std::string_view segment) {
    return segment == ".." || segment.find('\\') != std::string_view::npos ||
           segment.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> map_file_for_path(const std::filesystem::path& data_folder,
                                                       std::string_view url_path) {
    auto start = url_path.find_first_not_of('/');
    if (start == std::string_view::npos) return std::nullopt;  // "", "/" or only slashes
    auto segments = split_segments(url_path.substr(start));
    if (segments.size() < 2 || segments.back().empty()) return std::nullopt;
    auto file = data_folder / "maps";
    for (auto segment : segments) {
        if (is_refused_segment(segment)) return std::nullopt;
        // "." would stay in the same folder; it is harmless, so it passes as the
        // file system reads it.
        if (!segment.empty()) file /= std::filesystem::path(std::string(segment));
    }
    return file;
}

std::string_view map_media_type(std::string_view url_path) {
    if (url_path.ends_with(".jpg") || url_path.ends_with(".jpeg")) return "image/jpeg";
    if (url_path.ends_with(".png")) return "image/png";
    if (url_path.ends_with(".json")) return "application/json";
    return "application/octet-stream";
}

SchemeResponse answer_map_request(const Result<std::filesystem::path>& data_folder, std::string_view url_path) {
    if (!data_folder) return {};
    if (url_path.empty()) url_path = "/";
    auto file = map_file_for_path(*data_folder, url_path);
    if (!file) return {};
    auto bytes = platform::read_file(*file);
    if (!bytes) return {};
    return SchemeResponse{
        .status = 200,
        .headers = {{"Content-Type", std::string(map_media_type(url_path))},
                    {"Access-Control-Allow-Origin", "*"},
                    {"Cache-Control", "max-age=31536000"}},
        .body = std::move(*bytes),
    };
}

}  // namespace plexora
