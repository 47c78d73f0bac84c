#pragma once
// How a verified package gets installed: where it is written and what is
// started with which arguments. Pure, so every mode and kind is testable on
// any system; the platform seam only carries the plan out.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "lib/update_package.hpp"

namespace plexora {

// Passive: the installer shows progress and asks nothing (the default).
enum class InstallMode { Passive, Quiet, BasicUi };

// What the running system offers an installation, read once by the platform.
struct InstallEnvironment {
    std::string os;  // "windows" or "linux"
    std::filesystem::path temp_folder;
    // SYSTEMROOT, when set (Windows).
    std::optional<std::string> system_root;
    // The AppImage this copy runs from, when it runs from one (Linux).
    std::optional<std::filesystem::path> appimage;
};

struct InstallPlan {
    PackageKind kind;
    // Where the verified bytes go before anything is started.
    std::filesystem::path package;
    // Windows: what the shell's "open" action starts; Linux: the AppImage
    // that the package replaces.
    std::filesystem::path program;
    // Final command-line tokens, quoted as the started program parses them;
    // the parameter string is these joined by blanks.
    std::vector<std::string> arguments;
    // A started installer replaces the running program: the application must
    // end at once. A replaced AppImage waits for the page's relaunch.
    bool application_must_end;
};

// One argument as the Microsoft C run time splits a command line: quoted when
// it is empty or holds blanks or quotes, backslashes doubled before quotes.
std::string quote_windows_argument(std::string_view argument);

std::string join_parameters(std::span<const std::string> arguments);

// Decides the plan for `kind` on this system, or says in the user's language
// why this copy cannot install it. `unique` makes the written file's name
// unguessable (hex of random bytes).
Result<InstallPlan> plan_install(PackageKind kind, const InstallEnvironment& environment, InstallMode mode,
                                 std::span<const std::string> start_arguments, std::string_view unique);

}  // namespace plexora
