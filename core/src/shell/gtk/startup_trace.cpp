#include "shell/gtk/startup_trace.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace plexora::shell::gtk {

StartupTrace StartupTrace::from_environment() {
    StartupTrace trace;
    if (const char* file = std::getenv("PLEXORA_STARTUP_TRACE"); file && *file) trace.file_ = file;
    return trace;
}

void StartupTrace::mark(std::string_view milestone) {
    if (!file_ || marked_.contains(milestone)) return;
    marked_.emplace(milestone);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(*file_, std::ios::app) << milestone << ' ' << now.count() << '\n';
}

}  // namespace plexora::shell::gtk
