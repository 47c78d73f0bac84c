#pragma once
// Semantic versions as release manifests write them, and their order.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace plexora {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers after "-"; empty for a release.
    std::vector<std::string> pre_release;
    // After "+"; kept for display only, it never takes part in the order.
    std::string build;
};

// Strict MAJOR.MINOR.PATCH[-pre][+build]: no leading zeros in numbers, no
// empty identifiers. Leading "v" characters are not part of the grammar;
// callers strip them (see strip_version_prefix). The error is the reason.
Result<SemVer> parse_semver(std::string_view text);

// Major, minor, patch, then pre-release: a release ranks above its
// pre-releases; numeric identifiers compare as numbers and below
// alphanumeric ones; a longer list of equal leading identifiers ranks higher.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// Manifests may write "v0.1.4" (or "vv0.1.4"); all leading v's go.
std::string_view strip_version_prefix(std::string_view text);

}  // namespace plexora
