#pragma once
// scheme/: the `map` URI scheme that serves thumbnails and tiles to the page.
// The `map` scheme: thumbnails and tiles for the page, straight from the data
// folder. Looks only at the URL path; never writes anything.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace plexora {

inline constexpr std::string_view map_scheme_name = "map";

struct SchemeResponse {
    int status = 404;
    // Sent in this order and no others.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The file below <data folder>/maps that a URL path names, or nothing when
// the path may not be served. The path is taken as it arrived: still
// percent-encoded, without query or fragment.
std::optional<std::filesystem::path> map_file_for_path(const std::filesystem::path& data_folder,
                                                       std::string_view url_path);

// Chosen from the end of the path text alone, lower case only.
std::string_view map_media_type(std::string_view url_path);

// The whole answer to one request; every failure is a bare 404.
SchemeResponse answer_map_request(const Result<std::filesystem::path>& data_folder, std::string_view url_path);

}  // namespace plexora
