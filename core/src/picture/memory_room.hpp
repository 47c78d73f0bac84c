#pragma once
// Room in memory for what a file asks us to hold. Every allocation whose size
// comes from a PDF's values (a row buffer from a declared width, a decoder's
// whole-picture buffer, the tiler's bands) is asked for here before it is
// made, so that a picture too large for the machine is refused at once
// instead of taking the memory first.
#include <cstdint>
#include <optional>
#include <string>

namespace plexora {

class MemoryRoom {
public:
    // The machine's room: what the system can still give (physical memory
    // available and free swap), and a trial allocation of that size, which
    // also meets any limit set on the process.
    MemoryRoom() = default;
    // A fixed figure in place of the machine's, for tests.
    static MemoryRoom fixed(std::uint64_t bytes) { return MemoryRoom(bytes); }

    // Whether `bytes` more can be had now.
    bool allows(std::uint64_t bytes) const;

private:
    explicit MemoryRoom(std::uint64_t bytes) : fixed_(bytes) {}
    std::optional<std::uint64_t> fixed_;
};

// The user's text for a picture that needs more memory than there is.
std::string too_large_text(std::uint32_t width, std::uint32_t height);

}  // namespace plexora
