#pragma once
// update/: the signed self-update: manifest, versions, signatures, HTTPS, packages, installs.
// The update channel: asks the update server whether a newer version exists,
// and downloads, verifies and installs it.
//
// The page bridge uses it through UpdateService (update_service.hpp), which
// runs each call on a thread of its own and keeps the update found by the
// last check for the page's downloadAndInstall:
//
//   UpdateService service(UpdateConfig::built_in(), argv[1..]);
//   __SHELL__.checkForUpdate()            -> service.check(reply)
//   update.downloadAndInstall(onEvent)    -> service.download_and_install(on_event, reply)
//   __SHELL__.relaunch()                  -> platform::launch_new_instance(argv[1..]),
//                                            then end the process with code 0
//
// Download events reach on_event in order, from one thread, before the reply:
//   {"event":"Started","data":{"contentLength":n|null}}
//   {"event":"Progress","data":{"chunkLength":n}}   (one per piece)
//   {"event":"Finished"}
// On Windows a started installer ends the process (code 0) without a reply.
// Where the install returns (a replaced AppImage) the reply is null and the
// page calls relaunch, which must start the AppImage file ($APPIMAGE), not
// the image mounted from the old one. Failures reject with the updater's
// text; nothing has been written or started then.
//
// A test build configured with PLEXORA_UPDATE_TEST_INSTALL_RECORD records the
// install plan (record_installer_start) instead of starting anything, and
// with PLEXORA_UPDATE_TEST_CA_FILE trusts its own server's CA.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/https_client.hpp"
#include "update/install_plan.hpp"
#include "update/update_manifest.hpp"

namespace plexora {

struct UpdateConfig {
    std::string manifest_url;
    // minisign public key text, base64-encoded once more.
    std::string public_key;
    std::string current_version;
    std::string platform_key;    // e.g. windows-x86_64
    std::string installer_kind;  // e.g. nsis; tried as "<platform_key>-<kind>" first
    InstallMode install_mode = InstallMode::Passive;
    // Empty: the system's trust store. Set only by test builds and tests.
    std::filesystem::path ca_file;
    // Bounds on what a server can make the app hold or wait for. A manifest
    // is a few KiB; an installer or AppImage a few tens of MiB. Tests lower them.
    std::uint64_t manifest_size_limit = std::uint64_t{1} << 20;
    std::uint64_t package_size_limit = std::uint64_t{512} << 20;
    TransferTimeouts timeouts;

    // Everything from the built-in configuration and this build's platform.
    static UpdateConfig built_in();
};

struct UpdateInfo {
    std::string current_version;
    std::string version;  // without leading "v"s
    std::optional<std::string> date;
    std::optional<std::string> body;
    Json raw_json;
    PackageRef package;
};

// {available, currentVersion, version, date, body, rawJson}: what the page
// receives besides the downloadAndInstall operation.
Json to_page_json(const UpdateInfo& update);

// nullopt when the server answers 204 or offers no newer version. A newer
// version whose package is not at an https address is refused.
Result<std::optional<UpdateInfo>> check_for_update(const UpdateConfig& config);

using DownloadEventSink = std::function<void(const Json& event)>;
using InstallerStart = std::function<Status(const InstallPlan& plan)>;

struct InstallActions {
    // What the system offers an installation (platform::install_environment).
    std::function<Result<InstallEnvironment>()> environment;
    InstallerStart start_installer;
    // Called right after an installer has been started; must not return.
    std::function<void()> end_application;

    // The platform's installer start and an immediate exit with code 0 (or,
    // in a test build configured with a record file, the recorder).
    static InstallActions system();
};

Status download_and_install(const UpdateConfig& config, const UpdateInfo& update,
                            std::span<const std::string> start_arguments, const DownloadEventSink& on_event,
                            const InstallActions& actions = InstallActions::system());

// Writes the plan as JSON ({kind, program, package, arguments}) to
// `record_file` instead of starting anything; the package stays written.
InstallerStart record_installer_start(std::filesystem::path record_file);

}  // namespace plexora
