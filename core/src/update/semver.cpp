#include "update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace plexora {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    if (!all_digits(text)) return fail("invalid " + std::string(what) + " number `" + std::string(text) + "`");
    if (text.size() > 1 && text.front() == '0') {
        return fail("leading zero in " + std::string(what) + " number `" + std::string(text) + "`");
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return fail(std::string(what) + " number `" + std::string(text) + "` is too large");
    }
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
    std::vector<std::string> identifiers;
    for (;;) {
        auto dot = text.find('.');
        auto identifier = text.substr(0, dot);
        if (identifier.empty()) return fail("empty identifier in " + std::string(what));
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
            return fail("invalid character in " + std::string(what) + " `" + std::string(identifier) + "`");
        }
        if (numeric_rule && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
            return fail("leading zero in " + std::string(what) + " identifier `" + std::string(identifier) + "`");
        }
        identifiers.emplace_back(identifier);
        if (dot == std::string_view::npos) return identifiers;
        text.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_numeric = all_digits(a);
    bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        // Equal-length digit strings without leading zeros compare as text.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::string_view strip_version_prefix(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return text;
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return fail("empty version");
    SemVer version;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), "build metadata", false);
        if (!build) return fail(build.error());
        version.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = parse_identifiers(text.substr(dash + 1), "pre-release version", true);
        if (!pre) return fail(pre.error());
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto first_dot = text.find('.');
    auto second_dot = first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return fail("version `" + std::string(text) + "` does not have the form major.minor.patch");
    }
    auto major = parse_number(text.substr(0, first_dot), "major");
    if (!major) return fail(major.error());
    auto minor = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1), "minor");
    if (!minor) return fail(minor.error());
    auto patch = parse_number(text.substr(second_dot + 1), "patch");
    if (!patch) return fail(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto order = a.major <=> b.major; order != 0) return order;
    if (auto order = a.minor <=> b.minor; order != 0) return order;
    if (auto order = a.patch <=> b.patch; order != 0) return order;
    // A release ranks above every pre-release of the same numbers.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    auto count = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace plexora
