#pragma once
// conversion/: the fingerprint of a PDF's bytes, by which an import of a file
// already in the library is recognised.
#include <atomic>
#include <filesystem>

#include "base/result.hpp"
#include "catalogue/known_sources.hpp"
#include "platform/platform.hpp"

namespace plexora {

// Reads the opened file through from its start in pieces of a fixed size (any
// size of file, little memory), looking at `cancelled` between pieces: set,
// it fails with conversion_cancelled_text. The file's position is left at
// its end.
Result<SourceFingerprint> fingerprint_file(platform::ReadableFile& file, const std::atomic<bool>* cancelled = nullptr);
// The same for the file at `path`, opened for it: only a regular file is
// read; a pipe or device is refused at once, never waited on.
Result<SourceFingerprint> fingerprint_file(const std::filesystem::path& path, const std::atomic<bool>* cancelled = nullptr);

}  // namespace plexora
