#pragma once
// The update channel as the page bridge calls it: every call runs on a
// thread of its own (the network must never hold up the window) and replies
// exactly once, from that thread.
//
//   check(reply): null when there is no newer version, otherwise the page's
//     update object without its operation ({available, currentVersion,
//     version, date, body, rawJson}); the bridge's script adds
//     downloadAndInstall to it. A failure rejects with the updater's text.
//   download_and_install(on_event, reply): installs the update found by the
//     last check. on_event receives {"event":"Started","data":{...}},
//     {"event":"Progress","data":{...}}…, {"event":"Finished"} in order, from
//     one thread, before the reply. After a Windows installer has started the
//     process ends with code 0 and there is no reply; a replaced AppImage
//     replies null and the page relaunches.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "update/update_channel.hpp"

namespace plexora {

class UpdateService {
public:
    // start_arguments: argv[1..], handed on to the installer so the new
    // version starts the way this one was started.
    UpdateService(UpdateConfig config, std::vector<std::string> start_arguments,
                  InstallActions actions = InstallActions::system());

    void check(Reply reply) const;
    void download_and_install(std::function<void(Json event)> on_event, Reply reply) const;

private:
    struct Shared {
        UpdateConfig config;
        std::vector<std::string> start_arguments;
        InstallActions actions;
        // Written by a check, read by a later download, on different threads.
        std::atomic<std::shared_ptr<const UpdateInfo>> last_update;
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace plexora
