// The HTTPS seam against a real server (update_server.py): what the system's
// HTTPS stack behind it (libcurl on Linux, WinHTTP on Windows) must do alike,
// word for word.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/https_client.hpp"
#include "update_server.hpp"

namespace plexora {
namespace {

using testing::UpdateServer;

// 65536 bytes. The expected messages spell it as "64 KiB" and one path below announces 65537, one
// byte more, so those texts must change along with it.
constexpr std::uint64_t limit = 64 * 1024;
const std::string agent = "plexora-updater/0.1.3";

// Time limits that a test reaches in a second or two.
constexpr TransferTimeouts impatient{std::chrono::seconds(1), 1024, std::chrono::seconds(1)};

// What the observer saw of one transfer.
struct Seen {
    // A list and not a single value, so that a second start of the same transfer would show. An
    // entry without a value means that no length was announced.
    std::vector<std::optional<std::uint64_t>> starts;
    std::size_t chunks = 0;
    std::string body;

    // The callbacks hold a pointer to this object, so it must stay in place until the transfer has
    // ended.
    BodyObserver observer() {
        return {[this](std::optional<std::uint64_t> length) { starts.push_back(length); },
                [this](std::string_view chunk) {
                    ++chunks;
                    body.append(chunk);
                }};
    }
};

// Writes the multiples of 7919 with commas and cuts the text to size: pattern(10) is "0,7919,158".
// The numbers keep growing, so a lost, repeated or swapped piece changes the text, which a run of
// one byte would hide.
std::string pattern(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes += std::to_string(i * 7919) + ",";
    bytes.resize(size);
    return bytes;
}

// One server is shared by the whole suite, so its list of requests holds those of earlier tests
// too. A test must look at the last entry right after its own request.
class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new UpdateServer();
        server_->put("files/manifest.json", R"({"version":"0.1.4"})");
        server_->put("files/package.bin", package());
        // These two files stand on either side of the limit: the largest body that is accepted and
        // the smallest that is refused.
        server_->put("files/exact.bin", pattern(limit));
        server_->put("files/over.bin", pattern(limit + 1));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    // Built on first use and kept, so the server and the tests compare the same bytes. At 200000
    // bytes it is larger than limit, and a request for it needs a limit of its own.
    static const std::string& package() {
        static const std::string bytes = pattern(200000);
        return bytes;
    }

    // Trusts the test server's own CA and gives up quickly. Tests that need other trust build
    // their client themselves.
    static HttpsClient client() { return HttpsClient(agent, server_->ca_file(), impatient); }

    // The whole error text, compared word for word so that both platforms' stacks must report
    // alike.
    static std::string failure(const std::string& url, const std::string& reason) {
        return "request to " + url + " failed: " + reason;
    }

    static UpdateServer* server_;
};
UpdateServer* HttpsClientTest::server_ = nullptr;

// The body is handed over twice, in pieces to the observer and whole in the response, and both
// must match what the server holds.
TEST_F(HttpsClientTest, BodyArrivesWholeWithItsEventsAndOnlyOurHeaders) {
    struct Case {
        const char* path;
        std::optional<std::uint64_t> announced;
    };
    const Case cases[] = {
        {"/files/package.bin", package().size()},
        {"/nolength/files/package.bin", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        auto response = client().get(server_->url(c.path), "application/octet-stream", 1 << 20, seen.observer());
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, package());
        // Exactly one start, carrying the Content-Length if there was one.
        EXPECT_EQ(seen.starts, std::vector<std::optional<std::uint64_t>>{c.announced});
        EXPECT_EQ(seen.body, package());
        // More than one piece shows that the body is passed on as it arrives and not in one go at
        // the end.
        EXPECT_GT(seen.chunks, 1u);

        // Accept and the User-Agent as given, and nothing else of ours: the
        // stack may add its connection header, no other.
        auto headers = server_->requests().back()["headers"];
        EXPECT_EQ(headers["accept"], "application/octet-stream");
        EXPECT_EQ(headers["user-agent"], agent);
        EXPECT_EQ(headers["host"], server_->url("").substr(8));
        std::set<std::string> others;
        for (const auto& [name, value] : headers.items()) {
            if (name != "accept" && name != "user-agent" && name != "host" && name != "connection") others.insert(name);
        }
        EXPECT_TRUE(others.empty()) << headers.dump();
    }
}

// Release hosting answers with redirects; each hop must stay on https.
TEST_F(HttpsClientTest, RedirectsAreFollowedUpToFiveAndOnlyToHttps) {
    struct Case {
        const char* prefix;
        const char* refusal;  // null: the manifest arrives whole
    };
    // The prefixes add up along the path: /redirect/3/redirect-relative is 3 + 1 = 4 hops and is
    // followed, while /redirect/4/redirect-relative/redirect/1 is 4 + 1 + 1 = 6 and is refused.
    // Absolute and relative redirects thus share one count.
    const Case cases[] = {
        {"/redirect/1", nullptr},
        {"/redirect/5", nullptr},
        {"/redirect-relative", nullptr},
        {"/redirect/3/redirect-relative", nullptr},
        {"/redirect/6", "more than 5 redirects"},
        {"/redirect/4/redirect-relative/redirect/1", "more than 5 redirects"},
        {"/redirect-http", "redirected to an address that is not https"},
        {"/redirect/2/redirect-http", "redirected to an address that is not https"},
        // A redirect's own body counts against the limit as well.
        {"/redirect-endless", "the response is larger than the limit of 64 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        const auto url = server_->url(std::string(c.prefix) + "/files/manifest.json");
        Seen seen;
        auto response = client().get(url, "application/json", limit, seen.observer());
        if (!c.refusal) {
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, R"({"version":"0.1.4"})");
            // The observer hears only of the final answer; the redirects on the way start no body
            // for it.
            EXPECT_EQ(seen.starts.size(), 1u);
            EXPECT_EQ(server_->requests().back()["path"], "/files/manifest.json");
        } else {
            ASSERT_FALSE(response);
            // The error names the address first asked for, not the hop that was refused.
            EXPECT_EQ(response.error(), failure(url, c.refusal));
            EXPECT_TRUE(seen.starts.empty());
        }
    }

    // The same server and file with only the scheme changed, so the scheme alone can be the reason
    // for the refusal.
    const std::string plain = "http://" + server_->url("/files/manifest.json").substr(8);
    auto refused = client().get(plain, "application/json", limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), failure(plain, "the address is not https"));
}

TEST_F(HttpsClientTest, BodiesOverTheLimitAreRefusedAndNeverHeld) {
    struct Case {
        const char* path;
        bool announced;  // by Content-Length: refused before the body is started
    };
    // over.bin is 65537 bytes, a single byte past the limit. Without an announced length the
    // excess shows only while the body is arriving.
    const Case cases[] = {
        {"/files/over.bin", true},
        // Announced too long, then silence: waiting for the body would end
        // with the speed limit's text instead.
        {"/silent/65537/files/over.bin", true},
        {"/nolength/files/over.bin", false},
        {"/endless/files/over.bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        const auto url = server_->url(c.path);
        auto response = client().get(url, "application/octet-stream", limit, seen.observer());
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), failure(url, "the response is larger than the limit of 64 KiB"));
        if (c.announced) {
            EXPECT_TRUE(seen.starts.empty());
        } else {
            EXPECT_EQ(seen.starts.size(), 1u);
            // The piece that would pass the limit must not reach the observer, not even in part
            // beyond it, so a caller writing to disk never gets more than it allowed.
            EXPECT_LE(seen.body.size(), limit);
        }
    }
    // The limit itself is still allowed, with or without an announced length.
    for (const char* exact : {"/files/exact.bin", "/nolength/files/exact.bin"}) {
        auto response = client().get(server_->url(exact), "application/octet-stream", limit);
        ASSERT_TRUE(response) << exact << ": " << response.error();
        EXPECT_EQ(response->body.size(), limit) << exact;
    }
}

// An error page tells its status, however large it is or says it is: it is
// never read, so no size limit hides the status.
TEST_F(HttpsClientTest, ErrorStatusesAreTheResultWithoutTheirPages) {
    struct Case {
        const char* path;
        long status;
    };
    // 2097152 bytes is 32 times the limit, and another page has no end; both must still give their
    // status and not the error about size.
    const Case cases[] = {
        {"/error/404/2097152/files/manifest.json", 404},
        {"/error/500/endless/files/manifest.json", 500},
        {"/error/503/300/files/manifest.json", 503},
        {"/redirect/2/error/404/2097152/files/manifest.json", 404},
        {"/files/missing.json", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Seen seen;
        auto response = client().get(server_->url(c.path), "application/json", limit, seen.observer());
        // An error status is a completed request, so the result holds a value. Callers have to
        // look at the status themselves before they use the body.
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_TRUE(response->body.empty());
        EXPECT_TRUE(seen.starts.empty());
    }
    // A 204 has no body by the rules of HTTP, and the client must finish without waiting for one.
    auto no_content = client().get(server_->url("/status/204/files/manifest.json"), "application/json", limit);
    ASSERT_TRUE(no_content) << no_content.error();
    EXPECT_EQ(no_content->status, 204);
    EXPECT_TRUE(no_content->body.empty());
}

// Each case differs from a working request in one thing only, the trusted CA or the host name, so
// the refusal can be put down to that.
TEST_F(HttpsClientTest, ServerCertificateIsAlwaysVerified) {
    const auto url = server_->url("/files/manifest.json");
    // The certificate names 127.0.0.1 only.
    const auto other_name = "https://localhost:" + server_->url("").substr(18) + "/files/manifest.json";
    // Its own throw-away CA, which never signed our server's certificate.
    UpdateServer other_server;
    struct Case {
        const char* name;
        HttpsClient client;
        std::string url;
    };
    const Case cases[] = {
        {"the system's trust store", HttpsClient(agent, {}, impatient), url},
        {"another CA alone", HttpsClient(agent, other_server.ca_file(), impatient), url},
        {"another name", client(), other_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = c.client.get(c.url, "application/json", limit);
        ASSERT_FALSE(response);
        EXPECT_TRUE(response.error().starts_with("request to " + c.url + " failed: ")) << response.error();
        // The stack's own wording follows the common prefix here, so the text is only tested for
        // telling of a refused certificate, not compared whole.
        EXPECT_TRUE(testing::tells_refused_certificate(response.error())) << response.error();
    }
    // A CA file that cannot be read leaves nothing trusted.
    auto missing = HttpsClient(agent, server_->ca_file().parent_path() / "missing.pem", impatient)
                       .get(url, "application/json", limit);
    // An unreadable CA file must fail the request and not fall back to other trust. Only the start
    // of the message is fixed.
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("request to " + url + " failed: ")) << missing.error();
}

TEST_F(HttpsClientTest, StalledServersAreGivenUp) {
    struct Case {
        std::string url;
        std::string reason;
    };
    // The limits come from impatient: one second to connect, then at least 1024 bytes a second
    // measured over one second. A server that never completes the handshake meets the first; one
    // that falls silent or only trickles meets the second.
    const Case cases[] = {
        {server_->mute_url("/files/manifest.json"), "no connection within 1 s"},
        {server_->url("/silent/1000/files/manifest.json"), "the transfer was slower than 1 KiB/s for 1 s"},
        {server_->url("/trickle/files/manifest.json"), "the transfer was slower than 1 KiB/s for 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A steady clock, so that a change of the system's time cannot upset the measurement.
        const auto start = std::chrono::steady_clock::now();
        auto response = client().get(c.url, "application/json", limit);
        // Bounds a failure only: without a limit of its own the stack would
        // wait for the handshake for minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), failure(c.url, c.reason));
    }
}

}  // namespace
}  // namespace plexora
