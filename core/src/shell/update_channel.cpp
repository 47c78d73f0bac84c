#include "shell/update_channel.hpp"

#include "shell/bridge_protocol.hpp"
#include "update/update_service.hpp"

namespace plexora::shell {

namespace {

class UnavailableUpdateChannel final : public UpdateChannel {
public:
    void check(Reply reply) override { reply(std::unexpected(Json("not available"))); }
    void download_and_install(std::function<void(Json)>, Reply reply) override {
        reply(std::unexpected(Json("not available")));
    }
};

class ServiceUpdateChannel final : public UpdateChannel {
public:
    explicit ServiceUpdateChannel(std::vector<std::string> start_arguments)
        : service_(UpdateConfig::built_in(), std::move(start_arguments)) {}
    void check(Reply reply) override { service_.check(std::move(reply)); }
    void download_and_install(std::function<void(Json)> on_event, Reply reply) override {
        service_.download_and_install(std::move(on_event), std::move(reply));
    }

private:
    UpdateService service_;
};

}  // namespace

std::shared_ptr<UpdateChannel> make_update_channel(std::vector<std::string> start_arguments) {
    return std::make_shared<ServiceUpdateChannel>(std::move(start_arguments));
}

std::shared_ptr<UpdateChannel> make_unavailable_update_channel() {
    return std::make_shared<UnavailableUpdateChannel>();
}

std::function<void(Json event)> download_events_to_page(std::shared_ptr<EventSink> events, std::uint64_t channel) {
    return [events = std::move(events), channel](Json event) {
        Json payload = Json::object();
        payload["channel"] = channel;
        payload["event"] = std::move(event);
        (void)events->deliver(update_download_event, to_compact_json(payload));
    };
}

}  // namespace plexora::shell
