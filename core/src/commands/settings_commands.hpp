#pragma once
// get_settings and set_settings: the user's remembered choices (settings.json).
#include "commands/commands.hpp"

namespace plexora {

// get_settings {} → {"library_sort": "date" | "name"}, defaults for anything
// missing or unknown in the file; creates nothing.
// set_settings {library_sort} → the settings as saved; the value is checked
// before anything is written.
void register_settings_commands(CommandLayer& commands);

}  // namespace plexora
