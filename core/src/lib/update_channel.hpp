#pragma once
// The update channel: asks the update server whether a newer version exists,
// and downloads, verifies and installs it.
//
// Wiring into the page bridge (both calls block on the network: run them on
// a worker, never on the UI thread):
//
//   __SHELL__.checkForUpdate()
//     auto update = check_for_update(UpdateConfig::built_in());
//     error        -> reject with update.error() (a JSON string)
//     nullopt      -> resolve with null
//     UpdateInfo   -> keep it for this page under some handle, resolve with
//                     to_page_json(info) and give the page object a
//                     `downloadAndInstall(onEvent)` method bound to it.
//
//   update.downloadAndInstall(onEvent)
//     download_and_install(config, info, start_arguments, on_event)
//     on_event is called on the worker, in order, with
//       {"event":"Started","data":{"contentLength":n|null}}
//       {"event":"Progress","data":{"chunkLength":n}}   (per piece)
//       {"event":"Finished"}
//     hand each to the page's callback keeping that order. On Windows the
//     call does not return: the installer has been started and the process
//     ended with code 0. Where it returns without error (a replaced
//     AppImage), resolve with null; the page then calls __SHELL__.relaunch.
//     An error rejects with its text; nothing has been written or started.
//
//   __SHELL__.relaunch()
//     platform::launch_new_instance(start_arguments), then end the process
//     with code 0 (reject with the text if the launch fails).
//
// start_arguments are the arguments the application was started with
// (argv[1..], UTF-8). A test build may pass InstallActions that record the
// plan (record_installer_start) instead of starting anything.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/install_plan.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"
#include "lib/update_manifest.hpp"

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

// nullopt when the server answers 204 or offers no newer version.
Result<std::optional<UpdateInfo>> check_for_update(const UpdateConfig& config);

using DownloadEventSink = std::function<void(const Json& event)>;
using InstallerStart = std::function<Status(const InstallPlan& plan)>;

struct InstallActions {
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
