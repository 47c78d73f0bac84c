#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace plexora::platform {

namespace {
// Below this, malloc's arenas are cheaper than a mapping of our own.
constexpr std::size_t mapping_threshold = std::size_t{2} << 20;
}  // namespace

void* allocate_picture_memory(std::size_t size) noexcept {
    if (size < mapping_threshold) return std::malloc(size ? size : 1);
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    // Faulting in a fresh gigabyte 4 KiB at a time dominates decoding time;
    // transparent huge pages cut the faults by 512.
    ::madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void release_picture_memory(void* memory, std::size_t size) noexcept {
    if (!memory) return;
    if (size < mapping_threshold) std::free(memory);
    else ::munmap(memory, size);
}

std::optional<std::uint64_t> available_memory() noexcept {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "re");
    if (!meminfo) return std::nullopt;
    std::optional<std::uint64_t> available;
    std::uint64_t swap_free = 0;
    char line[256];
    while (std::fgets(line, sizeof line, meminfo)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) available = std::uint64_t{kib} * 1024;
        if (std::sscanf(line, "SwapFree: %llu kB", &kib) == 1) swap_free = std::uint64_t{kib} * 1024;
    }
    std::fclose(meminfo);
    if (!available) return std::nullopt;
    return *available + swap_free;
}

}  // namespace plexora::platform
