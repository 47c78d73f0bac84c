#include "picture/memory_room.hpp"

#include <limits>

#include "platform/platform.hpp"

namespace plexora {

bool MemoryRoom::allows(std::uint64_t bytes) const {
    if (fixed_) return bytes <= *fixed_;
    if (bytes > std::numeric_limits<std::size_t>::max()) return false;
    if (const auto available = platform::available_memory(); available && bytes > *available) return false;
    // Where the system promises more than it has (overcommitting), the trial
    // succeeds anyway; where it keeps count (a limit on the process, Windows'
    // commit charge) it is the real answer.
    const auto size = static_cast<std::size_t>(bytes);
    void* trial = platform::allocate_picture_memory(size);
    if (!trial) return false;
    platform::release_picture_memory(trial, size);
    return true;
}

std::string too_large_text(std::uint32_t width, std::uint32_t height) {
    return "Недостаточно памяти для изображения карты " + std::to_string(width) + " × " + std::to_string(height);
}

}  // namespace plexora
