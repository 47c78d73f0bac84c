#include "platform/https_failures.hpp"

namespace plexora::https_failures {

std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = 1024 * kib;
    if (bytes != 0 && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes != 0 && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string too_large(std::uint64_t max_body_bytes) {
    return "the response is larger than the limit of " + describe_size(max_body_bytes);
}

std::string too_many_redirects() { return "more than " + std::to_string(max_redirects) + " redirects"; }

std::string not_https() { return "the address is not https"; }

std::string redirected_to_not_https() { return "redirected to an address that is not https"; }

std::string no_connection_within(const TransferTimeouts& timeouts) {
    return "no connection within " + std::to_string(timeouts.connect.count()) + " s";
}

std::string slower_than(const TransferTimeouts& timeouts) {
    return "the transfer was slower than " +
           describe_size(static_cast<std::uint64_t>(timeouts.low_speed_bytes_per_second)) + "/s for " +
           std::to_string(timeouts.low_speed_time.count()) + " s";
}

}  // namespace plexora::https_failures
