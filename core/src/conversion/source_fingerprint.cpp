/*
 * Hashes a file's bytes with BLAKE2b-256 and counts them in the same pass, so size and hash
 * describe one and the same read. The path overload only opens the file and hands it to the stream
 * overload.
 */
#include "conversion/source_fingerprint.hpp"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.hpp"
#include "tiler/pyramid_builder.hpp"

namespace plexora {

namespace {

// Large enough that the hash runs at disk speed, small enough that a cancel
// is seen within milliseconds.
constexpr std::size_t piece_bytes = 1u << 20;
constexpr std::size_t hash_bytes = crypto_generichash_BYTES;  // 32: BLAKE2b-256

}  // namespace

Result<SourceFingerprint> fingerprint_file(platform::ReadableFile& file, const std::atomic<bool>* cancelled) {
    // Returns 1 when already initialised, so repeated calls pass and only a negative value is a
    // failure.
    if (sodium_init() < 0) return fail("the hash library could not be initialised");
    crypto_generichash_state state;
    if (crypto_generichash_init(&state, nullptr, 0, hash_bytes) != 0) return fail("the hash could not be started");
    SourceFingerprint source;
    std::FILE* stream = file.stream();
    // Also clears an old error flag, which ferror below would otherwise report.
    std::rewind(stream);
    std::string piece(piece_bytes, '\0');
    for (;;) {
        if (cancelled && cancelled->load()) return fail(std::string(build_cancelled_text));
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), stream);
        if (std::ferror(stream)) return fail(os_error_text(errno));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), got);
        source.size += got;
        // With errors ruled out above, a short read means the end. A file of exactly 2 MiB takes
        // two full pieces and then an empty one.
        if (got < piece.size()) break;
    }
    std::array<unsigned char, hash_bytes> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    // 32 bytes become 64 hex digits plus the closing null.
    std::array<char, hash_bytes * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    source.hash = hex.data();
    return source;
}

Result<SourceFingerprint> fingerprint_file(const std::filesystem::path& path, const std::atomic<bool>* cancelled) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return fail(file.error());
    return fingerprint_file(*file, cancelled);
}

}  // namespace plexora
