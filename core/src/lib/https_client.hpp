#pragma once
// The update channel's HTTP client: one GET at a time into memory, with the
// server's certificate always verified.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace plexora {

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Called while a response with a success status (2xx) arrives, on the
// calling thread: on_start once when the headers are in (content_length is
// empty when the server sends no Content-Length), on_chunk once per piece of
// the body, in order.
struct BodyObserver {
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::string_view chunk)> on_chunk;
};

class HttpsClient {
public:
    // `extra_ca_file` replaces the system's trust store. Only test builds pass
    // one (their server's certificate comes from a throw-away CA); peer and
    // host verification stay on either way.
    explicit HttpsClient(std::filesystem::path extra_ca_file = {});

    // Sends Accept and the updater's User-Agent and nothing else of its own:
    // libcurl's defaults (no proxy, time-out or redirect settings of ours).
    // Fails only when no response arrives; any status is a result.
    Result<HttpResponse> get(const std::string& url, std::string_view accept,
                             const BodyObserver& observer = {}) const;

    static std::string user_agent();

private:
    std::filesystem::path ca_file_;
};

}  // namespace plexora
