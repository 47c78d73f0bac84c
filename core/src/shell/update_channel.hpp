#pragma once
// The seam between the page bridge and the application updater. The shell
// only carries calls and events; the app installs the real channel.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "base/json.hpp"
#include "commands/commands.hpp"

namespace plexora::shell {

class UpdateChannel {
public:
    virtual ~UpdateChannel() = default;

    // Replies once, from any thread: null when there is no newer version,
    // otherwise the description of the update (without its operation, which
    // the page script adds).
    virtual void check(Reply reply) = 0;

    // Downloads and installs the update found by the last check. Download
    // events ({"event":…, "data":…}) go to on_event in order, from one
    // thread; the reply comes last.
    virtual void download_and_install(std::function<void(Json event)> on_event, Reply reply) = 0;
};

// The real channel from the built-in configuration (lib/update_service.hpp).
// start_arguments (argv[1..]) are handed to the installer for the restart.
std::shared_ptr<UpdateChannel> make_update_channel(std::vector<std::string> start_arguments);

// Where the download events of one downloadAndInstall call go: to the page,
// as the bridge's update-download event of that call's `channel`.
std::function<void(Json event)> download_events_to_page(std::shared_ptr<EventSink> events, std::uint64_t channel);

// Rejects every request with "not available": the build has no updater.
std::shared_ptr<UpdateChannel> make_unavailable_update_channel();

}  // namespace plexora::shell
