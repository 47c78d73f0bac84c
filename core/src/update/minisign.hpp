#pragma once
// minisign signatures (Ed25519), as the release packages are signed.
#include <string_view>

#include "base/result.hpp"

namespace plexora {

// Checks `message` against a minisign signature file with a minisign public
// key. Both arrive as their whole text (comment lines included) encoded once
// more in base64, as the manifest and the build configuration carry them.
//
// The key ids must match, the Ed25519 signature must hold over the message
// (or over its BLAKE2b-512 hash when the signature says "ED"), and the global
// signature must hold over the signature and its trusted comment. Errors:
// "The signature was created with a different key than the one provided",
// "The signature verification failed", or a text naming the malformed part.
Status verify_minisign(std::string_view message, std::string_view signature_base64,
                       std::string_view public_key_base64);

// Only that the configured key reads as a minisign public key.
Status check_minisign_public_key(std::string_view public_key_base64);

}  // namespace plexora
