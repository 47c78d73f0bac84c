#pragma once
// Files opened from outside the window (its command line, later starts) on
// their way to the page, which takes them as it takes a drop.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"

namespace plexora {

// Carries {paths} like "shell://drag-drop", once the page has asked.
inline constexpr std::string_view open_files_event = "open-files";

class OpenedFiles : public std::enable_shared_from_this<OpenedFiles> {
public:
    // `first` are the files of this start. Events sent before the page
    // subscribes are lost, so they wait until the page asks for them.
    explicit OpenedFiles(std::vector<std::string> first);

    // Adds `take_opened_files`: gives the page what waits ({paths}) and from
    // then on sends later files as "open-files" events.
    void register_command(CommandLayer& commands);

    // Called once the window exists, with a function that brings it forward.
    void set_present(std::function<void()> present);

    // Any thread: the files of a later start (possibly none, which only
    // brings the window forward).
    void receive(std::vector<std::string> paths);

private:
    std::mutex mutex_;
    std::vector<std::string> waiting_;
    std::shared_ptr<EventSink> page_;  // set once the page asked
    std::function<void()> present_;
};

}  // namespace plexora
