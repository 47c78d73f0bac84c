// Windows backend of the random seam: the system's preferred generator.
#include <windows.h>
#include <bcrypt.h>

#include <system_error>

#include "platform/platform.hpp"

namespace plexora::platform {

Status fill_random(std::span<std::byte> buffer) noexcept {
    try {
        while (!buffer.empty()) {
            ULONG chunk = buffer.size() > 0x40000000u ? 0x40000000u : static_cast<ULONG>(buffer.size());
            NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer.data()), chunk,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            if (!BCRYPT_SUCCESS(status)) {
                return fail("BCryptGenRandom failed (status " + std::to_string(static_cast<unsigned long>(status)) + ")");
            }
            buffer = buffer.subspan(chunk);
        }
        return {};
    } catch (...) {
        return fail("random source unavailable");
    }
}

}  // namespace plexora::platform
