#include "update/update_service.hpp"

#include <thread>

namespace plexora {

namespace {

// Detached: a check still waiting on the network must not keep the process
// alive when the window closes.
template <class Work>
void run_detached(Reply reply, Work work) {
    try {
        std::thread([reply, work = std::move(work)]() mutable {
            try {
                work(reply);
            } catch (const std::exception& error) {
                reply(std::unexpected(Json(std::string("internal error: ") + error.what())));
            }
        }).detach();
    } catch (const std::exception& error) {
        reply(std::unexpected(Json(std::string("internal error: ") + error.what())));
    }
}

}  // namespace

UpdateService::UpdateService(UpdateConfig config, std::vector<std::string> start_arguments, InstallActions actions)
    : shared_(std::make_shared<Shared>(std::move(config), std::move(start_arguments), std::move(actions))) {}

void UpdateService::check(Reply reply) const {
    run_detached(std::move(reply), [shared = shared_](Reply& reply) {
        auto update = check_for_update(shared->config);
        if (!update) return reply(std::unexpected(Json(update.error())));
        if (!*update) return reply(Json(nullptr));
        auto info = std::make_shared<const UpdateInfo>(std::move(**update));
        shared->last_update.store(info);
        reply(to_page_json(*info));
    });
}

void UpdateService::download_and_install(std::function<void(Json event)> on_event, Reply reply) const {
    run_detached(std::move(reply), [shared = shared_, on_event = std::move(on_event)](Reply& reply) {
        auto update = shared->last_update.load();
        if (!update) return reply(std::unexpected(Json("no update has been found to install")));
        auto installed = plexora::download_and_install(shared->config, *update, shared->start_arguments,
                                                       [&](const Json& event) { on_event(event); }, shared->actions);
        if (!installed) return reply(std::unexpected(Json(installed.error())));
        reply(Json(nullptr));
    });
}

}  // namespace plexora
