#pragma once
// app/: the plexora executable: the command line and the start of the window.
// Headless use of the core: the same command layer the page uses, on the same
// data folder, with results printed as the compact JSON the page receives.
#include <iosfwd>
#include <span>
#include <string_view>

namespace plexora {

// The words that start a command of the command line (the others may name files).
bool is_cli_command(std::string_view word);

// args excludes the program name. Returns the process exit code.
// Conversion progress is drawn on `err` only when it is a terminal.
int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, bool err_is_terminal);

}  // namespace plexora
