#pragma once
// Real peers for the update channel's tests: keys and signatures made by the
// minisign tool, and an HTTPS server on loopback with a throw-away CA
// (update_server.hpp).
#include <sodium.h>

#include <cstdlib>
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

inline void run_command(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

inline std::string shell_quote(const std::filesystem::path& path) { return '\'' + path.string() + "'"; }

// A key pair made by `minisign -G`, unencrypted, in its own folder.
class SigningKey {
public:
    SigningKey() {
        run_command("minisign -G -W -p " + shell_quote(public_file()) + " -s " + shell_quote(secret_file()));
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
        run_command("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(secret_file()) + " -m " +
                    shell_quote(message) + " -x " + shell_quote(signature) + " -t 'release package'");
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
        return std::system(("minisign -V -q -p " + shell_quote(public_file()) + " -m " + shell_quote(message) +
                            " -x " + shell_quote(signature) + " >/dev/null 2>&1")
                               .c_str()) == 0;
    }

    // The key files themselves, for tools that sign or verify with them.
    std::filesystem::path public_file() const { return folder_.path() / "key.pub"; }
    std::filesystem::path secret_file() const { return folder_.path() / "key.sec"; }

private:
    TempFolder folder_;
};

}  // namespace plexora::testing
