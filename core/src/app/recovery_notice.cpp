#include "app/recovery_notice.hpp"

#include "conversion/map_recovery.hpp"

namespace plexora {

std::shared_ptr<RecoveryNotice> RecoveryNotice::recover_at_start() {
    auto notice = std::make_shared<RecoveryNotice>();
    auto data_folder = AppHandle{}.data_folder();
    if (!data_folder) return notice;
    // A failure here leaves things as they were; the page lists what it can.
    if (auto report = recover_lost_maps(*data_folder); report && report->says_anything())
        notice->report_ = to_json(*report, *data_folder);
    return notice;
}

void RecoveryNotice::register_command(CommandLayer& commands) {
    commands.register_command("take_recovery_report", [self = shared_from_this()](const AppHandle&, const Json&,
                                                                                  Reply reply) {
        std::lock_guard lock(self->mutex_);
        reply(self->report_ ? std::exchange(self->report_, std::nullopt).value() : Json(nullptr));
    });
}

}  // namespace plexora
