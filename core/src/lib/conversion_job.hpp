#pragma once
#include <string>

#include "lib/app_handle.hpp"
#include "lib/commands.hpp"
#include "lib/map_meta.hpp"

namespace plexora {

// PDF path → catalogued map, with "convert-stage" and "convert-progress"
// events on the way. Synchronous: runs on a worker thread of its own.
Result<MapMeta> run_conversion(const AppHandle& app, const std::string& path);

// Adds convert_pdf to the command layer.
void register_convert_pdf(CommandLayer& commands);

}  // namespace plexora
