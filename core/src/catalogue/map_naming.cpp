#include "catalogue/map_naming.hpp"

#include <array>
#include <cstddef>

#include "base/json.hpp"
#include "platform/platform.hpp"

namespace plexora {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view text) {
    return text.size() == 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The JSON writer already knows how to replace invalid sequences; reading
// its output back gives the repaired text.
std::string repair_utf8(std::string_view text) {
    return Json::parse(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

}  // namespace

Result<std::string> make_map_id() {
    std::array<std::byte, 16> bytes{};
    if (auto filled = platform::fill_random(bytes); !filled) return fail(filled.error());
    bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
    bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};  // RFC 4122 variant
    constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        auto value = std::to_integer<unsigned>(bytes[i]);
        id += digits[value >> 4];
        id += digits[value & 0xf];
    }
    return id;
}

std::string derive_map_name(std::string_view path) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t start = path.size();
    while (start > 0 && !is_separator(path[start - 1])) --start;
    std::string_view file = path.substr(start);
    const bool names_a_folder = file.empty() || file == "." || file == ".." || (start == 0 && is_drive(file));
    if (names_a_folder) return std::string(default_map_name);
    if (auto dot = file.rfind('.'); dot != std::string_view::npos && dot != 0) file = file.substr(0, dot);
    return repair_utf8(file);
}

}  // namespace plexora
