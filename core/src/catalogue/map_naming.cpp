#include "catalogue/map_naming.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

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

// One character of UTF-8 text: its code point and how many bytes it took;
// nullopt for anything but the shortest form of a scalar value.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};

std::optional<Decoded> decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, value = lead & 0x1f, smallest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, value = lead & 0x0f, smallest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t at = 1; at < length; ++at) {
        if ((byte(at) & 0xc0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(at) & 0x3f);
    }
    if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
    return Decoded{value, length};
}

bool is_white_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0xa0 || (c >= 0x2000 && c <= 0x200b) || c == 0x202f ||
           c == 0x205f || c == 0x3000 || c == 0xfeff || c == 0x2028 || c == 0x2029;
}

// Characters that would break a card's line or hide text from the reader.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029; }

constexpr std::string_view empty_name_text = "Название карты не может быть пустым";
constexpr std::string_view control_in_name_text = "Название карты не может содержать управляющие символы";
constexpr std::string_view not_text_name_text = "Название карты должно быть текстом в UTF-8";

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

Result<std::string> checked_map_name(std::string_view typed) {
    // Room for the longest name in four-byte characters with white space
    // around it; anything longer is not looked at.
    constexpr std::size_t max_typed_bytes = 4096;
    const auto too_long = "Название карты длиннее " + std::to_string(max_map_name_length) + " знаков";
    if (typed.size() > max_typed_bytes) return fail(too_long);
    std::vector<Decoded> characters;
    for (std::string_view rest = typed; !rest.empty();) {
        auto decoded = decode_utf8(rest);
        if (!decoded) return fail(std::string(not_text_name_text));
        characters.push_back(*decoded);
        rest.remove_prefix(decoded->length);
    }
    std::size_t first = 0;
    std::size_t last = characters.size();
    std::size_t start_byte = 0;
    std::size_t end_byte = typed.size();
    while (first < last && is_white_space(characters[first].code_point)) start_byte += characters[first++].length;
    while (last > first && is_white_space(characters[last - 1].code_point)) end_byte -= characters[--last].length;
    if (first == last) return fail(std::string(empty_name_text));
    if (last - first > max_map_name_length) return fail(too_long);
    for (std::size_t at = first; at < last; ++at)
        if (is_control(characters[at].code_point)) return fail(std::string(control_in_name_text));
    return std::string(typed.substr(start_byte, end_byte - start_byte));
}

}  // namespace plexora
