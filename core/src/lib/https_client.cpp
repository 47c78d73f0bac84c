#include "lib/https_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "lib/config.hpp"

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

// State of one transfer, reached from libcurl's callbacks.
struct Transfer {
    CURL* handle;
    const BodyObserver* observer;
    HttpResponse response;
    std::optional<std::uint64_t> content_length;
    bool started = false;
    bool success = false;

    long status() const {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    void header_line(std::string_view line) {
        if (line.starts_with("HTTP/")) {
            // A new header block (after 1xx); forget the previous one.
            content_length.reset();
            return;
        }
        if (line == "\r\n" || line == "\n") {
            end_of_headers();
            return;
        }
        constexpr std::string_view name = "content-length:";
        if (line.size() < name.size()) return;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char c = line[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return;
        }
        auto value = line.substr(name.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        std::uint64_t length = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error == std::errc() && end != value.data()) content_length = length;
    }

    void end_of_headers() {
        long code = status();
        if (code >= 100 && code < 200) return;
        success = is_success(code);
        if (success && !started) {
            started = true;
            if (observer->on_start) observer->on_start(content_length);
        }
    }

    void body(std::string_view chunk) {
        response.body.append(chunk);
        if (success && observer->on_chunk) observer->on_chunk(chunk);
    }
};

extern "C" size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        transfer->header_line(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        return 0;  // aborts the transfer
    }
}

extern "C" size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        transfer->body(std::string_view(data, size * count));
        return size * count;
    } catch (...) {
        return 0;
    }
}

}  // namespace

HttpsClient::HttpsClient(std::filesystem::path extra_ca_file) : ca_file_(std::move(extra_ca_file)) {}

std::string HttpsClient::user_agent() { return "plexora-updater/" + std::string(config::version); }

Result<HttpResponse> HttpsClient::get(const std::string& url, std::string_view accept,
                                      const BodyObserver& observer) const {
    if (auto ready = ensure_curl(); !ready) return fail(ready.error());
    // Declared before the handle, so they outlive it: libcurl keeps pointers
    // to the header list, the error buffer and the transfer until cleanup.
    Slist headers(curl_slist_append(nullptr, ("Accept: " + std::string(accept)).c_str()));
    if (!headers) return fail("libcurl could not create a request");
    const std::string agent = user_agent();
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer{nullptr, &observer, {}, {}, false, false};
    Easy easy(curl_easy_init());
    if (!easy) return fail("libcurl could not create a request");
    CURL* handle = easy.get();
    transfer.handle = handle;

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    // The package address comes from the manifest: nothing but the web.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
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

    CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return fail("request to " + url + " failed: " + detail);
    }
    transfer.response.status = transfer.status();
    return std::move(transfer.response);
}

}  // namespace plexora
