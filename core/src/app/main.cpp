#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "app/automation_commands.hpp"
#include "app/cli.hpp"
#include "app/opened_files.hpp"
#include "app/recovery_notice.hpp"
#include "platform/platform.hpp"
#include "platform/single_instance.hpp"
#include "conversion/conversion_job.hpp"
#include "catalogue/map_folders.hpp"
#include "catalogue/window_state.hpp"
#include "commands/deletion_commands.hpp"
#include "commands/map_view_commands.hpp"
#include "shell/window.hpp"

namespace {

// WebKit's WebDriver starts the app as `plexora --automation`. The switch is
// honoured only when the test runner also sets this variable, so a stray
// argument never opens a window that a local WebDriver could take over.
constexpr const char* automation_variable = "PLEXORA_AUTOMATION";

// How long a closing window waits for stopped conversions to remove their
// folders. They stop between steps, so one deep in a step may not make it.
constexpr std::chrono::milliseconds stop_wait_limit{2000};

// Tests may follow the switch with files to open.
bool automation_requested(const std::vector<std::string_view>& args) {
    const char* allowed = std::getenv(automation_variable);
    return !args.empty() && args.front() == "--automation" && allowed && std::string_view(allowed) == "1";
}

// A word that is no command but names a file: a PDF by its name, anything
// with a folder in it, or a file that is there. Other words stay unknown
// commands, so a typo is told, not opened.
bool names_a_file(std::string_view word) {
    if (word.empty() || word.front() == '-' || plexora::is_cli_command(word)) return false;
    std::string lower(word);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.ends_with(".pdf") || word.find('/') != std::string_view::npos) return true;
    std::error_code error;
    return std::filesystem::exists(plexora::platform::path_from_utf8(word), error);
}

bool names_files(const std::vector<std::string_view>& args) {
    return !args.empty() && std::ranges::all_of(args, names_a_file);
}

// The window takes the paths from another working folder than this one.
std::vector<std::string> absolute_paths(std::span<const std::string_view> words) {
    std::vector<std::string> paths;
    for (auto word : words) {
        std::error_code error;
        auto path = std::filesystem::absolute(plexora::platform::path_from_utf8(word), error);
        paths.push_back(error ? std::string(word) : plexora::platform::utf8_from_path(path.lexically_normal()));
    }
    return paths;
}

// Folders that conversions cut short by a closed window or a crash, or
// deletes cut short, left marked behind. Off the UI thread: removing them can take a while, and nothing
// waits for it.
void sweep_in_background() {
    std::thread([] {
        if (auto data_folder = plexora::AppHandle{}.data_folder()) (void)plexora::sweep_orphan_map_folders(*data_folder);
    }).detach();
}

// Becomes the one window of this data folder, or hands the files to the one
// already running. Nothing when this start should open its own window: it is
// the first, or it cannot tell (then better two windows than none). A window
// that holds the data folder but does not take the files is told about, and
// no second window is opened on the same maps.
std::optional<int> hand_over_to_running_window(const std::vector<std::string>& files,
                                               const std::shared_ptr<plexora::OpenedFiles>& opened,
                                               std::unique_ptr<plexora::platform::InstanceListener>& listener) {
    auto data_folder = plexora::AppHandle{}.data_folder();
    if (!data_folder) return std::nullopt;
    auto claim = plexora::platform::claim_single_instance(
        *data_folder, files, [opened](std::vector<std::string> paths) { opened->receive(std::move(paths)); });
    if (!claim) {
        std::cerr << "plexora: не удалось узнать, открыто ли уже окно Plexora (" << claim.error()
                  << "); открывается новое окно\n";
        return std::nullopt;
    }
    if (std::holds_alternative<plexora::platform::HandedOver>(*claim)) return 0;
    if (auto* failed = std::get_if<plexora::platform::HandOverFailed>(&*claim)) {
        const std::string title =
            files.empty() ? "Plexora уже открыта, но не отвечает" : "Plexora уже открыта, но не приняла файлы";
        // Appended piece by piece: GCC 12 at -O3 warns falsely on a chain of +.
        std::string details = "Причина: ";
        details += failed->reason;
        details += ". Второе окно с той же библиотекой карт не открывается: попробуйте ещё раз чуть позже "
                   "или закройте открытое окно Plexora.";
        std::cerr << "plexora: " << title << ". " << details << '\n';
        plexora::shell::show_start_failure(title, details);
        return 1;
    }
    listener = std::move(std::get<std::unique_ptr<plexora::platform::InstanceListener>>(*claim));
    return std::nullopt;
}

int run_window(const char* program, std::span<const std::string_view> file_words, bool automation) {
    auto files = absolute_paths(file_words);
    auto opened = std::make_shared<plexora::OpenedFiles>(files);
    std::unique_ptr<plexora::platform::InstanceListener> listener;
    if (auto code = hand_over_to_running_window(files, opened, listener)) return *code;

    plexora::shell::WindowOptions options;
    // A relaunch opens the window again, not the files once more.
    options.argv = {program};
    if (automation) options.argv.emplace_back("--automation");
    options.automation = automation;
    options.update_channel = plexora::shell::make_update_channel({options.argv.begin() + 1, options.argv.end()});
    // Tests of the bridge's update path, without an update server.
    if (const char* update = std::getenv("PLEXORA_TEST_UPDATE"); automation && update && std::string_view(update) == "offer")
        options.update_channel = plexora::make_automation_update_channel();
    auto conversions = plexora::make_conversion_jobs();
    // Before the sweep and before the page lists the library: a map whose
    // record was lost is listed again, never mistaken for an orphan.
    auto recovery = plexora::RecoveryNotice::recover_at_start();
    // A delete in the window can be undone for a while; its folder goes when
    // the window closes at the latest (and at the next start after a crash).
    auto deletes = std::make_shared<plexora::UndoableDeletes>();
    options.register_commands = [automation, conversions, opened, recovery, deletes](plexora::CommandLayer& commands) {
        plexora::register_convert_pdf(commands, conversions);
        plexora::UndoableDeletes::register_commands(commands, deletes);
        plexora::register_map_view_commands(commands);
        opened->register_command(commands);
        recovery->register_command(commands);
        if (automation) plexora::register_automation_commands(commands);
    };
    options.running_work = [conversions] { return conversions->unfinished(); };
    options.stop_work = [conversions] {
        conversions->cancel_all();
        (void)conversions->wait_until_finished(stop_wait_limit);
    };
    options.window_shown = [opened](std::function<void()> present) { opened->set_present(std::move(present)); };
    options.before_relaunch = [&listener, deletes] {
        deletes->finish_waiting();
        listener.reset();
    };
    // The window opens where it was closed; a data folder that cannot be
    // found only costs that.
    if (auto folder = plexora::resolve_data_folder()) {
        options.placement = plexora::WindowStateStore(*folder).read();
        options.remember_placement = [folder = *folder](const plexora::WindowPlacement& placement) {
            if (auto saved = plexora::WindowStateStore(folder).save(placement); !saved)
                std::cerr << "plexora: the window's place is not remembered: " << saved.error() << '\n';
        };
    }
    sweep_in_background();
    int code = plexora::shell::run_window(std::move(options));
    deletes->finish_waiting();
    // Closing the window ends the process at once: a conversion that did not
    // stop in time (the user was asked) is abandoned, not waited for or torn
    // down under it; its folder goes at the next start's sweep.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    const auto words = plexora::platform::command_line_arguments(argc, argv);
    std::vector<std::string_view> args(words.begin(), words.end());
    if (automation_requested(args)) return run_window(argv[0], std::span(args).subspan(1), true);
    if (args.empty() || names_files(args)) return run_window(argv[0], args, false);
    return plexora::run_cli(args, std::cout, std::cerr);
}
