#include <sys/random.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace plexora::platform {

Status fill_random(std::span<std::byte> buffer) noexcept {
    try {
        while (!buffer.empty()) {
            ssize_t got = ::getrandom(buffer.data(), buffer.size(), 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(os_error_text(errno));
            }
            buffer = buffer.subspan(static_cast<std::size_t>(got));
        }
        return {};
    } catch (...) {
        return fail("random source unavailable");
    }
}

}  // namespace plexora::platform
