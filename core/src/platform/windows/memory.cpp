#include <windows.h>

#include "platform/platform.hpp"

namespace plexora::platform {

void* allocate_picture_memory(std::size_t size) noexcept {
    return VirtualAlloc(nullptr, size ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_picture_memory(void* memory, std::size_t) noexcept {
    if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

// What can still be committed: physical memory and page file together, as
// the commit charge counts them.
std::optional<std::uint64_t> available_memory() noexcept {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullAvailPageFile;
}

}  // namespace plexora::platform
