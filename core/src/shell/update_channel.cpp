#include "shell/update_channel.hpp"

namespace plexora::shell {

namespace {

class UnavailableUpdateChannel final : public UpdateChannel {
public:
    void check(Reply reply) override { reply(std::unexpected(Json("not available"))); }
    void download_and_install(std::function<void(Json)>, Reply reply) override {
        reply(std::unexpected(Json("not available")));
    }
};

}  // namespace

std::shared_ptr<UpdateChannel> make_unavailable_update_channel() {
    return std::make_shared<UnavailableUpdateChannel>();
}

}  // namespace plexora::shell
