#pragma once
// The seam to the system's HTTPS: one GET at a time into memory, with the
// server's certificate always verified. Linux: libcurl with the system's CA
// bundle; Windows: WinHTTP with the system's proxy settings and certificate
// store. Both follow the same rules and word their failures alike
// (https_failures.hpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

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

// When a transfer that makes no headway is given up. A server that sends its
// headers and then nothing more is caught by the speed limit.
struct TransferTimeouts {
    // Until the TLS handshake is done.
    std::chrono::seconds connect{30};
    // Slower than this for `low_speed_time` ends the transfer.
    long low_speed_bytes_per_second = 1024;
    std::chrono::seconds low_speed_time{60};
};

class HttpsClient {
public:
    // `user_agent` is sent as it is. `extra_ca_file` (PEM) replaces the
    // system's trust store. Only test builds pass one (their server's
    // certificate comes from a throw-away CA); peer and host verification stay
    // on either way.
    explicit HttpsClient(std::string user_agent, std::filesystem::path extra_ca_file = {},
                         TransferTimeouts timeouts = {});

    // Sends Accept and the User-Agent and no other header of its own (the
    // system's HTTP stack may add its connection header).
    // Only https: up to 5 redirects are followed, each to an https address.
    // A final status of 4xx or 5xx (any but 1xx, 2xx and 3xx) is the result
    // as soon as its headers are in, with an empty body: an error page is
    // never read, so no size limit hides its status. A body longer than
    // `max_body_bytes` (of a success, or of a redirect on the way) ends the
    // transfer, at once when its Content-Length says so, and is never held
    // beyond that. Fails when no whole response arrives.
    Result<HttpResponse> get(const std::string& url, std::string_view accept, std::uint64_t max_body_bytes,
                             const BodyObserver& observer = {}) const;

private:
    std::string user_agent_;
    std::filesystem::path ca_file_;
    TransferTimeouts timeouts_;
};

}  // namespace plexora
