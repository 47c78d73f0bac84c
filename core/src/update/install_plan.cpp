#include "update/install_plan.hpp"

#include "platform/platform.hpp"

namespace plexora {

namespace {

std::vector<std::string> setup_program_arguments(InstallMode mode, std::span<const std::string> start_arguments) {
    std::vector<std::string> arguments;
    switch (mode) {
        case InstallMode::Passive: arguments = {"/P", "/R"}; break;
        case InstallMode::Quiet: arguments = {"/S", "/R"}; break;
        case InstallMode::BasicUi: break;
    }
    arguments.emplace_back("/UPDATE");
    arguments.emplace_back("/ARGS");
    for (const auto& argument : start_arguments) arguments.push_back(quote_windows_argument(argument));
    return arguments;
}

std::vector<std::string> windows_installer_arguments(InstallMode mode, const std::filesystem::path& package,
                                                     std::span<const std::string> start_arguments) {
    std::vector<std::string> arguments = {"/i", quote_windows_argument(platform::utf8_from_path(package))};
    switch (mode) {
        case InstallMode::Passive: arguments.emplace_back("/passive"); break;
        case InstallMode::Quiet: arguments.emplace_back("/quiet"); break;
        case InstallMode::BasicUi: arguments.emplace_back("/qb+"); break;
    }
    arguments.emplace_back("/promptrestart");
    arguments.emplace_back("AUTOLAUNCHAPP=True");
    // msiexec reads a property value up to the closing quote; quotes inside
    // are written twice.
    std::vector<std::string> quoted;
    for (const auto& argument : start_arguments) quoted.push_back(quote_windows_argument(argument));
    std::string value;
    for (const char c : join_parameters(quoted)) {
        value += c;
        if (c == '"') value += '"';
    }
    arguments.push_back("LAUNCHAPPARGS=\"" + value + "\"");
    return arguments;
}

constexpr std::string_view cannot_install = "Обновление не установлено: ";

}  // namespace

Result<InstallPlan> plan_install(PackageKind kind, const InstallEnvironment& environment, InstallMode mode,
                                 std::span<const std::string> start_arguments, std::string_view unique) {
    const std::string name = "plexora-update-" + std::string(unique);
    switch (kind) {
        case PackageKind::SetupProgram:
        case PackageKind::WindowsInstaller: {
            if (environment.os != "windows") {
                return fail(std::string(cannot_install) + "установщик для Windows нельзя запустить в этой системе");
            }
            InstallPlan plan{kind, {}, {}, {}, true};
            if (kind == PackageKind::SetupProgram) {
                plan.package = environment.temp_folder / (name + ".exe");
                plan.program = plan.package;
                plan.arguments = setup_program_arguments(mode, start_arguments);
            } else {
                plan.package = environment.temp_folder / (name + ".msi");
                plan.program = environment.system_root ? *environment.system_root + "\\System32\\msiexec.exe"
                                                       : std::string("msiexec.exe");
                plan.arguments = windows_installer_arguments(mode, plan.package, start_arguments);
            }
            return plan;
        }
        case PackageKind::AppImage: {
            if (environment.os != "linux") {
                return fail(std::string(cannot_install) + "пакет AppImage нельзя установить в этой системе");
            }
            if (!environment.appimage) {
                return fail(std::string(cannot_install) +
                            "установить новую версию можно только в программу, запущенную из файла AppImage; "
                            "обновите её средствами, которыми она была установлена");
            }
            // Beside the AppImage, so that the final rename stays on one file system.
            const auto& appimage = *environment.appimage;
            // '.' as a char: GCC 12 at -O3 warns falsely (-Wrestrict, GCC PR 105651)
            // when a one-character string literal is put before a std::string.
            auto package = appimage.parent_path() / ('.' + platform::utf8_from_path(appimage.filename()) + "." + name);
            return InstallPlan{kind, std::move(package), appimage, {}, false};
        }
    }
    return fail(std::string(cannot_install) + "неизвестный тип пакета");
}

}  // namespace plexora
