#include "platform/windows_command_line.hpp"

namespace plexora {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are escaped.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string join_parameters(std::span<const std::string> arguments) {
    std::string joined;
    for (const auto& argument : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += argument;
    }
    return joined;
}

}  // namespace plexora
