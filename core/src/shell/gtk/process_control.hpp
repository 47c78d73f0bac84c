#pragma once
// Ending and restarting the application.
#include <functional>
#include <string>
#include <vector>

#include "commands/commands.hpp"

namespace plexora::shell::gtk {

class ProcessControl {
public:
    // The executable is resolved at start: after an update has replaced the
    // file, the running image's own link names a deleted file.
    // `before_start` runs right before the new copy is started.
    ProcessControl(std::vector<std::string> argv, std::function<void()> before_start);

    // Starts a new copy with the same arguments, then ends the event loop.
    // Replaces the image by no exec: WebKit's processes and descriptors must
    // end with this one. Replies only when the new copy cannot be started.
    void relaunch(Reply reply);

private:
    std::string executable_;
    std::vector<std::string> argv_;
    std::function<void()> before_start_;
};

}  // namespace plexora::shell::gtk
