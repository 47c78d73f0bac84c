#pragma once
// Windows command lines as pure text, portable so that the plans built from
// them are testable on every system.
#include <span>
#include <string>
#include <string_view>

namespace plexora {

// One argument as the Microsoft C run time splits a command line: quoted when
// it is empty or holds blanks or quotes, backslashes doubled before quotes.
std::string quote_windows_argument(std::string_view argument);

std::string join_parameters(std::span<const std::string> arguments);

}  // namespace plexora
