#include "app/automation_commands.hpp"

#include <thread>

namespace plexora {

namespace {

class OfferingUpdateChannel final : public shell::UpdateChannel {
public:
    void check(Reply reply) override {
        reply(Json{{"available", true}, {"currentVersion", "0.1.3"}, {"version", "9.9.9"}, {"date", nullptr},
                   {"body", "Тестовое обновление"}, {"rawJson", Json::object()}});
    }
    void download_and_install(std::function<void(Json)> on_event, Reply reply) override {
        std::thread([on_event = std::move(on_event), reply = std::move(reply)] {
            on_event(Json{{"event", "Started"}, {"data", {{"contentLength", 300}}}});
            for (int chunk = 0; chunk < 3; ++chunk) on_event(Json{{"event", "Progress"}, {"data", {{"chunkLength", 100}}}});
            on_event(Json{{"event", "Finished"}});
            reply(Json(nullptr));
        }).detach();
    }
};

}  // namespace

std::shared_ptr<shell::UpdateChannel> make_automation_update_channel() {
    return std::make_shared<OfferingUpdateChannel>();
}

void register_automation_commands(CommandLayer& commands) {
    commands.register_command("test_emit_sequence", [](const AppHandle& app, const Json& args, Reply reply) {
        const Json* count = args.is_object() && args.contains("count") ? &args.at("count") : nullptr;
        if (!count || !count->is_number_unsigned())
            return reply(std::unexpected(Json("invalid args `count` for command `test_emit_sequence`")));
        std::thread([app, total = count->get<std::uint64_t>(), reply] {
            for (std::uint64_t n = 0; n < total; ++n) (void)app.emit("test-sequence", Json{{"n", n}});
            reply(Json(total));
        }).detach();
    });
}

}  // namespace plexora
