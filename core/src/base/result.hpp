#pragma once
// base/: results, the built-in configuration, JSON and the app handle; used by every part.
// Results at module edges: either a value or a text meant for the user.
// Failure texts travel unchanged from the module that words them to the page.
#include <expected>
#include <string>
#include <system_error>

namespace plexora {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

// "{message} (os error {n})": the form in which every operating-system I/O
// failure reaches the user.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace plexora
