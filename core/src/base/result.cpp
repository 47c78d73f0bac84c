#include "base/result.hpp"

#include <cstring>

namespace plexora {

std::string os_error_text(int error_number) {
    return os_error_text(std::error_code(error_number, std::generic_category()));
}

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace plexora
