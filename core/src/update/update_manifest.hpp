#pragma once
// The update manifest: the JSON document at the manifest URL that names the
// newest release and where its signed packages are.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "update/semver.hpp"

namespace plexora {

// Where a package is and the minisign signature file that must hold over it
// (the whole signature file text, base64-encoded once more).
struct PackageRef {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    // As written, minus leading "v" characters.
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    // Checked as an RFC 3339 date-time; passed on as written.
    std::optional<std::string> pub_date;
    // Present when the manifest has `platforms`; then the top-level url and
    // signature are not consulted.
    std::optional<std::map<std::string, PackageRef, std::less<>>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
    // The whole document as received.
    Json raw;
};

// Fails with "failed to deserialize update response: <reason>" or
// "invalid value for `pub_date`: <reason>".
Result<UpdateManifest> parse_update_manifest(std::string_view body);

// "<os>-<arch>", e.g. windows-x86_64.
std::string platform_key(std::string_view os, std::string_view arch);

// The package for this copy: `platforms` by "<key>-<installer kind>", then by
// the plain key; without `platforms`, the top-level url and signature.
Result<PackageRef> select_package(const UpdateManifest& manifest, std::string_view key,
                                  std::string_view installer_kind);

}  // namespace plexora
