/*
 * Runs the update check and the package download against a local HTTPS test server, and compares
 * returned errors, page events, recorded requests and files on disk with exact expectations. The
 * fixture starts the server and makes two signing keys once for the whole suite, so its tests
 * publish under paths of their own and read the newest recorded request right after making it. A
 * check turns a manifest into an update; a download takes such an update, reports to an event
 * sink, verifies the signature and hands an install plan to replaceable actions. Those actions let
 * a test count starts and application ends without touching a real installation.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <future>
#include <map>
#include <thread>

#include "update/update_channel.hpp"
#include "update/update_service.hpp"
#include "platform/platform.hpp"
#include "update_fixtures.hpp"

namespace plexora {
namespace {

using testing::SigningKey;
using testing::TempFolder;
using testing::UpdateServer;

// Sets (or, with nullopt, clears) an environment variable while it lives.
class ScopedEnv {
public:
    // The name is kept as a bare pointer, so it must outlive the object; the callers here pass
    // string literals. Objects that set the same variable must end in reverse order of creation,
    // as local scopes do, or an older value is put back too early.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string before the variable is changed, because the
        // pointer from getenv may no longer be valid after that. An unset variable leaves
        // previous_ empty, and the destructor then clears the variable again instead of setting it
        // to empty text.
        if (const char* old = std::getenv(name)) previous_ = old;
        testing::set_environment(name, value);
    }
    ~ScopedEnv() { testing::set_environment(name_, previous_); }

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Sorted because directory_iterator gives entries in no particular order, and callers compare the
// whole vector. It is called only from code built for systems other than Windows, hence
// maybe_unused.
[[maybe_unused]] std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(testing::utf8_text(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Server and keys are static, so they outlive the single tests: whatever one test puts on the
// server is still served to the next, and the request list keeps growing. A new test should
// therefore choose a path prefix no other test uses.
class UpdateChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // sodium_init returns 0 the first time, 1 when the library is already initialised and -1
        // on failure, so anything from 0 up is good. On failure the assertion leaves the function
        // and the three pointers stay null, which delete accepts in the teardown.
        ASSERT_GE(sodium_init(), 0);
        server_ = new UpdateServer();
        key_ = new SigningKey();
        other_key_ = new SigningKey();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete key_;
        delete other_key_;
    }

    // The running version is 0.1.3, so a manifest offering 0.1.4 is an update and one offering
    // 0.1.3 is not. Platform key and installer kind together select the manifest entry:
    // `linux-x86_64-appimage` is preferred, then `linux-x86_64`. They are the same on every system
    // the tests are built for, so manifests need no variants.
    static UpdateConfig config(const std::string& manifest_path = "/updates/latest.json") {
        UpdateConfig config;
        config.manifest_url = server_->url(manifest_path);
        config.public_key = key_->public_key();
        config.current_version = "0.1.3";
        config.platform_key = "linux-x86_64";
        config.installer_kind = "appimage";
        config.ca_file = server_->ca_file();
        return config;
    }

    // Time limits that a test reaches in a second or two.
    static UpdateConfig impatient(UpdateConfig base) {
        // As the messages in StalledServersAreGivenUp show, this allows 1 s to connect and then
        // demands at least 1024 bytes per second, measured over 1 s. Tests about size limits use
        // it too, so that a download that wrongly waits for a silent server ends soon and with a
        // different text.
        base.timeouts = TransferTimeouts{std::chrono::seconds(1), 1024, std::chrono::seconds(1)};
        return base;
    }

    // Builds the result of a check by hand, so download tests can pair any address with any
    // signature without serving a manifest. Addresses the check would refuse, such as plain http,
    // reach the download this way and test its own refusal.
    static UpdateInfo update_for(const std::string& url, const std::string& signature) {
        return UpdateInfo{"0.1.3", "0.1.4", std::nullopt, std::nullopt, Json::object(), PackageRef{url, signature}};
    }

    static UpdateServer* server_;
    static SigningKey* key_;
    static SigningKey* other_key_;
};
UpdateServer* UpdateChannel::server_ = nullptr;
SigningKey* UpdateChannel::key_ = nullptr;
SigningKey* UpdateChannel::other_key_ = nullptr;

TEST_F(UpdateChannel, NewerVersionReachesThePageWithExactlyItsMembers) {
    // Both platform entries are present on purpose, with different addresses and signatures, so
    // the test can tell which one was taken. The leading "v" of the version must be gone in the
    // page's version but still be there in rawJson.
    const std::string manifest =
        R"({"version":"v0.1.4","notes":"Быстрее открываются карты","pub_date":"2026-12-01T10:00:00+03:00",)"
        R"("platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"cGxhaW4="},)"
        R"("linux-x86_64-appimage":{"url":"https://x/appimage","signature":"YXBw"}}})";
    server_->put("offer/updates/latest.json", manifest);
    auto update = check_for_update(config("/offer/updates/latest.json"));
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(*update);
    // Comparing the serialised text and not single members also pins the order of the members and
    // rules out additional ones. The manifest is written without spaces so that it can be pasted
    // in unchanged as rawJson.
    EXPECT_EQ(to_compact_json(to_page_json(**update)),
              R"({"available":true,"currentVersion":"0.1.3","version":"0.1.4","date":"2026-12-01T10:00:00+03:00",)"
              R"("body":"Быстрее открываются карты","rawJson":)" + manifest + "}");
    EXPECT_EQ((*update)->package.url, "https://x/appimage");
    EXPECT_EQ((*update)->package.signature, "YXBw");

    // Accept and the updater's User-Agent; nothing else of ours (WinHTTP adds
    // its connection header, in an order of its own).
    auto request = server_->requests().back();
    EXPECT_EQ(request["path"], "/offer/updates/latest.json");
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request["headers"].items()) {
        if (name != "connection") headers[name] = value.get<std::string>();
    }
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"accept", "application/json"},
                                                           {"host", server_->url("").substr(8)},
                                                           {"user-agent", "plexora-updater/0.1.3"}}));
}

TEST_F(UpdateChannel, CheckOutcomes) {
    // A row with a path asks for a special server answer; a row with a null path gets a generated
    // one, where its manifest is served. The form of expected selects the check made in the loop,
    // so an expected error text must not begin with a brace.
    struct Case {
        const char* name;
        const char* manifest;  // null: nothing served at the path
        const char* path;
        const char* expected;  // null: no update; "{...}": the page object; else the start of the error
    };
    // The rows also pin the order of the steps. "same version" carries the address "u", which is
    // not https, and "downgrade" has no platform at all, yet both mean no update and no error: the
    // version is compared before the package entry is looked at. 0.1.3-rc.2 sorts before 0.1.3, so
    // a pre-release of the running version is not offered either.
    const Case cases[] = {
        {"no content", nullptr, "/status/204/updates/latest.json", nullptr},
        {"not found", nullptr, "/missing/updates/latest.json",
         "update endpoint did not respond with a successful status code: 404"},
        {"server error", nullptr, "/status/500/updates/latest.json",
         "update endpoint did not respond with a successful status code: 500"},
        {"html body", "<html>Сервер на обслуживании</html>", nullptr, "failed to deserialize update response: "},
        {"bad date", R"({"version":"0.1.4","pub_date":"1 декабря","url":"u","signature":"s"})", nullptr,
         "invalid value for `pub_date`: "},
        {"same version", R"({"version":"v0.1.3","url":"u","signature":"s"})", nullptr, nullptr},
        {"its pre-release", R"({"version":"0.1.3-rc.2","url":"u","signature":"s"})", nullptr, nullptr},
        {"downgrade", R"({"version":"0.1.2","platforms":{}})", nullptr, nullptr},
        {"no notes or date", R"({"version":"0.2.0","url":"https://u","signature":"s"})", nullptr,
         R"({"available":true,"currentVersion":"0.1.3","version":"0.2.0","date":null,"body":null,)"
         R"("rawJson":{"version":"0.2.0","url":"https://u","signature":"s"}})"},
        {"other platforms only", R"({"version":"0.1.4","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         nullptr, "none of the platform keys `linux-x86_64-appimage`, `linux-x86_64` was found"},
        {"no url", R"({"version":"0.1.4","signature":"s"})", nullptr,
         "the `url` field was not set on the updater response"},
        {"plain http package",
         R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"http://x/p","signature":"s"}}})", nullptr,
         "the `url` field on the updater response is not an https address"},
        {"package without a scheme", R"({"version":"0.1.4","url":"x/p","signature":"s"})", nullptr,
         "the `url` field on the updater response is not an https address"},
    };
    int index = 0;
    for (const auto& c : cases) {
        // The conditional binds more loosely than +, so the suffix is added only to generated
        // paths. The counter moves only for those: the first row without a path gets
        // /case0/updates/latest.json, the next one /case1/updates/latest.json.
        std::string path = c.path ? c.path : "/case" + std::to_string(index++) + "/updates/latest.json";
        if (c.manifest) server_->put(path.substr(1), c.manifest);
        auto update = check_for_update(config(path));
        // The null test has to come first, since the next branch reads the first character of
        // expected. Here a successful check with an empty optional inside is wanted, which is
        // different from a failed check.
        if (!c.expected) {
            ASSERT_TRUE(update) << c.name << ": " << update.error();
            EXPECT_FALSE(*update) << c.name;
        } else if (c.expected[0] == '{') {
            ASSERT_TRUE(update && *update) << c.name;
            EXPECT_EQ(to_compact_json(to_page_json(**update)), c.expected) << c.name;
        } else {
            ASSERT_FALSE(update) << c.name;
            EXPECT_TRUE(update.error().starts_with(c.expected)) << c.name << ": " << update.error();
        }
    }
}

TEST_F(UpdateChannel, ServerCertificateIsAlwaysVerified) {
    // The manifest is really there, but its address "u" is not https. A check that got past the
    // certificate would therefore still fail, only with another text, so it is the comparison of
    // the error texts below that proves the connection itself was refused.
    server_->put("updates/latest.json", R"({"version":"0.1.4","url":"u","signature":"s"})");
    auto untrusted_issuer = config();
    untrusted_issuer.ca_file.clear();
    // The certificate names 127.0.0.1 only.
    auto other_name = config();
    other_name.manifest_url = "https://localhost:" + server_->url("").substr(18) + "/updates/latest.json";
    for (const auto& refused : {untrusted_issuer, other_name}) {
        auto update = check_for_update(refused);
        ASSERT_FALSE(update) << refused.manifest_url;
        EXPECT_TRUE(update.error().starts_with("request to " + refused.manifest_url + " failed: ")) << update.error();
        EXPECT_TRUE(testing::tells_refused_certificate(update.error())) << update.error();
    }
}

TEST_F(UpdateChannel, ManifestOverOneMiBIsRefusedWithoutReadingIt) {
    std::string manifest = R"({"version":"0.1.4","url":"https://x/p","signature":"s"})";
    // 1 << 20 is 1048576 bytes, exactly the limit and still accepted; the second manifest has
    // 1048577 and must be refused. The pair catches a comparison that is off by one in either
    // direction.
    manifest.resize(std::size_t{1} << 20, ' ');  // trailing white space keeps it JSON
    server_->put("big/exact/updates/latest.json", manifest);
    server_->put("big/over/updates/latest.json", manifest + " ");
    struct Case {
        const char* path;
        bool refused;
    };
    // Each size is served with and without Content-Length, because a limit checked only against
    // the announced length would miss a body that announces none. Such a body has to be counted
    // while it arrives, and /endless would never finish otherwise.
    const Case cases[] = {
        {"/big/exact/updates/latest.json", false},
        {"/nolength/big/exact/updates/latest.json", false},
        {"/big/over/updates/latest.json", true},
        {"/nolength/big/over/updates/latest.json", true},
        // Announced too long, then silence: waiting for the body would end
        // with the speed limit's text instead.
        {"/silent/1048577/updates/latest.json", true},
        {"/endless/updates/latest.json", true},
    };
    for (const auto& c : cases) {
        auto checked = impatient(config(c.path));
        auto update = check_for_update(checked);
        if (!c.refused) {
            ASSERT_TRUE(update) << c.path << ": " << update.error();
            EXPECT_TRUE(*update) << c.path;
        } else {
            ASSERT_FALSE(update) << c.path;
            EXPECT_EQ(update.error(),
                      "request to " + checked.manifest_url + " failed: the response is larger than the limit of 1 MiB")
                << c.path;
        }
    }
}

// A program file as this system's update channel takes one: an ELF file
// (an AppImage) on Linux, an MZ file (a setup program) on Windows.
std::string program_bytes(std::string_view text) {
#ifdef _WIN32
    return "MZ" + std::string(text);
#else
    // The literal is split because a hex escape takes every hex digit that follows: in one piece,
    // the E of ELF would become part of the escape. The same split appears in the tests below.
    return "\x7F" "ELF" + std::string(text);
#endif
}

// The copy of Plexora an update installs over, and what was done to it. On
// Linux a running AppImage, replaced in place and started again by the page;
// on Windows the setup program's start (taken by the test instead of the
// system's), after which the app ends.
class InstalledCopy {
public:
#ifdef _WIN32
    InstalledCopy() = default;

    // The three actions describe the environment, start the installer and end the app. They
    // capture this, so the object must stay in place and outlive every download that uses them.
    // The object's own folder plays the temporary folder, so a package written too early would
    // show up in untouched().
    InstallActions actions() {
        return {[this]() -> Result<InstallEnvironment> {
                    return InstallEnvironment{"windows", folder_.path(), "C:\\Windows", std::nullopt};
                },
                [this](const InstallPlan& plan) -> Status {
                    ++starts;
                    // The package is read while the start is being handled, so installed() can
                    // still tell its content if the file is removed afterwards.
                    installed_ = testing::read_text(plan.package);
                    return {};
                },
                [this] { ++ends; }};
    }
    // What the started setup program was given.
    std::string installed() const { return installed_; }
    // Nothing was started and nothing written.
    bool untouched() const { return starts == 0 && std::filesystem::is_empty(folder_.path()); }
    static constexpr int ends_after_install = 1;
#else
    // Puts an old program in place and points APPIMAGE at it, so that
    // platform::install_environment finds this copy and not one the tests may themselves be
    // running from. The variable belongs to the whole process, so copies must not overlap except
    // by strict nesting.
    InstalledCopy() : env_("APPIMAGE", appimage().string()) { testing::write_text(appimage(), "old program"); }

    std::filesystem::path appimage() const { return folder_.path() / "Plexora.AppImage"; }

    // The system's own functions do the work here and the wrapper only counts, so a successful
    // download really replaces the file in the folder.
    InstallActions actions() {
        return {platform::install_environment,
                [this](const InstallPlan& plan) {
                    ++starts;
                    return platform::start_installer(plan);
                },
                [this] { ++ends; }};
    }
    // The AppImage file as it is now.
    std::string installed() const { return testing::read_text(appimage()); }
    // The old program stands, nothing beside it, nothing started.
    bool untouched() const {
        // The listing catches what the content alone would not: a temporary file left beside a
        // program that is itself unchanged.
        return starts == 0 && installed() == "old program" &&
               folder_listing(folder_.path()) == std::vector<std::string>{"Plexora.AppImage"};
    }
    static constexpr int ends_after_install = 0;
#endif
    const std::filesystem::path& folder() const { return folder_.path(); }

    std::vector<Json> events;
    DownloadEventSink sink() {
        // Appends to events through this, so the sink must not be used after the object is gone.
        // Events add up over downloads, which is why the tests make a new copy for each case.
        return [this](const Json& event) { events.push_back(event); };
    }

    int starts = 0;
    int ends = 0;

private:
    // Must stay declared before env_: members are built in this order, and the constructor uses
    // the folder's path to initialise env_. Destruction runs the other way round, so the variable
    // is restored before the folder goes.
    TempFolder folder_;
#ifdef _WIN32
    std::string installed_;
#else
    ScopedEnv env_;
#endif
};

// An error page tells its status, however large it is or says it is: the
// user reads "404", never a size limit, and nothing is downloaded.
TEST_F(UpdateChannel, ErrorStatusesAreToldBeforeAnySizeLimit) {
    struct Case {
        const char* prefix;
        int status;
    };
    // 2097152 bytes is 2 MiB, above both the manifest limit of 1 MiB and the 64 KiB set for
    // packages below, so a size check made before the status check would show in the error text.
    // The last row puts two redirects in front of the error page.
    const Case cases[] = {
        {"/error/404/2097152", 404},  // announced over both limits
        {"/error/500/endless", 500},  // without end and without Content-Length
        {"/error/503/300", 503},      // a small page
        {"/redirect/2/error/404/2097152", 404},
    };
    auto limited = impatient(config());
    limited.package_size_limit = 64 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto update = check_for_update(impatient(config(std::string(c.prefix) + "/updates/latest.json")));
        ASSERT_FALSE(update);
        EXPECT_EQ(update.error(),
                  "update endpoint did not respond with a successful status code: " + std::to_string(c.status));

        InstalledCopy install;
        const auto url = server_->url(std::string(c.prefix) + "/new.AppImage");
        // The signature "s" is never looked at, because the status ends the download first. The
        // empty event list shows that Started is sent only once the status is known to be good.
        auto installed = download_and_install(limited, update_for(url, "s"), {}, install.sink(), install.actions());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "Download request failed with status: " + std::to_string(c.status));
        EXPECT_TRUE(install.events.empty());
        EXPECT_TRUE(install.untouched());
    }
}

TEST_F(UpdateChannel, DownloadReportsEventsInOrderThenInstalls) {
    std::string package = program_bytes("");
    // Makes slightly more than 200000 bytes of changing text, enough to arrive in several pieces,
    // so a lost, repeated or swapped piece would alter the installed file. The product stays far
    // below the limit of int, as some twenty thousand rounds are enough.
    for (int i = 0; package.size() < 200000; ++i) package += std::to_string(i * 7919) + ",";
    server_->put("pkg/plexora.AppImage", package);
    const std::string signature = key_->sign(package);

    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        InstalledCopy install;
        auto url = server_->url(with_length ? "/pkg/plexora.AppImage" : "/nolength/pkg/plexora.AppImage");
        auto result = download_and_install(config(), update_for(url, signature), {}, install.sink(), install.actions());
        ASSERT_TRUE(result) << result.error();

        ASSERT_GE(install.events.size(), 4u);  // Started, several Progress, Finished
        EXPECT_EQ(to_compact_json(install.events.front()),
                  with_length ? R"({"event":"Started","data":{"contentLength":)" + std::to_string(package.size()) + "}}"
                              : std::string(R"({"event":"Started","data":{"contentLength":null}})"));
        EXPECT_EQ(to_compact_json(install.events.back()), R"({"event":"Finished"})");
        std::size_t received = 0;
        // Goes over everything between the first and the last event. chunkLength is the size of
        // one piece and not a running total, so the sum must equal the package size, with or
        // without an announced length. Writing i + 1 < size avoids subtracting from an unsigned
        // number.
        for (std::size_t i = 1; i + 1 < install.events.size(); ++i) {
            const auto& event = install.events[i];
            ASSERT_EQ(event["event"], "Progress") << i;
            ASSERT_EQ(event.size(), 2u);
            received += event["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(received, package.size());

        auto request = server_->requests().back();
        EXPECT_EQ(request["headers"]["accept"], "application/octet-stream");
        EXPECT_EQ(request["headers"]["user-agent"], "plexora-updater/0.1.3");

        EXPECT_EQ(install.installed(), package);
        EXPECT_EQ(install.starts, 1);
        EXPECT_EQ(install.ends, InstalledCopy::ends_after_install);
#ifndef _WIN32
        // Replaced in place, executable, nothing left beside it; the page relaunches.
        struct stat info {};
        // The mask keeps only the permission bits. The expected 0755 includes the right to
        // execute, without which the page could not start the replaced file.
        ASSERT_EQ(::stat(install.appimage().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);
        EXPECT_EQ(folder_listing(install.folder()), std::vector<std::string>{"Plexora.AppImage"});
#endif
    }
}

TEST_F(UpdateChannel, RefusedPackagesLeaveEverythingUntouched) {
    const std::string package = program_bytes(" new program");
    server_->put("refuse/good.AppImage", package);
    server_->put("refuse/tampered.AppImage", program_bytes(" new pr0gram"));
    server_->put("refuse/page.html", "<html>not a package</html>");
    struct Case {
        const char* name;
        // Whether events are expected marks how far a download got. The signature and the kind of
        // file can be judged only when the bytes are there, so those refusals come after events; a
        // 404 or a plain http address ends the download before Started.
        std::string url;
        std::string signature;
        bool events;
        std::string expected;
    };
    const std::string plain_http = "http://" + server_->url("/refuse/good.AppImage").substr(8);
    // Each row breaks one thing only. The tampered file has the same length as the signed one and
    // differs in a single character, and the HTML page carries a valid signature, so its refusal
    // must come from the check of the file kind.
    const std::vector<Case> cases = {
        {"another key", server_->url("/refuse/good.AppImage"), other_key_->sign(package), true,
         "The signature was created with a different key than the one provided"},
        {"tampered", server_->url("/refuse/tampered.AppImage"), key_->sign(package), true,
         "The signature verification failed"},
        {"not a package", server_->url("/refuse/page.html"), key_->sign("<html>not a package</html>"), true,
         "the downloaded package is neither a setup program, a Windows Installer package, an AppImage nor a ZIP "
         "archive holding one"},
        {"missing", server_->url("/refuse/gone.AppImage"), key_->sign(package), false,
         "Download request failed with status: 404"},
        {"plain http", plain_http, key_->sign(package), false,
         "request to " + plain_http + " failed: the address is not https"},
    };
    for (const auto& c : cases) {
        InstalledCopy install;
        auto result = download_and_install(config(), update_for(c.url, c.signature), {}, install.sink(),
                                           install.actions());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name;
        EXPECT_EQ(install.events.empty(), !c.events) << c.name;
        EXPECT_TRUE(install.untouched()) << c.name;
    }
}

TEST_F(UpdateChannel, PackageOverTheLimitIsRefusedBeforeAnythingIsWritten) {
    constexpr std::size_t limit = 64 * 1024;
    auto limited = impatient(config());
    limited.package_size_limit = limit;
    // 65537 bytes against a limit of 65536. The package is correctly signed and begins like a
    // program, so its size is the only reason left to refuse it.
    std::string package = program_bytes("");
    package.resize(limit + 1, 'p');  // one byte over
    server_->put("huge/new.AppImage", package);
    const std::string signature = key_->sign(package);
    struct Case {
        const char* path;
        bool announced;  // by Content-Length: refused before Started
    };
    const Case cases[] = {
        {"/huge/new.AppImage", true},
        {"/silent/1048576/huge/new.AppImage", true},
        {"/nolength/huge/new.AppImage", false},
        {"/endless/huge/new.AppImage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        InstalledCopy install;
        const auto url = server_->url(c.path);
        auto result = download_and_install(limited, update_for(url, signature), {}, install.sink(), install.actions());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "request to " + url + " failed: the response is larger than the limit of 64 KiB");
        if (c.announced) {
            EXPECT_TRUE(install.events.empty());
        } else {
            // Without an announced length Started has already been sent when the limit is passed.
            // The piece that would exceed the limit is not reported, so the sum stays within
            // 65536, and the loop accepts nothing but Progress after Started, so Finished must not
            // appear.
            ASSERT_FALSE(install.events.empty());
            EXPECT_EQ(install.events.front()["event"], "Started");
            std::size_t received = 0;
            for (std::size_t i = 1; i < install.events.size(); ++i) {
                ASSERT_EQ(install.events[i]["event"], "Progress") << i;
                received += install.events[i]["data"]["chunkLength"].get<std::size_t>();
            }
            EXPECT_LE(received, limit);
        }
        EXPECT_TRUE(install.untouched());
    }
}

// Release hosting answers with redirects; each hop must stay on https.
TEST_F(UpdateChannel, RedirectsAreFollowedUpToFiveAndOnlyToHttps) {
    const std::string package = program_bytes(" behind redirects");
    server_->put("moved/new.AppImage", package);
    server_->put("moved/updates/latest.json", R"({"version":"0.1.4","url":"https://x/p","signature":"s"})");
    const std::string signature = key_->sign(package);
    auto package_config = config();
    // Set to 1 MiB, the same as the manifest limit, so that one refusal text in the table fits
    // both the check and the download.
    package_config.package_size_limit = std::size_t{1} << 20;
    struct Case {
        const char* prefix;
        const char* refusal;  // null: manifest and package both arrive whole
    };
    const Case cases[] = {
        {"/redirect/1", nullptr},
        {"/redirect/5", nullptr},
        {"/redirect/6", "more than 5 redirects"},
        {"/redirect-http", "redirected to an address that is not https"},
        // libcurl reads the body of a redirect it follows on its own.
        {"/redirect-endless", "the response is larger than the limit of 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        auto checked = config(std::string(c.prefix) + "/moved/updates/latest.json");
        auto update = check_for_update(checked);
        InstalledCopy install;
        const auto package_url = server_->url(std::string(c.prefix) + "/moved/new.AppImage");
        auto installed = download_and_install(package_config, update_for(package_url, signature), {}, install.sink(),
                                              install.actions());
        if (!c.refusal) {
            ASSERT_TRUE(update) << update.error();
            ASSERT_TRUE(*update);
            EXPECT_EQ((*update)->package.url, "https://x/p");
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ(install.installed(), package);
            // The newest request is the package's, after its last hop, so this shows that the
            // Accept header is still sent when redirects are followed.
            EXPECT_EQ(server_->requests().back()["headers"]["accept"], "application/octet-stream");
        } else {
            ASSERT_FALSE(update);
            EXPECT_EQ(update.error(), "request to " + checked.manifest_url + " failed: " + c.refusal);
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "request to " + package_url + " failed: " + c.refusal);
            EXPECT_TRUE(install.untouched());
        }
    }
}

TEST_F(UpdateChannel, StalledServersAreGivenUp) {
    struct Case {
        std::string url;
        std::string reason;
    };
    // The first server never completes a connection. The second announces 1000 bytes and sends
    // none; that is below the size limits, so only the speed limit can end the transfer.
    const Case cases[] = {
        {server_->mute_url("/updates/latest.json"), "no connection within 1 s"},
        {server_->url("/silent/1000/updates/latest.json"), "the transfer was slower than 1 KiB/s for 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = impatient(config());
        checked.manifest_url = c.url;
        const auto start = std::chrono::steady_clock::now();
        auto update = check_for_update(checked);
        // Bounds a failure only: without a limit of its own libcurl would
        // wait for the handshake for minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        ASSERT_FALSE(update);
        EXPECT_EQ(update.error(), "request to " + c.url + " failed: " + c.reason);

        InstalledCopy install;
        auto installed = download_and_install(impatient(config()), update_for(c.url, "s"), {}, install.sink(),
                                              install.actions());
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "request to " + c.url + " failed: " + c.reason);
        EXPECT_TRUE(install.untouched());
    }
}

#ifndef _WIN32
// The AppImage's own ways.
TEST_F(UpdateChannel, CopyNotRunFromAnAppImageIsNotReplaced) {
    const std::string package = std::string("\x7F" "ELF new program");
    server_->put("plain/new.AppImage", package);
    // Clears the variable in case the tests are themselves started from an AppImage. InstalledCopy
    // is not used here because it would set it.
    ScopedEnv no_appimage("APPIMAGE", std::nullopt);
    int starts = 0;
    InstallActions actions{platform::install_environment,
                           [&](const InstallPlan&) -> Status {
                               ++starts;
                               return {};
                           },
                           [] {}};
    auto result = download_and_install(config(), update_for(server_->url("/plain/new.AppImage"), key_->sign(package)),
                                       {}, [](const Json&) {}, actions);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Обновление не установлено: установить новую версию можно только")) << result.error();
    EXPECT_EQ(starts, 0);
}

TEST_F(UpdateChannel, RecorderWritesThePlanInsteadOfStarting) {
    const std::string package = std::string("\x7F" "ELF recorded");
    server_->put("record/new.AppImage", package);
    InstalledCopy install;
    auto record = install.folder() / "record.json";
    // Only the start action is exchanged; download, verification and the reading of the
    // environment are the real ones. The file holding the old program is still unchanged at the
    // end, because replacing it is part of the start and not of the steps before.
    InstallActions actions{platform::install_environment, record_installer_start(record),
                           [] { FAIL() << "an AppImage update does not end the app"; }};
    auto result = download_and_install(config(), update_for(server_->url("/record/new.AppImage"), key_->sign(package)),
                                       {}, [](const Json&) {}, actions);
    ASSERT_TRUE(result) << result.error();
    auto plan = Json::parse(testing::read_text(record));
    EXPECT_EQ(plan["kind"], "appimage");
    EXPECT_EQ(plan["program"], install.appimage().string());
    EXPECT_EQ(testing::read_text(plan["package"].get<std::string>()), package);
    EXPECT_EQ(testing::read_text(install.appimage()), "old program");
}

#endif

// What the page bridge sees: replies from the service's own threads.
TEST_F(UpdateChannel, ServiceRepliesOnceAfterTheEventsAndInstallsWhatTheCheckFound) {
    const std::string package = program_bytes(" from the service");
    server_->put("service/new.AppImage", package);
    server_->put("service/updates/latest.json",
                 Json{{"version", "0.1.4"}, {"url", server_->url("/service/new.AppImage")}, {"signature", key_->sign(package)}}
                     .dump());
    // Declared before the service so that it is destroyed after it, since the service holds
    // actions that point into this object.
    InstalledCopy install;
    UpdateService service(config("/service/updates/latest.json"), {"--flag"}, install.actions());

    // Turns a call with a reply into one that blocks. The promise and the counter are shared with
    // the reply, which may be copied and kept by the service's thread. fetch_add returns the
    // previous count, so only the first reply sets the value; a second set_value would throw there
    // instead of being counted.
    auto call = [](auto start) {
        auto outcome = std::make_shared<std::promise<CallOutcome>>();
        auto replies = std::make_shared<std::atomic<int>>(0);
        start([outcome, replies](CallOutcome result) {
            if (replies->fetch_add(1) == 0) outcome->set_value(std::move(result));
        });
        auto result = outcome->get_future().get();
        EXPECT_EQ(replies->load(), 1);
        return result;
    };

    std::vector<Json> events;
    // Asking for the download before any check must give an error, as the service has no update
    // yet. The later call passes no address either, so what it installs can only come from the
    // check in between.
    auto early = call([&](Reply reply) { service.download_and_install([&](Json e) { events.push_back(e); }, reply); });
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "no update has been found to install");

    auto checked = call([&](Reply reply) { service.check(reply); });
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["version"], "0.1.4");
    EXPECT_FALSE(checked->contains("downloadAndInstall"));

    auto installed = call([&](Reply reply) { service.download_and_install([&](Json e) { events.push_back(e); }, reply); });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(installed->is_null());
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back()["event"], "Finished");
    EXPECT_EQ(install.installed(), package);
}

#ifndef _WIN32
TEST(Relaunch, StartsTheAppImageFileWithTheStartArguments) {
    TempFolder folder;
    auto fifo = folder.path() / "started";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto appimage = folder.path() / "Plexora.AppImage";
    // The script stands in for the AppImage and writes its arguments, joined by spaces and ended
    // by a newline, to the pipe. The single quotes keep the shell from splitting the pipe's path.
    testing::write_text(appimage, "#!/bin/sh\necho \"$@\" > '" + fifo.string() + "'\n");
    std::filesystem::permissions(appimage, std::filesystem::perms::owner_all);
    ScopedEnv env("APPIMAGE", appimage.string());

    ASSERT_TRUE(platform::launch_new_instance(std::vector<std::string>{"--flag", "два слова"}));
    // Opening the pipe waits for the new instance to write to it.
    EXPECT_EQ(testing::read_text(fifo), "--flag два слова\n");
}
#endif

// The Windows road, with the system's part replaced: the verified package is
// written to the temporary folder, the installer started, and the app ends.
TEST_F(UpdateChannel, StartedInstallerEndsTheApplication) {
    const std::string setup = "MZ setup program";
    const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "installer";
    server_->put("windows/setup.exe", setup);
    server_->put("windows/package.msi", msi);
    struct Case {
        const char* path;
        // A reference to one of the two strings above, so those must outlive the table.
        const std::string& bytes;
        const char* extension;
        const char* first_argument;
    };
    const Case cases[] = {{"/windows/setup.exe", setup, ".exe", "/P"}, {"/windows/package.msi", msi, ".msi", "/i"}};
    for (const auto& c : cases) {
        TempFolder temp;
        std::vector<InstallPlan> started;
        std::vector<std::string> written;
        int ends = 0;
        // The environment names Windows whatever system the test runs on, so the Windows plan is
        // covered on Linux as well. Nothing is executed: the start action records the plan and
        // reads the written package back for the comparison with the served bytes.
        InstallActions actions{
            [&]() -> Result<InstallEnvironment> {
                return InstallEnvironment{"windows", temp.path(), "C:\\Windows", std::nullopt};
            },
            [&](const InstallPlan& plan) -> Status {
                started.push_back(plan);
                written.push_back(testing::read_text(plan.package));
                return {};
            },
            [&] { ++ends; }};
        auto result = download_and_install(config(), update_for(server_->url(c.path), key_->sign(c.bytes)),
                                           std::vector<std::string>{"--x"},
                                           [](const Json&) {}, actions);
        ASSERT_TRUE(result) << c.path << ": " << result.error();
        ASSERT_EQ(started.size(), 1u) << c.path;
        EXPECT_EQ(started[0].package.parent_path(), temp.path()) << c.path;
        EXPECT_EQ(started[0].package.extension(), c.extension) << c.path;
        EXPECT_EQ(started[0].arguments.front(), c.first_argument) << c.path;
        EXPECT_EQ(written[0], c.bytes) << c.path;
        EXPECT_EQ(ends, 1) << c.path;
    }
}

#ifdef _WIN32
// The Windows road with the system's own part: a real setup program (a small
// one that writes down its command line) downloaded, checked, started from
// the temporary folder with the passive arguments, and the app ends.
TEST_F(UpdateChannel, TheDownloadedSetupProgramIsStartedWithThePassiveArguments) {
    const std::string setup = testing::read_text(PLEXORA_SETUP_RECORDER);
    ASSERT_TRUE(setup.starts_with("MZ"));
    server_->put("real/plexora-setup.exe", setup);
    TempFolder temp;
    const auto record = temp.path() / "setup-command-line.txt";
    // Set in this process and inherited by the setup program, which learns from it where to write
    // its command line. Both variables are restored before temp is removed, because they are
    // declared after it.
    ScopedEnv recorded_to("PLEXORA_TEST_SETUP_RECORD", testing::utf8_text(record));
    ScopedEnv temporary("TMP", testing::utf8_text(temp.path()));
    int ends = 0;
    InstallActions actions{platform::install_environment, platform::start_installer, [&] { ++ends; }};
    auto result = download_and_install(config(), update_for(server_->url("/real/plexora-setup.exe"), key_->sign(setup)),
                                       std::vector<std::string>{"C:\\Карты\\план 1.pdf"}, [](const Json&) {}, actions);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(ends, 1);
    // The setup program runs on its own: wait until it has written.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Looks for the record every 50 ms and gives up after two minutes, so a setup program that
    // never starts fails the test instead of hanging it.
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string command_line = testing::read_text(record);
    // Only the end is compared, because the command line begins with the program's own path, which
    // lies in a temporary folder. The argument contains a space and must therefore arrive in
    // quotes, after /ARGS.
    EXPECT_TRUE(command_line.ends_with(R"(/P /R /UPDATE /ARGS "C:\Карты\план 1.pdf")")) << command_line;
}
#endif

}  // namespace
}  // namespace plexora
