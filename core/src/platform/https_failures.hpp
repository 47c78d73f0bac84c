#pragma once
// The words both HTTPS backends use for the limits they enforce, so that a
// refusal reads the same on every system.
#include <cstdint>
#include <string>

#include "platform/https_client.hpp"

namespace plexora::https_failures {

inline constexpr int max_redirects = 5;

// "64 KiB", "1 MiB", "1000 bytes": a size as a limit is usually written.
std::string describe_size(std::uint64_t bytes);

std::string too_large(std::uint64_t max_body_bytes);
std::string too_many_redirects();
std::string not_https();
std::string redirected_to_not_https();
std::string no_connection_within(const TransferTimeouts& timeouts);
std::string slower_than(const TransferTimeouts& timeouts);

}  // namespace plexora::https_failures
