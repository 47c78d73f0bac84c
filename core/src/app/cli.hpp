#pragma once
// app/: the plexora executable: the command line and the start of the window.
// Headless use of the core: the same command layer the page uses, on the same
// data folder, with results printed as the compact JSON the page receives.
#include <iosfwd>
#include <span>
#include <string_view>

namespace plexora {

// args excludes the program name. Returns the process exit code.
int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace plexora
