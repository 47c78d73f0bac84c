#include <gtest/gtest.h>

#include "update/rfc3339.hpp"
#include "update/semver.hpp"
#include "update/update_manifest.hpp"

namespace plexora {
namespace {

std::strong_ordering order(std::string_view a, std::string_view b) {
    auto left = parse_semver(strip_version_prefix(a));
    auto right = parse_semver(strip_version_prefix(b));
    EXPECT_TRUE(left) << a;
    EXPECT_TRUE(right) << b;
    return compare_semver(*left, *right);
}

TEST(VersionOrder, NewerOnlyWhenGreaterInSemanticVersionOrder) {
    struct Case {
        const char* candidate;
        const char* current;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {"v0.1.4", "0.1.3", std::strong_ordering::greater},
        {"vv0.1.4", "0.1.3", std::strong_ordering::greater},
        {"0.1.3", "0.1.3", std::strong_ordering::equal},
        {"v0.1.3", "0.1.3", std::strong_ordering::equal},
        {"0.1.3-rc.1", "0.1.3", std::strong_ordering::less},
        {"0.1.3-beta", "0.1.3-alpha", std::strong_ordering::greater},
        {"0.1.3-alpha.1", "0.1.3-alpha", std::strong_ordering::greater},
        {"0.1.3-alpha.beta", "0.1.3-alpha.1", std::strong_ordering::greater},
        {"0.1.3-rc.11", "0.1.3-rc.2", std::strong_ordering::greater},
        {"0.1.3+build.7", "0.1.3", std::strong_ordering::equal},
        {"0.1.10", "0.1.9", std::strong_ordering::greater},
        {"0.2.0", "0.1.99", std::strong_ordering::greater},
        {"1.0.0", "0.99.99", std::strong_ordering::greater},
        {"0.1.2", "0.1.3", std::strong_ordering::less},
        {"0.1.4-rc.1", "0.1.3", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.candidate, c.current), c.expected) << c.candidate << " vs " << c.current;
    }
}

TEST(VersionOrder, MalformedVersionsAreRejected) {
    for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.x",
                             "1.2.3+", "1.2.3 ", "v1.2.3", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    }
}

TEST(PublicationDate, AcceptsRfc3339DateTimesOnly) {
    for (const char* text : {"2026-12-16T04:00:00Z", "2026-12-16t04:00:00z", "2026-12-16 04:00:00+03:00",
                             "2024-02-29T23:59:60.123456-05:30", "2026-01-31T00:00:00.5Z"}) {
        EXPECT_TRUE(check_rfc3339_date_time(text)) << text;
    }
    for (const char* text : {"2026-12-16", "2026-12-16T04:00:00", "2026-13-01T00:00:00Z", "2026-02-29T00:00:00Z",
                             "2026-04-31T00:00:00Z", "2026-12-16T24:00:00Z", "2026-12-16T04:60:00Z",
                             "2026-12-16T04:00:00.Z", "2026-12-16T04:00:00+0300", "16.12.2026",
                             "2026-12-16T04:00:00Z trailing", "yesterday"}) {
        EXPECT_FALSE(check_rfc3339_date_time(text)) << text;
    }
}

TEST(UpdateManifest, ReadsEveryMemberAndKeepsTheDocument) {
    const std::string body =
        R"({"version":"v0.1.4","notes":"Исправления","pub_date":"2026-12-01T10:00:00Z",)"
        R"("platforms":{"windows-x86_64":{"url":"https://u/p.exe","signature":"c2ln"}},"extra":1})";
    auto manifest = parse_update_manifest(body);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "0.1.4");
    EXPECT_EQ(manifest->notes, "Исправления");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    ASSERT_TRUE(manifest->platforms);
    EXPECT_EQ(manifest->platforms->at("windows-x86_64").url, "https://u/p.exe");
    EXPECT_EQ(to_compact_json(manifest->raw), body);

    auto bare = parse_update_manifest(R"({"version":"0.1.4","notes":null})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
    EXPECT_FALSE(bare->platforms);
}

TEST(UpdateManifest, BadDocumentsFailWithTheReason) {
    struct Case {
        const char* body;
        const char* expected_start;
    };
    const Case cases[] = {
        {"not json", "failed to deserialize update response: [json.exception.parse_error"},
        {"[]", "failed to deserialize update response: expected a JSON object"},
        {R"({"notes":"x"})", "failed to deserialize update response: missing field `version`"},
        {R"({"version":4})", "failed to deserialize update response: `version` must be a string"},
        {R"({"version":"four"})", "failed to deserialize update response: invalid `version`: "},
        {R"({"version":"0.1.4","notes":5})", "failed to deserialize update response: `notes` must be a string"},
        {R"({"version":"0.1.4","platforms":[]})", "failed to deserialize update response: `platforms` must be an object"},
        {R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"u"}}})",
         "failed to deserialize update response: missing field `signature` in platform `linux-x86_64`"},
        {R"({"version":"0.1.4","url":7})", "failed to deserialize update response: `url` must be a string"},
        {R"({"version":"0.1.4","pub_date":"2026-12-01"})", "invalid value for `pub_date`: "},
        {R"({"version":"0.1.4","pub_date":"2026-02-30T00:00:00Z"})", "invalid value for `pub_date`: day out of range"},
        {R"({"version":"0.1.4","pub_date":1})", "failed to deserialize update response: `pub_date` must be a string"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_update_manifest(c.body);
        ASSERT_FALSE(manifest) << c.body;
        EXPECT_TRUE(manifest.error().starts_with(c.expected_start)) << c.body << " -> " << manifest.error();
    }
}

TEST(UpdateManifest, PackageChosenByInstallerKindThenPlainKey) {
    struct Case {
        const char* body;
        const char* expected_url;  // null: the error below
        const char* expected_error;
    };
    const Case cases[] = {
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"plain","signature":"s"},)"
         R"("windows-x86_64-nsis":{"url":"nsis","signature":"s"}}})",
         "nsis", nullptr},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"plain","signature":"s"},)"
         R"("windows-x86_64-msi":{"url":"msi","signature":"s"}}})",
         "plain", nullptr},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"plain","signature":"s"}},"url":"top","signature":"s"})",
         "plain", nullptr},
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"l","signature":"s"}},"url":"top","signature":"s"})",
         nullptr,
         "none of the platform keys `windows-x86_64-nsis`, `windows-x86_64` was found in the `platforms` of the update "
         "response"},
        {R"({"version":"1.0.0","url":"top","signature":"s"})", "top", nullptr},
        {R"({"version":"1.0.0","signature":"s"})", nullptr, "the `url` field was not set on the updater response"},
        {R"({"version":"1.0.0","url":"top"})", nullptr, "the `signature` field was not set on the updater response"},
    };
    for (const auto& c : cases) {
        auto manifest = parse_update_manifest(c.body);
        ASSERT_TRUE(manifest) << c.body << ": " << manifest.error();
        auto package = select_package(*manifest, platform_key("windows", "x86_64"), "nsis");
        if (c.expected_url) {
            ASSERT_TRUE(package) << c.body << ": " << package.error();
            EXPECT_EQ(package->url, c.expected_url) << c.body;
        } else {
            ASSERT_FALSE(package) << c.body;
            EXPECT_EQ(package.error(), c.expected_error) << c.body;
        }
    }
}

}  // namespace
}  // namespace plexora
