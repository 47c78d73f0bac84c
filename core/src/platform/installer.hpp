#pragma once
// The seam to the system's installers: what this build is packaged as, what
// the system offers an installation, and starting a verified package. The
// update channel decides the plan; this seam only carries it out.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace plexora {

enum class PackageKind {
    SetupProgram,      // "MZ": a Windows setup program
    WindowsInstaller,  // compound file D0 CF 11 E0 A1 B1 1A E1: an .msi
    AppImage,          // ELF: a Linux AppImage that replaces the running one
};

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

}  // namespace plexora

namespace plexora::platform {

// The update channel's view of this system: the operating-system part of the
// platform key ("windows", "linux") and the installer kind this build was
// packaged as ("nsis" for the setup program, "appimage").
std::string_view os_name();
std::string_view installer_kind();

// Temporary folder, SYSTEMROOT and the AppImage this copy runs from.
Result<InstallEnvironment> install_environment();

// Carries out a plan whose package has been verified and written. Windows:
// starts plan.program with the shell's "open" action and plan.arguments.
// Linux: makes the package executable and renames it over the AppImage.
Status start_installer(const InstallPlan& plan);

// Starts the running application again (its AppImage when it runs from one)
// with `arguments`; the caller then ends this process.
Status launch_new_instance(std::span<const std::string> arguments);

}  // namespace plexora::platform
