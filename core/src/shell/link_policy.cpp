#include "shell/link_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "shell/page_files.hpp"

namespace plexora::shell {

namespace {

// The scheme up to ':' in lower case, or empty when the text has none.
std::string scheme_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(uri.substr(0, colon));
    const bool valid = std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                       std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                       });
    if (!valid) return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

bool lies_at(std::string_view uri, std::string_view origin) { return path_at_origin(uri, origin).has_value(); }

}  // namespace

std::optional<std::string_view> path_at_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return std::nullopt;
    auto rest = uri.substr(origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string_view("/") : rest;
}

bool is_app_address(std::string_view uri) { return lies_at(uri, app_origin); }

bool is_external_link(std::string_view uri) {
    // The window's own addresses stay in it, also where they are http ones.
    if (is_app_address(uri)) return false;
#ifdef _WIN32
    if (lies_at(uri, map_origin)) return false;
#endif
    static constexpr std::array<std::string_view, 4> handed_over = {"http", "https", "mailto", "tel"};
    auto scheme = scheme_of(uri);
    return std::find(handed_over.begin(), handed_over.end(), scheme) != handed_over.end();
}

}  // namespace plexora::shell
