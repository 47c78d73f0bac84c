#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation_commands.hpp"
#include "app/cli.hpp"
#include "lib/conversion_job.hpp"
#include "shell/window.hpp"

namespace {

// WebKit's WebDriver starts the app as `plexora --automation`. The switch is
// honoured only when the test runner also sets this variable, so a stray
// argument never opens a window that a local WebDriver could take over.
constexpr const char* automation_variable = "PLEXORA_AUTOMATION";

bool automation_requested(const std::vector<std::string_view>& args) {
    const char* allowed = std::getenv(automation_variable);
    return args.size() == 1 && args.front() == "--automation" && allowed && std::string_view(allowed) == "1";
}

int run_window(int argc, char** argv, bool automation) {
    plexora::shell::WindowOptions options;
    options.argv.assign(argv, argv + argc);
    options.automation = automation;
    options.update_channel = plexora::shell::make_update_channel({argv + 1, argv + argc});
    // Tests of the bridge's update path, without an update server.
    if (const char* update = std::getenv("PLEXORA_TEST_UPDATE"); automation && update && std::string_view(update) == "offer")
        options.update_channel = plexora::make_automation_update_channel();
    options.register_commands = [automation](plexora::CommandLayer& commands) {
        plexora::register_convert_pdf(commands);
        if (automation) plexora::register_automation_commands(commands);
    };
    int code = plexora::shell::run_window(std::move(options));
    // Closing the window ends the process at once: a conversion still running
    // on its own thread is abandoned, not waited for or torn down under it.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) return run_window(argc, argv, false);
    if (automation_requested(args)) return run_window(argc, argv, true);
    return plexora::run_cli(args, std::cout, std::cerr);
}
