#include <gtest/gtest.h>

#include "base/config.hpp"
#include "update/minisign.hpp"
#include "update_fixtures.hpp"

namespace plexora {
namespace {

using testing::base64;
using testing::SigningKey;

const std::string different_key = "The signature was created with a different key than the one provided";
const std::string verification_failed = "The signature verification failed";

std::string decode(const std::string& text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    bytes.resize(length);
    return bytes;
}

// The signature file's text with line `index` replaced.
std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
    std::string text = decode(signature);
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    text.replace(start, text.find('\n', start) - start, line);
    return base64(text);
}

class UpdateSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        key_ = new SigningKey();
        other_key_ = new SigningKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }
    static SigningKey* key_;
    static SigningKey* other_key_;
};
SigningKey* UpdateSignature::key_ = nullptr;
SigningKey* UpdateSignature::other_key_ = nullptr;

TEST_F(UpdateSignature, AgreesWithTheMinisignTool) {
    const std::string package = "MZ\x90" + std::string(100000, '\x42') + "end";
    std::string tampered = package;
    tampered[5000] ^= 1;
    const std::string prehashed = key_->sign(package);
    const std::string legacy = key_->sign(package, true);
    std::string truncated_text = decode(prehashed);
    truncated_text.resize(truncated_text.find("trusted comment:"));

    struct Case {
        const char* name;
        std::string message;
        std::string signature;
        std::string expected_error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"prehashed", package, prehashed, ""},
        {"legacy", package, legacy, ""},
        {"other key", package, other_key_->sign(package), different_key},
        {"tampered package, prehashed", tampered, prehashed, verification_failed},
        {"tampered package, legacy", tampered, legacy, verification_failed},
        {"forged trusted comment", package, with_line(prehashed, 2, "trusted comment: release 9.9.9"),
         verification_failed},
        {"legacy signature claiming a prehash", package,
         with_line(legacy, 1, [&] {
             std::string line = decode(decode(legacy).substr(decode(legacy).find('\n') + 1, 100));
             line[1] = 'D';
             return base64(line);
         }()),
         verification_failed},
        {"truncated after the signature line", package, base64(truncated_text),
         "the signature is not a minisign signature file"},
        {"truncated base64", package, prehashed.substr(0, prehashed.size() / 2 + 1), "invalid base64 in the signature"},
        {"empty", package, "", "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        auto verdict = verify_minisign(c.message, c.signature, key_->public_key());
        if (c.expected_error.empty()) {
            EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
        } else {
            ASSERT_FALSE(verdict) << c.name;
            EXPECT_EQ(verdict.error(), c.expected_error) << c.name;
        }
        EXPECT_EQ(key_->tool_accepts(c.message, c.signature), c.expected_error.empty()) << c.name;
    }
}

TEST_F(UpdateSignature, BadPublicKeysAreRefused) {
    const std::string package = "MZ";
    const std::string signature = key_->sign(package);
    const std::string public_text = decode(key_->public_key());
    const struct {
        std::string key;
        const char* expected;
    } cases[] = {
        {"", "the public key is not a minisign public key"},
        {"!!!!", "invalid base64 in the public key"},
        {base64(public_text.substr(public_text.find('\n') + 1)), "the public key is not a minisign public key"},
        {base64(public_text.substr(0, public_text.size() - 8) + "\n"), "invalid base64 in the public key"},
    };
    for (const auto& c : cases) {
        auto verdict = verify_minisign(package, signature, c.key);
        ASSERT_FALSE(verdict) << c.key;
        EXPECT_EQ(verdict.error(), c.expected) << c.key;
    }
}

TEST(UpdateKey, BuiltInKeyIsAMinisignPublicKey) {
    EXPECT_EQ(config::update.public_key.size(), 152u);
    EXPECT_TRUE(check_minisign_public_key(config::update.public_key));
}

}  // namespace
}  // namespace plexora
