/*
 * Makes deletes undoable by holding the latest one in a single slot guarded by a mutex. A new
 * delete finishes the one in the slot before taking its place. Undo and finish act only when the
 * given id matches the slot, so a late request for an earlier map cannot touch the current one.
 */
#include "commands/deletion_commands.hpp"

#include <string>
#include <utility>

namespace plexora {

namespace {

std::unexpected<Json> rejection(std::string text) { return std::unexpected(Json(std::move(text))); }

}  // namespace

// Each handler holds its own copy of the shared_ptr, so the waiting delete lives at least as long
// as the layer keeps these handlers.
void UndoableDeletes::register_commands(CommandLayer& commands, const std::shared_ptr<UndoableDeletes>& deletes) {
    commands.register_command("delete_map", [deletes](const AppHandle& app, const Json& args, Reply reply) {
        reply(deletes->delete_map(app, args));
    });
    commands.register_command("undo_delete_map", [deletes](const AppHandle&, const Json& args, Reply reply) {
        reply(deletes->undo_delete_map(args));
    });
    commands.register_command("finish_delete_map", [deletes](const AppHandle&, const Json& args, Reply reply) {
        reply(deletes->finish_delete_map(args));
    });
}

void UndoableDeletes::finish_waiting() {
    std::lock_guard lock(mutex_);
    // There is no reply to carry an error here, so the result is dropped. The slot is emptied
    // either way, and a second call does nothing.
    if (waiting_) (void)waiting_->finish();
    waiting_.reset();
}

CallOutcome UndoableDeletes::delete_map(const AppHandle& app, const Json& args) {
    auto id = read_text_argument(args, "delete_map", "id");
    if (!id) return rejection(id.error());
    auto folder = app.data_folder();
    if (!folder) return rejection(folder.error());
    std::lock_guard lock(mutex_);
    // One chance to undo at a time: the delete before this one is final now.
    if (waiting_) (void)waiting_->finish();
    // From here the earlier delete cannot be undone, even if take_out then fails for the new id.
    waiting_.reset();
    auto deleted = DeletedMap::take_out(*folder, *id);
    if (!deleted) return rejection(deleted.error());
    // Otherwise the slot stays empty: this delete still succeeds, but an undo for it is answered
    // with undo_too_late_text.
    if (deleted->can_undo()) waiting_.emplace(std::move(*deleted));
    return Json(nullptr);
}

CallOutcome UndoableDeletes::undo_delete_map(const Json& args) {
    auto id = read_text_argument(args, "undo_delete_map", "id");
    if (!id) return rejection(id.error());
    std::lock_guard lock(mutex_);
    if (!waiting_ || waiting_->id() != *id) return rejection(std::string(undo_too_late_text));
    // A failed undo leaves the slot filled, so the page can ask again.
    if (auto undone = waiting_->undo(); !undone) return rejection(undone.error());
    // Taken before the reset, which destroys the DeletedMap.
    const auto records = waiting_->records();
    waiting_.reset();
    return records.empty() ? Json(nullptr) : to_json(records.front());
}

CallOutcome UndoableDeletes::finish_delete_map(const Json& args) {
    auto id = read_text_argument(args, "finish_delete_map", "id");
    if (!id) return rejection(id.error());
    std::lock_guard lock(mutex_);
    // Having nothing to finish is a success. If A is deleted and then B, the second delete already
    // finished A, so a late finish for A replies null and B keeps waiting.
    if (!waiting_ || waiting_->id() != *id) return Json(nullptr);
    auto finished = waiting_->finish();
    // Emptied before the result is examined, so after a failed finish an undo comes too late.
    waiting_.reset();
    if (!finished) return rejection(finished.error());
    return Json(nullptr);
}

}  // namespace plexora
