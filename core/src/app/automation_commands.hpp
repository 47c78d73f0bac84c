#pragma once
// Commands that exist only while the window is driven by the test runner.
#include <memory>

#include "commands/commands.hpp"
#include "shell/update_channel.hpp"

namespace plexora {

// test_emit_sequence {count}: a worker thread emits "test-sequence" with
// {"n": 0 … count-1}, then the call resolves with count. Shows that events
// from one thread reach the page in order while the UI thread stays free.
void register_automation_commands(CommandLayer& commands);

// An update channel that always offers version 9.9.9 and "downloads" it from a
// worker thread: Started (contentLength 300), three Progress (100 each),
// Finished, then resolves with null. Lets tests follow the bridge's update
// path without a server.
std::shared_ptr<shell::UpdateChannel> make_automation_update_channel();

}  // namespace plexora
