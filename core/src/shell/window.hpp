#pragma once
// shell/: the window with its web view, the page bridge and the UI queue; gtk/ is the Linux backend.
// The window of the application: the page in the system's web view, the
// bridge, the `map` scheme and file drops. One implementation per platform.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/window_placement.hpp"
#include "commands/commands.hpp"
#include "shell/update_channel.hpp"

namespace plexora::shell {

struct WindowOptions {
    // The arguments a relaunch starts the new copy with.
    std::vector<std::string> argv;
    // Lets WebKit's WebDriver drive the window. Only the test runner turns it on.
    bool automation = false;
    std::shared_ptr<UpdateChannel> update_channel = make_unavailable_update_channel();
    // Called once the command layer exists, before the window: where the app
    // adds its commands (convert_pdf, and test-only commands under automation).
    std::function<void(CommandLayer&)> register_commands;
    // How many jobs closing the window would cut short; a close request
    // while there are any is asked about first.
    std::function<std::size_t()> running_work;
    // Called on the UI thread once the user agreed to close while work runs,
    // with the window already hidden: stops that work and waits (bounded)
    // until it has cleaned up, before the window goes and the process ends.
    std::function<void()> stop_work;
    // Called once the window is shown, with a function that brings it to the
    // front; that one may be called from any thread while the process runs.
    std::function<void(std::function<void()> present)> window_shown;
    // Called right before a relaunch starts the new copy, which must find no
    // running window to hand itself over to.
    std::function<void()> before_relaunch;
    // Where the window was when it last closed; the backend fits it to the
    // monitors there are now. nullopt: the built-in size, placed by the system.
    std::optional<WindowPlacement> placement;
    // Called on the UI thread once the window has closed, with where it was
    // (its size and place before it was last maximised or made full screen).
    std::function<void(const WindowPlacement&)> remember_placement;
};

// Runs the application until its window is closed and returns the exit code.
// Besides the app's commands the window answers set_window_title {map_name}
// (shell/window_title.hpp): the title bar names the open map.
// A failure to build the application is written to stderr and gives non-zero.
int run_window(WindowOptions options);

// Tells the user in a message box why this start opens no window (`title`,
// then the details), and returns once the box is closed; at once when there
// is no display. The caller writes the same to stderr.
void show_start_failure(std::string_view title, std::string_view details);

}  // namespace plexora::shell
