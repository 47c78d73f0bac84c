// Windows backend of the HTTPS seam: WinHTTP, so that the system's proxy
// settings and certificate store apply and nothing of our own does TLS.
// Redirects are followed here, not by WinHTTP, so that every hop is checked
// (https only, at most five, its announced size) before it is taken.
#include <windows.h>
#include <shlwapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/https_client.hpp"
#include "platform/https_failures.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide_text.hpp"

namespace plexora {

using platform::to_utf8;
using platform::to_wide;

namespace {

struct InternetCloser {
    void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetCloser>;

struct StoreCloser {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using CertificateStore = std::unique_ptr<void, StoreCloser>;

struct EngineFree {
    void operator()(HCERTCHAINENGINE engine) const { CertFreeCertificateChainEngine(engine); }
};
using ChainEngine = std::unique_ptr<void, EngineFree>;

struct CertificateFree {
    void operator()(PCCERT_CONTEXT certificate) const { CertFreeCertificateContext(certificate); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;



bool is_success(DWORD status) { return status >= 200 && status < 300; }
bool is_redirect(DWORD status) { return status >= 300 && status < 400; }
bool is_followed_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme is case-insensitive.
bool is_https(std::wstring_view url) {
    constexpr std::wstring_view scheme = L"https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        wchar_t c = url[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

std::string certificate_failure(DWORD secure_flags) {
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
        return "the server's certificate was not issued by a trusted certificate authority";
    }
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
        return "the server's certificate does not name this host";
    }
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
        return "the server's certificate has expired or is not yet valid";
    }
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "the server's certificate has been revoked";
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) {
        return "the server's certificate is not meant for a web server";
    }
    if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) return "the TLS handshake failed";
    return "the server's certificate could not be verified";
}

// WinHTTP's own words where they are ours too; its message table otherwise.
std::string winhttp_failure(DWORD code, DWORD secure_flags) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "the server could not be reached";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was closed before the whole response arrived";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's response could not be read";
        case ERROR_WINHTTP_SECURE_INVALID_CA: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_FAILURE: return certificate_failure(secure_flags);
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);
        default: break;
    }
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                  nullptr);
    std::wstring message;
    if (length != 0 && text) message.assign(text, length);
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.')) {
        message.pop_back();
    }
    if (message.empty()) return "WinHTTP error " + std::to_string(code);
    return to_utf8(message) + " (WinHTTP error " + std::to_string(code) + ")";
}

// A certificate failure the chain engine found, in the words WinHTTP's own
// check would have used.
std::string policy_failure(DWORD error) {
    switch (static_cast<HRESULT>(error)) {
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
        case TRUST_E_CERT_SIGNATURE: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
        case CERT_E_CN_NO_MATCH: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID);
        case CERT_E_EXPIRED: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
        case CERT_E_REVOKED: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
        case CERT_E_WRONG_USAGE: return certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE);
        default: return certificate_failure(0);
    }
}

// The test-only trust store: a chain engine whose only root is the CA file's.
struct ExtraTrust {
    CertificateStore roots;
    ChainEngine engine;
};

Result<ExtraTrust> load_extra_trust(const std::filesystem::path& ca_file) {
    auto text = platform::read_regular_file(ca_file, 1 << 20);
    const std::string shown = to_utf8(ca_file.native());
    if (!text) return fail("the CA file " + shown + " could not be read: " + text.error());
    CertificateStore roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!roots) return fail("the CA file's certificates could not be held");
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::size_t added = 0;
    for (std::size_t at = text->find(begin); at != std::string::npos; at = text->find(begin, at + 1)) {
        std::size_t stop = text->find(end, at);
        if (stop == std::string::npos) break;
        stop += end.size();
        const char* pem = text->data() + at;
        const auto pem_length = static_cast<DWORD>(stop - at);
        DWORD der_length = 0;
        if (!CryptStringToBinaryA(pem, pem_length, CRYPT_STRING_BASE64HEADER, nullptr, &der_length, nullptr, nullptr)) {
            continue;
        }
        std::vector<BYTE> der(der_length);
        if (!CryptStringToBinaryA(pem, pem_length, CRYPT_STRING_BASE64HEADER, der.data(), &der_length, nullptr,
                                  nullptr) ||
            !CertAddEncodedCertificateToStore(roots.get(), X509_ASN_ENCODING, der.data(), der_length,
                                              CERT_STORE_ADD_ALWAYS, nullptr)) {
            continue;
        }
        ++added;
    }
    if (added == 0) return fail("the CA file " + shown + " holds no certificate");
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The layout of Windows 7, the first with an exclusive root: later
    // systems take it too, wine takes no later one.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = roots.get();
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine)) {
        return fail("the CA file's certificates could not be used (error " + std::to_string(GetLastError()) + ")");
    }
    return ExtraTrust{std::move(roots), ChainEngine(engine)};
}

// The server's chain, checked against the extra trust alone: WinHTTP was told
// to let an unknown root pass for this request only, and only this check
// lets the request go on. The engine's only root is the CA file's; the chain
// is held to it here too.
Status verify_with_extra_trust(const ExtraTrust& trust, HINTERNET request, const std::wstring& host) {
    PCCERT_CONTEXT server = nullptr;
    DWORD size = sizeof server;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) {
        return fail(certificate_failure(0));
    }
    Certificate certificate(server);
    LPSTR server_usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = server_usage;
    PCCERT_CHAIN_CONTEXT chain_context = nullptr;
    if (!CertGetCertificateChain(trust.engine.get(), certificate.get(), nullptr, certificate->hCertStore, &chain_para,
                                 0, nullptr, &chain_context)) {
        return fail(certificate_failure(0));
    }
    Chain chain(chain_context);
    // The chain must end in one of the CA file's certificates, whatever the
    // engine took for a root (wine builds chains to its own roots and to none).
    if (chain->cChain == 0 || chain->rgpChain[chain->cChain - 1]->cElement == 0) return fail(certificate_failure(0));
    const CERT_SIMPLE_CHAIN& last = *chain->rgpChain[chain->cChain - 1];
    PCCERT_CONTEXT anchor = CertFindCertificateInStore(trust.roots.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                       last.rgpElement[last.cElement - 1]->pCertContext, nullptr);
    if (!anchor) return fail(certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA));
    CertFreeCertificateContext(anchor);
    // Anchored there, the root needs no trust of the system's; any other flaw
    // (a signature, a date, the usage, a broken chain) refuses it.
    const DWORD flaws = chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    if (flaws & CERT_TRUST_IS_NOT_TIME_VALID) {
        return fail(certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID));
    }
    if (flaws & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
        return fail(certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE));
    }
    if (flaws != 0) return fail(certificate_failure(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA));
    // The host name, checked as WinHTTP checks it.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return fail(certificate_failure(0));
    }
    if (status.dwError != 0) return fail(policy_failure(status.dwError));
    return {};
}

// The parts of an https address that WinHTTP asks for one by one.
struct Target {
    std::wstring host;
    INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
    std::wstring path;  // path and query, the fragment left out
};

std::optional<Target> crack_https_url(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) return std::nullopt;
    Target target;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    if (parts.lpszUrlPath) target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (auto fragment = target.path.find(L'#'); fragment != std::wstring::npos) target.path.resize(fragment);
    if (target.path.empty()) target.path = L"/";
    return target;
}

// A header's text, or nothing when the response has none.
std::optional<std::wstring> response_header(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    value.resize(size / sizeof(wchar_t));
    return value;
}

std::optional<std::uint64_t> content_length(HINTERNET request) {
    auto text = response_header(request, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!text) return std::nullopt;
    std::string digits = to_utf8(*text);
    std::size_t start = digits.find_first_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(digits.data() + start, digits.data() + digits.size(), length);
    if (error != std::errc() || end == digits.data() + start) return std::nullopt;
    return length;
}

// A Location may be relative to the address that answered with it.
std::optional<std::wstring> resolve_location(const std::wstring& base, const std::wstring& location) {
    DWORD size = static_cast<DWORD>(base.size() + location.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::wstring combined(size, L'\0');
        HRESULT result = UrlCombineW(base.c_str(), location.c_str(), combined.data(), &size, 0);
        if (SUCCEEDED(result)) {
            combined.resize(size);
            return combined;
        }
        if (result != E_POINTER) return std::nullopt;
        size += 1;
    }
    return std::nullopt;
}

// curl's rule, kept in windows of `low_speed_time`: fewer bytes than the
// limit asks for in one of them ends the transfer. A window with no byte at
// all ends in WinHTTP's receive timeout, which is set to its length.
class SpeedWatch {
public:
    explicit SpeedWatch(const TransferTimeouts& timeouts)
        : needed_(static_cast<std::uint64_t>(timeouts.low_speed_bytes_per_second) *
                  static_cast<std::uint64_t>(timeouts.low_speed_time.count())),
          window_(timeouts.low_speed_time),
          start_(std::chrono::steady_clock::now()) {}

    // False when the window that just ended carried too little.
    bool received(std::uint64_t bytes) {
        bytes_ += bytes;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < window_) return true;
        const bool fast_enough = bytes_ >= needed_;
        start_ = now;
        bytes_ = 0;
        return fast_enough;
    }

private:
    std::uint64_t needed_;
    std::chrono::steady_clock::duration window_;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t bytes_ = 0;
};

// Set by WinHTTP's status callback on this thread while the request is sent.
struct SecureFailure {
    DWORD flags = 0;
};

extern "C" void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || !information ||
        length < sizeof(DWORD)) {
        return;
    }
    reinterpret_cast<SecureFailure*>(context)->flags = *static_cast<DWORD*>(information);
}

// WinHTTP's own time-out, or (under wine) the socket's.
bool is_timeout(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT; }

DWORD milliseconds(std::chrono::seconds seconds) {
    const auto count = std::chrono::duration_cast<std::chrono::milliseconds>(seconds).count();
    return count <= 0 ? 1 : count >= 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(count);
}

InternetHandle open_session(const std::wstring& user_agent) {
    // The system's proxy settings (those of the user's browser, with their
    // automatic configuration) where WinHTTP can read them (Windows 8.1 on),
    // else WinHTTP's own.
    HINTERNET session = WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        session = WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return InternetHandle(session);
}

}  // namespace

HttpsClient::HttpsClient(std::string user_agent, std::filesystem::path extra_ca_file, TransferTimeouts timeouts)
    : user_agent_(std::move(user_agent)), ca_file_(std::move(extra_ca_file)), timeouts_(timeouts) {}

Result<HttpResponse> HttpsClient::get(const std::string& url, std::string_view accept, std::uint64_t max_body_bytes,
                                      const BodyObserver& observer) const {
    auto failed = [&](const std::string& reason) { return fail("request to " + url + " failed: " + reason); };
    std::optional<ExtraTrust> extra_trust;
    if (!ca_file_.empty()) {
        auto loaded = load_extra_trust(ca_file_);
        if (!loaded) return failed(loaded.error());
        extra_trust = std::move(*loaded);
    }
    InternetHandle session = open_session(to_wide(user_agent_));
    if (!session) return failed(winhttp_failure(GetLastError(), 0));
    const std::wstring accept_header = L"Accept: " + to_wide(accept);
    const DWORD connect_ms = milliseconds(timeouts_.connect);
    const DWORD stall_ms = milliseconds(timeouts_.low_speed_time);

    std::wstring address = to_wide(url);
    for (int redirects = 0;; ++redirects) {
        // Release hosting and CDNs answer with redirects as a matter of course.
        // The package address comes from the manifest and a redirect from any
        // server on the way: https alone, so the signature is never the only guard.
        if (!is_https(address)) {
            return failed(redirects == 0 ? https_failures::not_https() : https_failures::redirected_to_not_https());
        }
        auto target = crack_https_url(address);
        if (!target) return failed("the address is not a valid URL");

        InternetHandle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
        if (!connection) return failed(winhttp_failure(GetLastError(), 0));
        InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  WINHTTP_FLAG_SECURE));
        if (!request) return failed(winhttp_failure(GetLastError(), 0));
        HINTERNET handle = request.get();

        SecureFailure secure_failure;
        DWORD never_redirect = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        auto context = reinterpret_cast<DWORD_PTR>(&secure_failure);
        // Until the TLS handshake is done, each step (name, connection,
        // handshake) is given the connect limit. (wine waits for the
        // handshake as long as for a response.)
        DWORD handshake_ms = connect_ms;
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never_redirect, sizeof never_redirect) ||
            !WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
            !WinHttpSetTimeouts(handle, static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                                static_cast<int>(connect_ms), static_cast<int>(connect_ms)) ||
            !WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &handshake_ms, sizeof handshake_ms) ||
            !WinHttpAddRequestHeaders(handle, accept_header.c_str(), static_cast<DWORD>(accept_header.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return failed(winhttp_failure(GetLastError(), 0));
        }
        WinHttpSetStatusCallback(handle, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        if (extra_trust) {
            // This request alone lets an unknown root through WinHTTP's own
            // check (host name and dates stay checked), so that the chain can
            // be checked against the extra CA below, before any response is read.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (!WinHttpSetOption(handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
                return failed(winhttp_failure(GetLastError(), 0));
            }
        }

        const auto sent_at = std::chrono::steady_clock::now();
        if (!WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            const DWORD error = GetLastError();
            // wine reports a handshake cut short by the limit as a failed one.
            const bool handshake_timed_out = error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR &&
                                             std::chrono::steady_clock::now() - sent_at >= timeouts_.connect;
            if (is_timeout(error) || handshake_timed_out) {
                return failed(https_failures::no_connection_within(timeouts_));
            }
            return failed(winhttp_failure(error, secure_failure.flags));
        }
        if (extra_trust) {
            if (auto trusted = verify_with_extra_trust(*extra_trust, handle, target->host); !trusted) {
                return failed(trusted.error());
            }
        }
        // From here on only the speed limit applies.
        DWORD stall = stall_ms;
        if (!WinHttpSetTimeouts(handle, static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                                static_cast<int>(stall_ms), static_cast<int>(stall_ms)) ||
            !WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &stall, sizeof stall)) {
            return failed(winhttp_failure(GetLastError(), 0));
        }
        if (!WinHttpReceiveResponse(handle, nullptr)) {
            const DWORD error = GetLastError();
            if (is_timeout(error)) return failed(https_failures::slower_than(timeouts_));
            return failed(winhttp_failure(error, secure_failure.flags));
        }

        DWORD status = 0;
        DWORD status_size = sizeof status;
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX)) {
            return failed(winhttp_failure(GetLastError(), 0));
        }
        // The status says all: an error page is not read, so however large
        // it is (or is announced), the caller learns "404", not a size limit.
        if (!is_success(status) && !is_redirect(status)) return HttpResponse{static_cast<long>(status), {}};

        const auto length = content_length(handle);
        if (is_followed_redirect(status)) {
            if (auto location = response_header(handle, WINHTTP_QUERY_LOCATION)) {
                // Its body is never read; one announced too long is refused
                // all the same, as for any response on the way.
                if (length && *length > max_body_bytes) return failed(https_failures::too_large(max_body_bytes));
                if (redirects == https_failures::max_redirects) return failed(https_failures::too_many_redirects());
                auto next = resolve_location(address, *location);
                if (!next) return failed("redirected to an address that is not a valid URL");
                address = std::move(*next);
                continue;
            }
        }
        // A success, or a redirect that is not followed (the final response).
        if (length && *length > max_body_bytes) return failed(https_failures::too_large(max_body_bytes));
        const bool success = is_success(status);
        if (success && observer.on_start) observer.on_start(length);

        HttpResponse response{static_cast<long>(status), {}};
        SpeedWatch speed(timeouts_);
        std::vector<char> buffer(65536);
        for (;;) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(handle, &available)) {
                const DWORD error = GetLastError();
                if (is_timeout(error)) return failed(https_failures::slower_than(timeouts_));
                return failed(winhttp_failure(error, 0));
            }
            if (available == 0) break;
            DWORD got = 0;
            const DWORD wanted = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
            if (!WinHttpReadData(handle, buffer.data(), wanted, &got)) {
                const DWORD error = GetLastError();
                if (is_timeout(error)) return failed(https_failures::slower_than(timeouts_));
                return failed(winhttp_failure(error, 0));
            }
            if (got == 0) break;
            // Checked before a byte is kept: the body never grows beyond the limit.
            if (got > max_body_bytes - response.body.size()) return failed(https_failures::too_large(max_body_bytes));
            const std::string_view chunk(buffer.data(), got);
            response.body.append(chunk);
            if (success && observer.on_chunk) observer.on_chunk(chunk);
            if (!speed.received(got)) return failed(https_failures::slower_than(timeouts_));
        }
        if (length && response.body.size() != *length) {
            return failed(winhttp_failure(ERROR_WINHTTP_CONNECTION_ERROR, 0));
        }
        return response;
    }
}

}  // namespace plexora
