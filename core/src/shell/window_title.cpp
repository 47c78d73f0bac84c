/*
 * Turns the page's request into the text for the title bar. The arguments are checked first, then
 * the name is cleaned and trimmed, and a name with nothing left falls back to the configured title
 * just as null does.
 */
#include "shell/window_title.hpp"

#include <algorithm>
#include <string_view>

#include "base/config.hpp"

namespace plexora::shell {

namespace {

constexpr std::string_view argument_prefix = "invalid args `map_name` for command `set_window_title`: ";

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' '; };
    const auto first = std::ranges::find_if_not(text, blank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    // For a text of blanks only, first is the end and last the beginning; the comparison keeps
    // that inverted range away from the constructor.
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

Result<std::string> window_title_for(const Json& args) {
    if (!args.is_object() || !args.contains("map_name"))
        return fail(std::string(argument_prefix) + "missing required key map_name");
    const Json& value = args.at("map_name");
    if (value.is_null()) return std::string(config::main_window.title);
    if (!value.is_string()) return fail(std::string(argument_prefix) + "expected a string or null");
    auto name = value.get<std::string>();
    if (name.size() > max_window_title_bytes) return fail(std::string(argument_prefix) + "too long");
    // A line break or tab in a title bar shows as a box or cuts the line.
    std::ranges::replace_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
    // Trimming follows the replacement, so a tab or line break at either end goes too: "\tOld
    // town\n" becomes "Old town".
    name = trimmed(std::move(name));
    if (name.empty()) return std::string(config::main_window.title);
    return name + " — " + std::string(config::product_name);
}

}  // namespace plexora::shell
