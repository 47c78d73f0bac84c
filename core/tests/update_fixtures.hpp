#pragma once
// Real peers for the update channel's tests: keys and signatures made by the
// minisign tool (the host's, also under wine), and an HTTPS server on loopback with a throw-away CA
// (update_server.hpp).
#include <sodium.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_support.hpp"
#include "update_server.hpp"

namespace plexora::testing {

inline std::string base64(std::string_view bytes) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

// Runs a minisign command in the key's folder (file names relative to it).
inline void run_minisign(const std::string& arguments, const std::filesystem::path& folder) {
    if (run_host_command("minisign " + arguments, folder) != 0) {
        throw std::runtime_error("minisign failed: " + arguments);
    }
}

// A key pair made by `minisign -G`, unencrypted, in its own folder.
class SigningKey {
public:
    SigningKey() {
        run_minisign("-G -W -p key.pub -s key.sec", folder_.path());
    }

    // The configured form: the public key file's text, base64 once more.
    std::string public_key() const { return base64(read_text(public_file())); }

    // The manifest's form: the .minisig file's text, base64 once more.
    // Prehashed (BLAKE2b-512, "ED") is the tool's default; `legacy` signs the
    // bytes themselves ("Ed").
    std::string sign(const std::string& bytes, bool legacy = false) const {
        auto message = folder_.path() / "message";
        auto signature = folder_.path() / "message.minisig";
        write_text(message, bytes);
        run_minisign(std::string(legacy ? "-l " : "") + "-S -s key.sec -m message -x message.minisig -t 'release package'",
                     folder_.path());
        return base64(read_text(signature));
    }

    // What the tool itself says about bytes and a signature in manifest form.
    bool tool_accepts(const std::string& bytes, const std::string& signature_base64) const {
        auto message = folder_.path() / "checked";
        auto signature = folder_.path() / "checked.minisig";
        write_text(message, bytes);
        std::string decoded(signature_base64.size(), '\0');
        std::size_t length = 0;
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              signature_base64.data(), signature_base64.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL) != 0) {
            return false;
        }
        decoded.resize(length);
        write_text(signature, decoded);
        return run_host_command("minisign -V -q -p key.pub -m checked -x checked.minisig", folder_.path()) == 0;
    }

    // The key files themselves, for tools that sign or verify with them.
    std::filesystem::path public_file() const { return folder_.path() / "key.pub"; }
    std::filesystem::path secret_file() const { return folder_.path() / "key.sec"; }

private:
    TempFolder folder_;
};

}  // namespace plexora::testing
