#include "scheme/map_scheme.hpp"

#include <algorithm>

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

// With these refused, every file the rule can form lies below `maps`. A
// control character (NUL above all, which would cut the path short in the
// system call) has no place in any of our file names either.
bool is_refused_segment(std::string_view segment) {
    return segment == ".." || segment.find_first_of("\\:") != std::string_view::npos ||
           std::ranges::any_of(segment, [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte < 0x20 || byte == 0x7f;
           });
}

// The file's path relative to `maps`, by the rule map_file_for_path states.
std::optional<std::filesystem::path> path_below_maps(std::string_view url_path) {
    auto start = url_path.find_first_not_of('/');
    if (start == std::string_view::npos) return std::nullopt;  // "", "/" or only slashes
    auto segments = split_segments(url_path.substr(start));
    if (segments.size() < 2 || segments.back().empty()) return std::nullopt;
    std::filesystem::path file;
    for (auto segment : segments) {
        if (is_refused_segment(segment)) return std::nullopt;
        // "." would stay in the same folder; it is harmless, so it passes as the
        // file system reads it.
        if (!segment.empty()) file /= std::filesystem::path(std::string(segment));
    }
    return file;
}

// Far above any tile or thumbnail we write; keeps a planted huge file from
// being read into memory.
constexpr std::uint64_t max_served_bytes = std::uint64_t{64} << 20;

}  // namespace

std::optional<std::filesystem::path> map_file_for_path(const std::filesystem::path& data_folder,
                                                       std::string_view url_path) {
    auto relative = path_below_maps(url_path);
    if (!relative) return std::nullopt;
    return data_folder / "maps" / *relative;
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
    auto relative = path_below_maps(url_path);
    if (!relative) return {};
    // Only regular files reached without a symbolic link below `maps`: a link
    // planted in a map folder must not serve files from anywhere else.
    auto bytes = platform::read_regular_file_below(*data_folder / "maps", *relative, max_served_bytes);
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
