#include "app/automation_commands.hpp"

#include <thread>

namespace plexora {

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
