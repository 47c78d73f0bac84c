#pragma once
// RFC 3339 date-times, as release manifests stamp their publication time.
#include <string_view>

#include "base/result.hpp"

namespace plexora {

// Accepts "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)" (the "T" and "Z" in either
// case, or a blank for the "T" as the RFC's note allows) with every field in
// range, leap days and a leap second included. The error is the reason.
Status check_rfc3339_date_time(std::string_view text);

}  // namespace plexora
