// scripts/publish-update.sh against the app's own reading of its output: the
// manifest it writes is served to the update channel, which must find, check
// and install the package it names.
#include <gtest/gtest.h>

#include <cstdlib>

#include "update/minisign.hpp"
#include "update/update_channel.hpp"
#include "platform/platform.hpp"
#include "update_fixtures.hpp"

namespace plexora {
namespace {

using testing::SigningKey;
using testing::TempFolder;
using testing::UpdateServer;

const std::filesystem::path publish_script =
    std::filesystem::path(PLEXORA_TEST_SOURCE).parent_path().parent_path() / "scripts" / "publish-update.sh";

// One shell word, whatever the text holds.
std::string quoted(const std::string& text) {
    std::string word = "'";
    for (const char c : text) {
        if (c == '\'') word += "'\\''";
        else word += c;
    }
    return word + "'";
}

// The script's exit code; its output goes to `log`.
int publish(const std::vector<std::string>& arguments, const std::filesystem::path& log,
            const std::string& environment = "") {
    std::string command = environment + ' ' + quoted(publish_script.string());
    for (const auto& argument : arguments) (command += ' ') += quoted(argument);
    command += " >" + quoted(log.string()) + " 2>&1 </dev/null";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PublishUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        key_ = new SigningKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        key_ = nullptr;
    }

    std::filesystem::path write_package(const std::string& name, const std::string& bytes) const {
        auto path = folder_.path() / name;
        testing::write_text(path, bytes);
        return path;
    }
    std::filesystem::path log() const { return folder_.path() / "publish.log"; }

    static SigningKey* key_;
    TempFolder folder_;
};

SigningKey* PublishUpdate::key_ = nullptr;

TEST_F(PublishUpdate, PublishedAppImageIsFoundVerifiedAndInstalledByTheApp) {
    UpdateServer server;
    const std::string package = std::string("\x7F" "ELF the new program");
    const std::string notes = "Исправления:\n- \"кавычки\" и \\ в заметках\n- 'апострофы' и $(не команда)";
    auto package_file = write_package("Plexora-0.2.0-x86_64.AppImage", package);

    ASSERT_EQ(publish({"--base-url", server.url("/downloads/"), package_file.string(), "0.2.0", notes}, log(),
                      "PLEXORA_MINISIGN_KEY=" + quoted(key_->secret_file().string())),
              0)
        << testing::read_text(log());
    server.put("updates/latest.json", testing::read_text(folder_.path() / "latest.json"));
    server.put("downloads/Plexora-0.2.0-x86_64.AppImage", package);

    UpdateConfig config;
    config.manifest_url = server.url("/updates/latest.json");
    config.public_key = key_->public_key();
    config.current_version = "0.1.3";
    config.platform_key = "linux-x86_64";
    config.installer_kind = "appimage";
    config.ca_file = server.ca_file();
    auto update = check_for_update(config);
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(update->has_value());
    const UpdateInfo& found = **update;
    EXPECT_EQ(found.version, "0.2.0");
    EXPECT_EQ(found.body, notes);
    EXPECT_TRUE(found.date.has_value());
    EXPECT_EQ(found.package.url, server.url("/downloads/Plexora-0.2.0-x86_64.AppImage"));

    // The real Linux install: the running AppImage is replaced by the download.
    TempFolder install;
    auto appimage = install.path() / "Plexora.AppImage";
    testing::write_text(appimage, "old program");
    InstallActions actions{[&]() -> Result<InstallEnvironment> {
                               InstallEnvironment environment;
                               environment.os = "linux";
                               environment.temp_folder = install.path();
                               environment.appimage = appimage;
                               return environment;
                           },
                           platform::start_installer, [] {}};
    auto installed = download_and_install(config, found, {}, [](const Json&) {}, actions);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(testing::read_text(appimage), package);
}

TEST_F(PublishUpdate, PlatformOptionNamesTheEntryTheAppSelects) {
    const std::string package = std::string("MZ a setup program");
    auto package_file = write_package("plexora-setup.exe", package);
    auto manifest_file = folder_.path() / "manifest" / "latest.json";
    std::filesystem::create_directories(manifest_file.parent_path());

    ASSERT_EQ(publish({"--key", key_->secret_file().string(), "--platform", "windows-x86_64-nsis", "--output",
                       manifest_file.string(), package_file.string(), "1.0.0-rc.1", ""},
                      log(), "PLEXORA_UPDATE_BASE_URL=https://127.0.0.1:8443/files"),
              0)
        << testing::read_text(log());

    auto manifest = parse_update_manifest(testing::read_text(manifest_file));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.0.0-rc.1");
    auto selected = select_package(*manifest, "windows-x86_64", "nsis");
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->url, "https://127.0.0.1:8443/files/plexora-setup.exe");
    auto verified = verify_minisign(package, selected->signature, key_->public_key());
    EXPECT_TRUE(verified) << verified.error();
    EXPECT_FALSE(verify_minisign(package + "!", selected->signature, key_->public_key()));
}

// One release for Linux and Windows: each package signed and listed under
// the key its kind gives, so that each copy of the app finds its own.
TEST_F(PublishUpdate, PackagesOfOneReleaseAreEachListedByWhatTheyAre) {
    const std::string appimage = std::string("\x7F" "ELF the new program");
    const std::string setup = std::string("MZ the new setup program");
    const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "the new installer";
    const std::vector<std::string> files = {
        write_package("Plexora-0.2.0-x86_64.AppImage", appimage).string(),
        write_package("plexora-setup-0.2.0.exe", setup).string(),
        write_package("plexora-0.2.0.msi", msi).string(),
    };
    auto arguments = files;
    arguments.insert(arguments.end(), {"0.2.0", "Для Linux и Windows"});
    ASSERT_EQ(publish(arguments, log(),
                      "PLEXORA_MINISIGN_KEY=" + quoted(key_->secret_file().string()) +
                          " PLEXORA_UPDATE_BASE_URL=https://127.0.0.1:8443/files/"),
              0)
        << testing::read_text(log());

    auto manifest = parse_update_manifest(testing::read_text(folder_.path() / "latest.json"));
    ASSERT_TRUE(manifest) << manifest.error();
    ASSERT_TRUE(manifest->platforms);
    EXPECT_EQ(manifest->platforms->size(), 3u);
    struct Case {
        const char* platform;
        const char* kind;
        const std::string& bytes;
        const char* name;
    };
    const Case cases[] = {
        {"linux-x86_64", "appimage", appimage, "Plexora-0.2.0-x86_64.AppImage"},
        {"windows-x86_64", "nsis", setup, "plexora-setup-0.2.0.exe"},
        {"windows-x86_64", "msi", msi, "plexora-0.2.0.msi"},
    };
    for (const auto& c : cases) {
        auto selected = select_package(*manifest, c.platform, c.kind);
        ASSERT_TRUE(selected) << c.kind << ": " << selected.error();
        EXPECT_EQ(selected->url, std::string("https://127.0.0.1:8443/files/") + c.name) << c.kind;
        EXPECT_TRUE(verify_minisign(c.bytes, selected->signature, key_->public_key())) << c.kind;
    }
}

TEST_F(PublishUpdate, RefusesWhatTheAppCouldNotUseAndWritesNothing) {
    const std::string appimage = write_package("Plexora.AppImage", std::string("\x7F" "ELF program")).string();
    const std::string deb = write_package("plexora_0.2.0_amd64.deb", "!<arch>\ndebian-binary").string();
    const std::string spaced = write_package("Plexora new.AppImage", std::string("\x7F" "ELF program")).string();
    const std::string key = key_->secret_file().string();
    const std::string missing_key = (folder_.path() / "no.key").string();
    const std::string setup = write_package("setup.exe", "MZ setup").string();
    // Made by Python's zipfile, as a maintainer's archiver would.
    const auto zip_of = [&](const std::string& name, const std::vector<std::string>& entries) {
        std::string command = "python3 -c 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                              "    [z.writestr(n, b\"MZ\") for n in sys.argv[2:]]' " +
                              quoted((folder_.path() / name).string());
        for (const auto& entry : entries) (command += ' ') += quoted(entry);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return (folder_.path() / name).string();
    };
    const std::string two_in_zip = zip_of("two.zip", {"a/setup.exe", "b/setup.exe"});
    const std::string climbing_zip = zip_of("climbing.zip", {"../setup.exe"});
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {"plain http", {"-k", key, "-u", "http://updates.example.test/", appimage, "0.2.0", "n"}, "https"},
        {"no base URL", {"-k", key, appimage, "0.2.0", "n"}, "base URL"},
        {"short version", {"-k", key, "-u", "https://127.0.0.1:8443/", appimage, "0.2", "n"}, "semantic version"},
        {"leading zero", {"-k", key, "-u", "https://127.0.0.1:8443/", appimage, "0.02.0", "n"}, "semantic version"},
        {"Debian package", {"-k", key, "-u", "https://127.0.0.1:8443/", deb, "0.2.0", "n"}, "package manager"},
        {"blank in name", {"-k", key, "-u", "https://127.0.0.1:8443/", spaced, "0.2.0", "n"}, "package name"},
        {"no key", {"-k", missing_key, "-u", "https://127.0.0.1:8443/", appimage, "0.2.0", "n"}, "secret key"},
        {"missing notes", {"-k", key, "-u", "https://127.0.0.1:8443/", appimage, "0.2.0"}, "usage"},
        {"two for one platform", {"-k", key, "-u", "https://127.0.0.1:8443/", appimage, appimage, "0.2.0", "n"},
         "two packages for linux-x86_64"},
        {"one platform for two", {"-k", key, "-u", "https://127.0.0.1:8443/", "-p", "linux-x86_64", appimage, setup,
                                  "0.2.0", "n"},
         "single package"},
        {"ZIP of two packages", {"-k", key, "-u", "https://127.0.0.1:8443/", two_in_zip, "0.2.0", "n"},
         "more than one package"},
        {"ZIP climbing out", {"-k", key, "-u", "https://127.0.0.1:8443/", climbing_zip, "0.2.0", "n"},
         "leaves its folder"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(publish(c.arguments, log(), "PLEXORA_UPDATE_BASE_URL="), 0) << c.name;
        EXPECT_NE(testing::read_text(log()).find(c.says), std::string::npos) << c.name << ": " << testing::read_text(log());
        EXPECT_FALSE(std::filesystem::exists(folder_.path() / "latest.json")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(appimage + ".minisig")) << c.name;
    }
}

}  // namespace
}  // namespace plexora
