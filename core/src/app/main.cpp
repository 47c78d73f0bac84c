#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/automation_commands.hpp"
#include "app/cli.hpp"
#include "conversion/conversion_job.hpp"
#include "catalogue/map_folders.hpp"
#include "shell/window.hpp"

namespace {

// WebKit's WebDriver starts the app as `plexora --automation`. The switch is
// honoured only when the test runner also sets this variable, so a stray
// argument never opens a window that a local WebDriver could take over.
constexpr const char* automation_variable = "PLEXORA_AUTOMATION";

// How long a closing window waits for stopped conversions to remove their
// folders. They stop between steps, so one deep in a step may not make it.
constexpr std::chrono::milliseconds stop_wait_limit{2000};

bool automation_requested(const std::vector<std::string_view>& args) {
    const char* allowed = std::getenv(automation_variable);
    return args.size() == 1 && args.front() == "--automation" && allowed && std::string_view(allowed) == "1";
}

// Folders that conversions cut short by a closed window or a crash left
// behind. Off the UI thread: removing them can take a while, and nothing
// waits for it.
void sweep_in_background() {
    std::thread([] {
        if (auto data_folder = plexora::AppHandle{}.data_folder()) (void)plexora::sweep_orphan_map_folders(*data_folder);
    }).detach();
}

int run_window(int argc, char** argv, bool automation) {
    plexora::shell::WindowOptions options;
    options.argv.assign(argv, argv + argc);
    options.automation = automation;
    options.update_channel = plexora::shell::make_update_channel({argv + 1, argv + argc});
    // Tests of the bridge's update path, without an update server.
    if (const char* update = std::getenv("PLEXORA_TEST_UPDATE"); automation && update && std::string_view(update) == "offer")
        options.update_channel = plexora::make_automation_update_channel();
    auto conversions = plexora::make_conversion_jobs();
    options.register_commands = [automation, conversions](plexora::CommandLayer& commands) {
        plexora::register_convert_pdf(commands, conversions);
        if (automation) plexora::register_automation_commands(commands);
    };
    options.running_work = [conversions] { return conversions->unfinished(); };
    options.stop_work = [conversions] {
        conversions->cancel_all();
        (void)conversions->wait_until_finished(stop_wait_limit);
    };
    sweep_in_background();
    int code = plexora::shell::run_window(std::move(options));
    // Closing the window ends the process at once: a conversion that did not
    // stop in time (the user was asked) is abandoned, not waited for or torn
    // down under it; its folder goes at the next start's sweep.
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
