#include "update/update_channel.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "base/config.hpp"
#include "platform/https_client.hpp"
#include "platform/installer.hpp"
#include "platform/platform.hpp"
#include "update/minisign.hpp"
#include "update/update_package.hpp"

namespace plexora {

namespace {

constexpr std::string_view build_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "x86";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
#error "no update platform key for this architecture"
#endif
}

// Names the updater and its version, nothing else about the user's system.
std::string user_agent() { return "plexora-updater/" + std::string(config::version); }

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Result<std::string> random_hex(std::size_t bytes) {
    std::array<std::byte, 16> buffer{};
    auto random = std::span(buffer).first(bytes);
    if (auto filled = platform::fill_random(random); !filled) return fail(filled.error());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (auto byte : random) {
        hex += digits[std::to_integer<unsigned>(byte) >> 4];
        hex += digits[std::to_integer<unsigned>(byte) & 15];
    }
    return hex;
}

// The scheme is case-insensitive; libcurl would take an address without one
// for plain http.
bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

Json download_event(const char* name, Json data) {
    Json event = Json::object();
    event["event"] = name;
    if (!data.is_null()) event["data"] = std::move(data);
    return event;
}

}  // namespace

UpdateConfig UpdateConfig::built_in() {
    UpdateConfig config;
    config.manifest_url = std::string(config::update.manifest_url);
    config.public_key = std::string(config::update.public_key);
    config.current_version = std::string(config::version);
    config.platform_key = plexora::platform_key(platform::os_name(), build_arch_name());
    config.installer_kind = std::string(platform::installer_kind());
    config.ca_file = std::string(config::update.test_ca_file);
    return config;
}

Json to_page_json(const UpdateInfo& update) {
    Json page = Json::object();
    page["available"] = true;
    page["currentVersion"] = update.current_version;
    page["version"] = update.version;
    page["date"] = optional_json(update.date);
    page["body"] = optional_json(update.body);
    page["rawJson"] = update.raw_json;
    return page;
}

Result<std::optional<UpdateInfo>> check_for_update(const UpdateConfig& config) {
    HttpsClient client(user_agent(), config.ca_file, config.timeouts);
    auto response = client.get(config.manifest_url, "application/json", config.manifest_size_limit);
    if (!response) return fail(response.error());
    if (response->status == 204) return std::optional<UpdateInfo>();
    if (response->status < 200 || response->status >= 300) {
        return fail("update endpoint did not respond with a successful status code: " +
                    std::to_string(response->status));
    }
    auto manifest = parse_update_manifest(response->body);
    if (!manifest) return fail(manifest.error());

    auto current = parse_semver(strip_version_prefix(config.current_version));
    if (!current) return fail("invalid current version: " + current.error());
    // Downgrades and re-installs are never offered.
    if (compare_semver(manifest->semver, *current) <= 0) return std::optional<UpdateInfo>();

    auto package = select_package(*manifest, config.platform_key, config.installer_kind);
    if (!package) return fail(package.error());
    // Offered only when it can be fetched: the client takes nothing but https.
    if (!is_https_url(package->url)) return fail("the `url` field on the updater response is not an https address");
    return UpdateInfo{config.current_version, manifest->version,     manifest->pub_date,
                      manifest->notes,        std::move(manifest->raw), std::move(*package)};
}

Status download_and_install(const UpdateConfig& config, const UpdateInfo& update,
                            std::span<const std::string> start_arguments, const DownloadEventSink& on_event,
                            const InstallActions& actions) {
    HttpsClient client(user_agent(), config.ca_file, config.timeouts);
    BodyObserver observer{
        [&](std::optional<std::uint64_t> length) {
            Json data = Json::object();
            data["contentLength"] = length ? Json(*length) : Json(nullptr);
            on_event(download_event("Started", std::move(data)));
        },
        [&](std::string_view chunk) {
            Json data = Json::object();
            data["chunkLength"] = chunk.size();
            on_event(download_event("Progress", std::move(data)));
        },
    };
    auto response = client.get(update.package.url, "application/octet-stream", config.package_size_limit, observer);
    if (!response) return fail(response.error());
    if (response->status < 200 || response->status >= 300) {
        return fail("Download request failed with status: " + std::to_string(response->status));
    }
    on_event(download_event("Finished", nullptr));

    // Nothing leaves memory before the signature holds.
    if (auto verified = verify_minisign(response->body, update.package.signature, config.public_key); !verified) {
        return verified;
    }
    auto package = recognise_package(std::move(response->body), config.package_size_limit);
    if (!package) return fail(package.error());

    auto environment = actions.environment();
    if (!environment) return fail(environment.error());
    auto unique = random_hex(8);
    if (!unique) return fail(unique.error());
    auto plan = plan_install(package->kind, *environment, config.install_mode, start_arguments, *unique);
    if (!plan) return fail(plan.error());
    // Flushed to the disk before anything is started: on Linux the file is then
    // renamed over the installed AppImage, and a crash must not leave an empty one.
    if (auto written = platform::replace_file_atomically(plan->package, package->bytes); !written) {
        std::error_code ignored;
        std::filesystem::remove(plan->package, ignored);
        return written;
    }
    if (auto started = actions.start_installer(*plan); !started) {
        std::error_code ignored;
        std::filesystem::remove(plan->package, ignored);
        return started;
    }
    if (plan->application_must_end) actions.end_application();
    return {};
}

InstallActions InstallActions::system() {
    InstallActions actions{platform::install_environment, platform::start_installer, [] { std::_Exit(0); }};
    if (!config::update.test_install_record.empty()) {
        actions.start_installer = record_installer_start(std::string(config::update.test_install_record));
    }
    return actions;
}

InstallerStart record_installer_start(std::filesystem::path record_file) {
    return [record_file = std::move(record_file)](const InstallPlan& plan) -> Status {
        Json record = Json::object();
        record["kind"] = package_kind_name(plan.kind);
        record["program"] = platform::utf8_from_path(plan.program);
        record["package"] = platform::utf8_from_path(plan.package);
        record["arguments"] = plan.arguments;
        return platform::write_file(record_file, to_compact_json(record));
    };
}

}  // namespace plexora
