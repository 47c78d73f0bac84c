#pragma once
// base/: results, the built-in configuration, JSON and the app handle; used by every part.
// Results at module edges: either a value or a text meant for the user.
// Failure texts travel unchanged from the module that words them to the page.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace plexora {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

// What a failed system call means for the user, whichever system said it.
enum class SystemFailure { missing, no_space, no_access, other };

// The kind of an errno value or of a code whose category maps onto errno's.
SystemFailure system_failure_of(const std::error_code& error);

// Every operating-system failure reaches the user as "{message} (os error {n})",
// the system's own words kept for support; the failures a user can act on
// come first in Russian, saying what happened and what to do:
// "на диске не хватает места — освободите место и повторите. Подробности:
// No space left on device (os error 28)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);
std::string os_error_text(const std::error_code& error, SystemFailure kind);

// "{what happened — what to do}. Подробности: {details}": a Russian text the
// user can act on with the words it was reported in after it.
std::string explained_failure(std::string_view advice, std::string_view details);

}  // namespace plexora
