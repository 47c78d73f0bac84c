#include <windows.h>

#include "platform/platform.hpp"

namespace plexora::platform {

void* allocate_picture_memory(std::size_t size) noexcept {
    return VirtualAlloc(nullptr, size ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_picture_memory(void* memory, std::size_t) noexcept {
    if (memory) VirtualFree(memory, 0, MEM_RELEASE);
}

// VirtualAlloc commits the whole block at once; pages are still zeroed on
// first touch, but Windows has no call that does it ahead without writing.
void commit_picture_memory(void*, std::size_t, std::size_t) noexcept {}

}  // namespace plexora::platform
