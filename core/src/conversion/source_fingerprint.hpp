#pragma once
// conversion/: the fingerprint of a PDF's bytes, by which an import of a file
// already in the library is recognised.
#include <atomic>
#include <filesystem>

#include "base/result.hpp"
#include "catalogue/known_sources.hpp"

namespace plexora {

// Reads the file through in pieces of a fixed size (any size of file, little
// memory), looking at `cancelled` between pieces: set, it fails with
// conversion_cancelled_text. Only regular files are read; a pipe or device is
// refused at once, never waited on.
Result<SourceFingerprint> fingerprint_file(const std::filesystem::path& path, const std::atomic<bool>* cancelled = nullptr);

}  // namespace plexora
