#include <gtest/gtest.h>

#include "update/install_plan.hpp"

namespace plexora {
namespace {

using Arguments = std::vector<std::string>;

InstallEnvironment windows(std::optional<std::string> system_root = "C:\\Windows") {
    return {"windows", "C:\\Users\\Иван Петров\\AppData\\Local\\Temp", std::move(system_root), std::nullopt};
}

TEST(InstallPlan, SetupProgramStartsItselfWithTheModeArguments) {
    const Arguments start = {"--open", "C:\\Карты\\план 1.pdf"};
    struct Case {
        InstallMode mode;
        Arguments expected;
    };
    const Case cases[] = {
        {InstallMode::Passive, {"/P", "/R", "/UPDATE", "/ARGS", "--open", "\"C:\\Карты\\план 1.pdf\""}},
        {InstallMode::Quiet, {"/S", "/R", "/UPDATE", "/ARGS", "--open", "\"C:\\Карты\\план 1.pdf\""}},
        {InstallMode::BasicUi, {"/UPDATE", "/ARGS", "--open", "\"C:\\Карты\\план 1.pdf\""}},
    };
    for (const auto& c : cases) {
        auto plan = plan_install(PackageKind::SetupProgram, windows(), c.mode, start, "00ff");
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->package, std::filesystem::path(windows().temp_folder) / "plexora-update-00ff.exe");
        EXPECT_EQ(plan->program, plan->package);
        EXPECT_EQ(plan->arguments, c.expected) << static_cast<int>(c.mode);
        EXPECT_TRUE(plan->application_must_end);
    }
}

TEST(InstallPlan, WindowsInstallerRunsSystemMsiexecWithTheModeArguments) {
    const Arguments start = {"--open", "say \"hi\""};
    const std::string package = '"' + (std::filesystem::path(windows().temp_folder) / "plexora-update-ab.msi").string() + "\"";
    const std::string launch_args = R"(LAUNCHAPPARGS="--open ""say \""hi\""""")";
    struct Case {
        InstallMode mode;
        const char* mode_argument;
    };
    const Case cases[] = {
        {InstallMode::Passive, "/passive"},
        {InstallMode::Quiet, "/quiet"},
        {InstallMode::BasicUi, "/qb+"},
    };
    for (const auto& c : cases) {
        auto plan = plan_install(PackageKind::WindowsInstaller, windows(), c.mode, start, "ab");
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->program, "C:\\Windows\\System32\\msiexec.exe");
        EXPECT_EQ(plan->arguments,
                  (Arguments{"/i", package, c.mode_argument, "/promptrestart", "AUTOLAUNCHAPP=True", launch_args}))
            << c.mode_argument;
        EXPECT_TRUE(plan->application_must_end);
    }

    auto without_root = plan_install(PackageKind::WindowsInstaller, windows(std::nullopt), InstallMode::Passive, {}, "ab");
    ASSERT_TRUE(without_root);
    EXPECT_EQ(without_root->program, "msiexec.exe");
    EXPECT_EQ(without_root->arguments.back(), "LAUNCHAPPARGS=\"\"");
}

TEST(InstallPlan, AppImageReplacesTheRunningOneAndWaitsForRelaunch) {
    InstallEnvironment linux{"linux", "/tmp", std::nullopt, "/home/u/Apps/Plexora.AppImage"};
    auto plan = plan_install(PackageKind::AppImage, linux, InstallMode::Passive, Arguments{"x"}, "c0de");
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->package, "/home/u/Apps/.Plexora.AppImage.plexora-update-c0de");
    EXPECT_EQ(plan->program, "/home/u/Apps/Plexora.AppImage");
    EXPECT_TRUE(plan->arguments.empty());
    EXPECT_FALSE(plan->application_must_end);
}

TEST(InstallPlan, PackagesForeignToTheSystemAreRefusedInRussian) {
    InstallEnvironment linux{"linux", "/tmp", std::nullopt, std::nullopt};
    struct Case {
        PackageKind kind;
        InstallEnvironment environment;
        const char* expected;
    };
    const Case cases[] = {
        {PackageKind::AppImage, linux,
         "Обновление не установлено: установить новую версию можно только в программу, запущенную из файла AppImage; "
         "обновите её средствами, которыми она была установлена"},
        {PackageKind::SetupProgram, linux, "Обновление не установлено: установщик для Windows нельзя запустить в этой системе"},
        {PackageKind::WindowsInstaller, linux,
         "Обновление не установлено: установщик для Windows нельзя запустить в этой системе"},
        {PackageKind::AppImage, windows(), "Обновление не установлено: пакет AppImage нельзя установить в этой системе"},
    };
    for (const auto& c : cases) {
        auto plan = plan_install(c.kind, c.environment, InstallMode::Passive, {}, "1");
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), c.expected);
    }
}

TEST(InstallPlan, ArgumentsQuotedAsTheCRunTimeSplitsThem) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with blank", "\"with blank\""},
        {"C:\\no blanks\\", "\"C:\\no blanks\\\\\""},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.expected) << c.argument;
    EXPECT_EQ(join_parameters(Arguments{"/i", "\"a b\"", "/passive"}), "/i \"a b\" /passive");
}

}  // namespace
}  // namespace plexora
