// Windows side of the update channel: installers are started through the
// shell's "open" action, so that a setup program may ask for elevation.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <system_error>

#include "platform/installer.hpp"
#include "platform/platform.hpp"
#include "platform/windows/error_text.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows_command_line.hpp"

// The build passes the kind it was configured for; the release ships the
// setup program.
#ifndef PLEXORA_INSTALLER_KIND
#define PLEXORA_INSTALLER_KIND "nsis"
#endif

namespace plexora::platform {

namespace {

}  // namespace

std::string_view os_name() { return "windows"; }

// Recorded when the executable is built (PLEXORA_WINDOWS_INSTALLER_KIND).
std::string_view installer_kind() { return PLEXORA_INSTALLER_KIND; }

Result<InstallEnvironment> install_environment() {
    InstallEnvironment environment;
    environment.os = "windows";
    std::error_code error;
    environment.temp_folder = std::filesystem::temp_directory_path(error);
    if (error) return fail(os_error_text(error));
    if (const wchar_t* root = _wgetenv(L"SYSTEMROOT"); root && *root) environment.system_root = to_utf8(root);
    return environment;
}

Status start_installer(const InstallPlan& plan) {
    if (plan.kind == PackageKind::AppImage) {
        return fail("Обновление не установлено: пакет AppImage нельзя установить в этой системе");
    }
    const std::wstring program = plan.program.wstring();
    const std::wstring parameters = to_wide(join_parameters(plan.arguments));
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW));
    // Values up to 32 are error codes.
    if (result <= 32) return fail(win_error_text(GetLastError()));
    return {};
}

Status launch_new_instance(std::span<const std::string> arguments) {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return fail(win_error_text(GetLastError()));
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    std::vector<std::string> tokens{quote_windows_argument(to_utf8(program))};
    for (const auto& argument : arguments) tokens.push_back(quote_windows_argument(argument));
    std::wstring command_line = to_wide(join_parameters(tokens));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return fail(win_error_text(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

}  // namespace plexora::platform
