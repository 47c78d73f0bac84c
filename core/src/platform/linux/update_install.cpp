// Linux side of the update channel: a release is an AppImage that replaces
// the one this copy runs from.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/installer.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace plexora::platform {

std::string_view os_name() { return "linux"; }

std::string_view installer_kind() { return "appimage"; }

Result<InstallEnvironment> install_environment() {
    InstallEnvironment environment;
    environment.os = "linux";
    std::error_code error;
    environment.temp_folder = std::filesystem::temp_directory_path(error);
    if (error) return fail(os_error_text(error));
    // Set by the AppImage runtime to the file it was started from.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) environment.appimage = appimage;
    return environment;
}

Status start_installer(const InstallPlan& plan) {
    if (plan.kind != PackageKind::AppImage) {
        return fail("Обновление не установлено: установщик для Windows нельзя запустить в этой системе");
    }
    if (::chmod(plan.package.c_str(), 0755) != 0) return fail(os_error_text(errno));
    // The running AppImage stays mounted; the new file takes its name.
    if (::rename(plan.package.c_str(), plan.program.c_str()) != 0) return fail(os_error_text(errno));
    return {};
}

Status launch_new_instance(std::span<const std::string> arguments) {
    std::string program;
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
        program = appimage;
    } else {
        std::error_code error;
        program = std::filesystem::read_symlink("/proc/self/exe", error).string();
        if (error) return fail(os_error_text(error));
    }
    std::vector<std::string> copies(arguments.begin(), arguments.end());
    std::vector<char*> argv{program.data()};
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ); error != 0) {
        return fail(os_error_text(error));
    }
    return {};
}

}  // namespace plexora::platform
