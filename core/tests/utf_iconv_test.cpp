// The UTF-8 <-> UTF-16 conversions poppler's C++ interface asks of iconv:
// the system's iconv on Linux, and on Windows the small one the cross build
// links (cmake/windows-deps/utf_iconv.c), which must keep the same contract.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>

namespace {

struct Converted {
    std::string out;
    std::size_t result;
    int error;
    std::size_t in_left;
};

Converted convert(const char* to, const char* from, const std::string& in, std::size_t room) {
    iconv_t descriptor = iconv_open(to, from);
    EXPECT_NE(descriptor, reinterpret_cast<iconv_t>(-1));
    std::string input = in;
    std::string out(room, '\0');
    char* in_next = input.data();
    char* out_next = out.data();
    std::size_t in_left = input.size();
    std::size_t out_left = room;
    errno = 0;
    const std::size_t result = iconv(descriptor, &in_next, &in_left, &out_next, &out_left);
    const int error = errno;
    iconv_close(descriptor);
    out.resize(room - out_left);
    return {out, result, error, in_left};
}

TEST(UtfIconv, ConvertsWholeCharactersBothWays) {
    const std::string utf8 = "Zона \xF0\x9F\x97\xBA";  // Latin, Cyrillic and a character beyond 16 bits
    const std::string utf16le("Z\0\x3E\x04\x3D\x04\x30\x04 \0\x3D\xD8\xFA\xDD", 14);
    const std::string utf16be("\0Z\x04\x3E\x04\x3D\x04\x30\0 \xD8\x3D\xDD\xFA", 14);
    struct Case {
        const char *to, *from;
        std::string in, out;
    } cases[] = {{"UTF-16LE", "UTF-8", utf8, utf16le},
                 {"UTF-16BE", "UTF-8", utf8, utf16be},
                 {"UTF-8", "UTF-16LE", utf16le, utf8},
                 {"UTF-8", "UTF-16BE", utf16be, utf8}};
    for (const auto& c : cases) {
        const auto converted = convert(c.to, c.from, c.in, 64);
        EXPECT_EQ(converted.result, 0u) << c.from << " to " << c.to;
        EXPECT_EQ(converted.out, c.out) << c.from << " to " << c.to;
        EXPECT_EQ(converted.in_left, 0u);
    }
}

TEST(UtfIconv, StopsAtAWholeCharacterWhenTheOutputIsFull) {
    // Room for "Zо" and half of "н": the conversion stops after "о".
    const auto converted = convert("UTF-16LE", "UTF-8", "Zон", 5);
    EXPECT_EQ(converted.result, static_cast<std::size_t>(-1));
    EXPECT_EQ(converted.error, E2BIG);
    EXPECT_EQ(converted.out, std::string("Z\0\x3E\x04", 4));
    EXPECT_EQ(converted.in_left, 2u);
}

TEST(UtfIconv, RefusesBrokenInput) {
    struct Case {
        const char* from;
        std::string in;
        int error;
    } cases[] = {
        {"UTF-8", "a\xC0\xAF", EILSEQ},                    // an overlong '/'
        {"UTF-8", "a\xED\xA0\x80", EILSEQ},                // a surrogate written as UTF-8
        {"UTF-8", "a\xD0", EINVAL},                        // cut inside a character
        {"UTF-16LE", std::string("a\0\x00\xDC", 4), EILSEQ},  // a lone second half
        {"UTF-16LE", std::string("a\0\x3D\xD8", 4), EINVAL},  // cut after a first half
    };
    for (const auto& c : cases) {
        const auto converted = convert(std::string(c.from) == "UTF-8" ? "UTF-16LE" : "UTF-8", c.from, c.in, 64);
        EXPECT_EQ(converted.result, static_cast<std::size_t>(-1)) << c.from;
        EXPECT_EQ(converted.error, c.error) << c.from;
        EXPECT_EQ(converted.out.size(), std::string(c.from) == "UTF-8" ? 2u : 1u) << "the character before is kept";
    }
}

}  // namespace
