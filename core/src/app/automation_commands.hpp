#pragma once
// Commands that exist only while the window is driven by the test runner.
#include "lib/commands.hpp"

namespace plexora {

// test_emit_sequence {count}: a worker thread emits "test-sequence" with
// {"n": 0 … count-1}, then the call resolves with count. Shows that events
// from one thread reach the page in order while the UI thread stays free.
void register_automation_commands(CommandLayer& commands);

}  // namespace plexora
