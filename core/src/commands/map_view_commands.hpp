#pragma once
// get_map_view and save_map_view: the page's access to the remembered views.
#include "commands/commands.hpp"

namespace plexora {

// get_map_view {id} → the remembered view of that map or null;
// save_map_view {id, view} → null once remembered. Both run where they are
// called (the UI thread) and check the id and the view before any file work.
void register_map_view_commands(CommandLayer& commands);

}  // namespace plexora
