#pragma once
// The window's deletes, which the user can take back for a short while: the
// map leaves the library at once, its folder stays until the page says the
// chance to undo has passed, another map is deleted, or the window closes.
#include <memory>
#include <mutex>
#include <optional>

#include "catalogue/deleted_map.hpp"
#include "commands/commands.hpp"

namespace plexora {

// At most one delete waits to be finished: the last one.
class UndoableDeletes {
public:
    // Replaces delete_map {id} with one that keeps the folder (finishing the
    // delete before it) and adds undo_delete_map {id} (replies with the
    // record brought back) and finish_delete_map {id} (null; also when that
    // delete is no longer waiting). Ids are checked as every command does
    // and only ever compared with the waiting delete's.
    static void register_commands(CommandLayer& commands, const std::shared_ptr<UndoableDeletes>& deletes);

    // Removes the folder of the waiting delete, if there is one: the window
    // is closing.
    void finish_waiting();

private:
    CallOutcome delete_map(const AppHandle& app, const Json& args);
    CallOutcome undo_delete_map(const Json& args);
    CallOutcome finish_delete_map(const Json& args);

    std::mutex mutex_;
    std::optional<DeletedMap> waiting_;
};

}  // namespace plexora
