// Linux backend of the HTTPS seam: libcurl, with the system's CA bundle.
#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "platform/https_client.hpp"
#include "platform/https_failures.hpp"

namespace plexora {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Status ensure_curl() {
    // curl_global_init is not thread-safe in every libcurl build; once is enough.
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return fail(std::string("libcurl could not be initialised: ") + curl_easy_strerror(code));
    return {};
}

bool is_success(long status) { return status >= 200 && status < 300; }
bool is_redirect(long status) { return status >= 300 && status < 400; }

// State of one transfer, reached from libcurl's callbacks. The headers of
// every response of a redirect chain pass here, the body only of the last.
struct Transfer {
    CURL* handle;
    const BodyObserver* observer;
    std::uint64_t max_body;
    HttpResponse response;
    std::optional<std::uint64_t> content_length;
    bool started = false;
    bool success = false;
    bool redirected = false;
    // The final response's error status, which ended the transfer after its
    // headers: it is the result, and no body of it is read.
    std::optional<long> error_status;
    // Why a callback ended the transfer: libcurl itself reports only that a
    // callback refused.
    std::optional<std::string> refusal;

    long status() const {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // False ends the transfer.
    bool header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // A new response (after 1xx or a redirect); forget the previous one.
            content_length.reset();
            return true;
        }
        if (line == "\r\n" || line == "\n") return end_of_headers();
        constexpr std::string_view name = "content-length:";
        if (line.size() < name.size()) return true;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return true;
        }
        auto value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc() && end != value.data()) content_length = length;
        return true;
    }

    bool end_of_headers() {
        long code = status();
        if (code >= 100 && code < 200) return true;
        if (is_redirect(code)) {
            // Followed by libcurl (or, without a Location, the final
            // response); either way its body is bounded below.
            redirected = true;
            return true;
        }
        if (!is_success(code)) {
            // The status says all: an error page is not read, so however large
            // it is (or is announced), the caller learns "404", not a size limit.
            error_status = code;
            return false;
        }
        // No need to wait for a body that is announced too long.
        if (content_length && *content_length > max_body) return refuse_size();
        success = true;
        if (!started) {
            started = true;
            if (observer->on_start) observer->on_start(content_length);
        }
        return true;
    }

    // Checked before a byte is kept: the body never grows beyond the limit.
    bool body(std::string_view chunk) {
        if (chunk.size() > max_body - response.body.size()) return refuse_size();
        response.body.append(chunk);
        if (success && observer->on_chunk) observer->on_chunk(chunk);
        return true;
    }

    // libcurl reads the body of a redirect it follows without handing it on;
    // its byte count (from zero for each response) bounds that body too.
    bool progress(curl_off_t received) {
        if (received > 0 && static_cast<std::uint64_t>(received) > max_body) return refuse_size();
        return true;
    }

    bool refuse_size() {
        refusal = https_failures::too_large(max_body);
        return false;
    }
};

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        return transfer->header_line(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
        return 0;  // aborts the transfer
    }
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        return transfer->body(std::string_view(data, size * count)) ? size * count : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    try {
        return static_cast<Transfer*>(user)->progress(received) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

// The reason for a failed transfer, in the words of this client where the
// cause is one of its own limits.
std::string failure_reason(CURLcode code, const Transfer& transfer, const TransferTimeouts& timeouts,
                           const char* error_text) {
    if (transfer.refusal) return *transfer.refusal;
    switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
        return https_failures::too_many_redirects();
    case CURLE_UNSUPPORTED_PROTOCOL:
        return transfer.redirected ? https_failures::redirected_to_not_https() : https_failures::not_https();
    case CURLE_OPERATION_TIMEDOUT: {
        // Both limits end in the same code; only the speed limit applies
        // once the TLS handshake is done.
        curl_off_t handshake_done = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_APPCONNECT_TIME_T, &handshake_done);
        if (handshake_done == 0) return https_failures::no_connection_within(timeouts);
        return https_failures::slower_than(timeouts);
    }
    default:
        return error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
}

}  // namespace

HttpsClient::HttpsClient(std::string user_agent, std::filesystem::path extra_ca_file, TransferTimeouts timeouts)
    : user_agent_(std::move(user_agent)), ca_file_(std::move(extra_ca_file)), timeouts_(timeouts) {}

Result<HttpResponse> HttpsClient::get(const std::string& url, std::string_view accept, std::uint64_t max_body_bytes,
                                      const BodyObserver& observer) const {
    if (auto ready = ensure_curl(); !ready) return fail(ready.error());
    // Declared before the handle, so they outlive it: libcurl keeps pointers
    // to the header list, the error buffer and the transfer until cleanup.
    Slist headers(curl_slist_append(nullptr, ("Accept: " + std::string(accept)).c_str()));
    if (!headers) return fail("libcurl could not create a request");
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer{nullptr, &observer, max_body_bytes};
    Easy easy(curl_easy_init());
    if (!easy) return fail("libcurl could not create a request");
    CURL* handle = easy.get();
    transfer.handle = handle;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent_.c_str());
    // Release hosting and CDNs answer with redirects as a matter of course.
    // The package address comes from the manifest and a redirect from any
    // server on the way: https alone, so the signature is never the only guard.
    if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, long{https_failures::max_redirects}) != CURLE_OK) {
        return fail("libcurl could not restrict the request to https");
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, timeouts_.low_speed_bytes_per_second);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts_.low_speed_time.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file_.string().c_str());
    // Runs on worker threads: signals would reach the whole process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(handle);
    if (transfer.error_status) return HttpResponse{*transfer.error_status, {}};
    if (code != CURLE_OK) {
        return fail("request to " + url + " failed: " + failure_reason(code, transfer, timeouts_, error_text));
    }
    transfer.response.status = transfer.status();
    return std::move(transfer.response);
}

}  // namespace plexora
