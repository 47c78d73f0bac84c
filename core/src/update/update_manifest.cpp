#include "update/update_manifest.hpp"

#include "update/rfc3339.hpp"

namespace plexora {

namespace {

constexpr std::string_view deserialize_prefix = "failed to deserialize update response: ";

std::unexpected<std::string> bad_manifest(std::string reason) {
    return fail(std::string(deserialize_prefix) + std::move(reason));
}

// An optional text member: absent and null read as absent; anything but a
// text is an error.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    auto member = object.find(key);
    if (member == object.end() || member->is_null()) return std::optional<std::string>();
    // '`' as a char: GCC 12 at -O3 warns falsely (-Wrestrict, GCC PR 105651)
    // when a one-character string literal is put before a std::string.
    if (!member->is_string()) return bad_manifest('`' + std::string(key) + "` must be a string");
    return std::optional<std::string>(member->get<std::string>());
}

Result<PackageRef> read_platform_entry(const std::string& key, const Json& entry) {
    if (!entry.is_object()) return bad_manifest("platform `" + key + "` must be an object");
    PackageRef package;
    for (auto [name, target] : {std::pair{"url", &package.url}, std::pair{"signature", &package.signature}}) {
        auto member = entry.find(name);
        if (member == entry.end()) return bad_manifest("missing field `" + std::string(name) + "` in platform `" + key + "`");
        if (!member->is_string()) {
            // A char for the same GCC 12 false -Wrestrict (PR 105651) as above.
            return bad_manifest('`' + std::string(name) + "` of platform `" + key + "` must be a string");
        }
        *target = member->get<std::string>();
    }
    return package;
}

}  // namespace

std::string platform_key(std::string_view os, std::string_view arch) {
    return std::string(os) + "-" + std::string(arch);
}

Result<UpdateManifest> parse_update_manifest(std::string_view body) {
    UpdateManifest manifest;
    try {
        manifest.raw = Json::parse(body);
    } catch (const Json::parse_error& error) {
        return bad_manifest(error.what());
    }
    const Json& document = manifest.raw;
    if (!document.is_object()) return bad_manifest("expected a JSON object");

    auto version = document.find("version");
    if (version == document.end()) return bad_manifest("missing field `version`");
    if (!version->is_string()) return bad_manifest("`version` must be a string");
    manifest.version = std::string(strip_version_prefix(version->get_ref<const std::string&>()));
    auto semver = parse_semver(manifest.version);
    if (!semver) return bad_manifest("invalid `version`: " + semver.error());
    manifest.semver = std::move(*semver);

    auto notes = optional_text(document, "notes");
    if (!notes) return fail(notes.error());
    manifest.notes = std::move(*notes);

    auto pub_date = optional_text(document, "pub_date");
    if (!pub_date) return fail(pub_date.error());
    if (*pub_date) {
        if (auto valid = check_rfc3339_date_time(**pub_date); !valid) {
            return fail("invalid value for `pub_date`: " + valid.error());
        }
    }
    manifest.pub_date = std::move(*pub_date);

    auto platforms = document.find("platforms");
    if (platforms != document.end() && !platforms->is_null()) {
        if (!platforms->is_object()) return bad_manifest("`platforms` must be an object");
        manifest.platforms.emplace();
        for (const auto& [key, entry] : platforms->items()) {
            auto package = read_platform_entry(key, entry);
            if (!package) return fail(package.error());
            manifest.platforms->insert_or_assign(key, std::move(*package));
        }
    } else {
        auto url = optional_text(document, "url");
        if (!url) return fail(url.error());
        auto signature = optional_text(document, "signature");
        if (!signature) return fail(signature.error());
        manifest.url = std::move(*url);
        manifest.signature = std::move(*signature);
    }
    return manifest;
}

Result<PackageRef> select_package(const UpdateManifest& manifest, std::string_view key,
                                  std::string_view installer_kind) {
    if (manifest.platforms) {
        const std::string with_kind = std::string(key) + "-" + std::string(installer_kind);
        for (const std::string_view candidate : {std::string_view(with_kind), key}) {
            if (auto entry = manifest.platforms->find(candidate); entry != manifest.platforms->end()) {
                return entry->second;
            }
        }
        return fail("none of the platform keys `" + with_kind + "`, `" + std::string(key) +
                    "` was found in the `platforms` of the update response");
    }
    if (!manifest.url) return fail("the `url` field was not set on the updater response");
    if (!manifest.signature) return fail("the `signature` field was not set on the updater response");
    return PackageRef{*manifest.url, *manifest.signature};
}

}  // namespace plexora
