#include "app/opened_files.hpp"

#include "platform/single_instance.hpp"

namespace plexora {

namespace {

// Later starts before the page asks are few; this only stops a flood of
// them from growing the list without end.
constexpr std::size_t waiting_limit = 4 * platform::instance_path_count_limit;

Json paths_payload(const std::vector<std::string>& paths) { return Json{{"paths", paths}}; }

}  // namespace

OpenedFiles::OpenedFiles(std::vector<std::string> first) : waiting_(std::move(first)) {}

void OpenedFiles::register_command(CommandLayer& commands) {
    commands.register_command("take_opened_files", [self = shared_from_this()](const AppHandle& app, const Json&,
                                                                               Reply reply) {
        std::lock_guard lock(self->mutex_);
        self->page_ = app.event_sink();
        // Under the lock: files that arrive next are sent after this reply.
        reply(paths_payload(std::exchange(self->waiting_, {})));
    });
}

void OpenedFiles::set_present(std::function<void()> present) {
    std::lock_guard lock(mutex_);
    present_ = std::move(present);
}

void OpenedFiles::receive(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    if (present_) present_();
    if (paths.empty()) return;
    if (page_) {
        (void)page_->deliver(open_files_event, to_compact_json(paths_payload(paths)));
        return;
    }
    for (auto& path : paths)
        if (waiting_.size() < waiting_limit) waiting_.push_back(std::move(path));
}

}  // namespace plexora
