#include "update/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace plexora {

namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view untrusted_prefix = "untrusted comment: ";

struct PublicKey {
    std::array<unsigned char, key_id_size> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, key_id_size> key_id;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

Status ensure_sodium() {
    // Idempotent and thread-safe; only fails when the library cannot work.
    if (sodium_init() < 0) return fail("the signature library could not be initialised");
    return {};
}

Result<std::vector<unsigned char>> decode_base64(std::string_view text, std::string_view what) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("invalid base64 in " + std::string(what));
    }
    bytes.resize(length);
    return bytes;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto newline = text.find('\n');
        auto line = text.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& target, const unsigned char* source) {
    std::memcpy(target.data(), source, N);
}

Result<PublicKey> read_public_key(std::string_view base64_text) {
    auto text = decode_base64(base64_text, "the public key");
    if (!text) return fail(text.error());
    auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
        return fail("the public key is not a minisign public key");
    }
    auto bytes = decode_base64(lines[1], "the public key");
    if (!bytes) return fail(bytes.error());
    if (bytes->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return fail("the public key is not a minisign Ed25519 public key");
    }
    PublicKey key;
    copy_into(key.key_id, bytes->data() + 2);
    copy_into(key.key, bytes->data() + 2 + key_id_size);
    return key;
}

Result<Signature> read_signature(std::string_view base64_text) {
    auto text = decode_base64(base64_text, "the signature");
    if (!text) return fail(text.error());
    auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix)) {
        return fail("the signature is not a minisign signature file");
    }
    auto bytes = decode_base64(lines[1], "the signature");
    if (!bytes) return fail(bytes.error());
    if (bytes->size() != 2 + key_id_size + crypto_sign_BYTES || (*bytes)[0] != 'E' ||
        ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) {
        return fail("the signature uses an unsupported algorithm or has the wrong length");
    }
    Signature signature;
    signature.prehashed = (*bytes)[1] == 'D';
    copy_into(signature.key_id, bytes->data() + 2);
    copy_into(signature.signature, bytes->data() + 2 + key_id_size);
    if (!lines[2].starts_with(trusted_prefix)) return fail("the signature has no trusted comment");
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3], "the global signature");
    if (!global) return fail(global.error());
    if (global->size() != crypto_sign_BYTES) return fail("the global signature has the wrong length");
    copy_into(signature.global_signature, global->data());
    return signature;
}

}  // namespace

Status check_minisign_public_key(std::string_view public_key_base64) {
    auto key = read_public_key(public_key_base64);
    if (!key) return fail(key.error());
    return {};
}

Status verify_minisign(std::string_view message, std::string_view signature_base64,
                       std::string_view public_key_base64) {
    if (auto ready = ensure_sodium(); !ready) return ready;
    auto key = read_public_key(public_key_base64);
    if (!key) return fail(key.error());
    auto signature = read_signature(signature_base64);
    if (!signature) return fail(signature.error());
    if (signature->key_id != key->key_id) {
        return fail("The signature was created with a different key than the one provided");
    }

    constexpr std::string_view failed = "The signature verification failed";
    const auto* message_bytes = reinterpret_cast<const unsigned char*>(message.data());
    int verdict;
    if (signature->prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
        crypto_generichash(digest.data(), digest.size(), message_bytes, message.size(), nullptr, 0);
        verdict = crypto_sign_verify_detached(signature->signature.data(), digest.data(), digest.size(), key->key.data());
    } else {
        verdict = crypto_sign_verify_detached(signature->signature.data(), message_bytes, message.size(), key->key.data());
    }
    if (verdict != 0) return fail(std::string(failed));

    // The trusted comment is bound to this signature by the global signature.
    std::string global_message(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
    global_message += signature->trusted_comment;
    if (crypto_sign_verify_detached(signature->global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key->key.data()) != 0) {
        return fail(std::string(failed));
    }
    return {};
}

}  // namespace plexora
