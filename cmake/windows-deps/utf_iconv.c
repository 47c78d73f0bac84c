/* UTF-8 <-> UTF-16 (LE or BE) behind the iconv interface, with iconv's
 * contract: whole characters only, pointers and counts advanced past what was
 * converted, -1 with errno E2BIG (output full), EILSEQ (invalid input) or
 * EINVAL (input ends inside a character). No byte order mark is written or
 * taken: the byte order is named. */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

enum conversion { utf8_to_utf16le = 1, utf8_to_utf16be, utf16le_to_utf8, utf16be_to_utf8 };

static int named(const char* code, const char* name) {
    for (; *code && *name; ++code, ++name) {
        char c = *code;
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (c != *name) return 0;
    }
    return *code == 0 && *name == 0;
}

iconv_t iconv_open(const char* to_code, const char* from_code) {
    intptr_t kind = 0;
    if (named(from_code, "UTF-8") && named(to_code, "UTF-16LE")) kind = utf8_to_utf16le;
    else if (named(from_code, "UTF-8") && named(to_code, "UTF-16BE")) kind = utf8_to_utf16be;
    else if (named(from_code, "UTF-16LE") && named(to_code, "UTF-8")) kind = utf16le_to_utf8;
    else if (named(from_code, "UTF-16BE") && named(to_code, "UTF-8")) kind = utf16be_to_utf8;
    if (!kind) {
        errno = EINVAL;
        return (iconv_t)-1;
    }
    return (iconv_t)kind;
}

int iconv_close(iconv_t descriptor) {
    (void)descriptor;
    return 0;
}

static void put_unit(unsigned char* out, uint32_t unit, int big_endian) {
    out[big_endian ? 0 : 1] = (unsigned char)(unit >> 8);
    out[big_endian ? 1 : 0] = (unsigned char)(unit & 0xff);
}

/* One character of UTF-8 read from in (at most left bytes): its length, or 0
 * with errno set. Overlong forms, surrogates and values past U+10FFFF are
 * invalid, as in every strict decoder. */
static size_t read_utf8(const unsigned char* in, size_t left, uint32_t* point) {
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t length;
    uint32_t value;
    if (in[0] < 0x80) { *point = in[0]; return 1; }
    if ((in[0] & 0xe0) == 0xc0) { length = 2; value = in[0] & 0x1f; }
    else if ((in[0] & 0xf0) == 0xe0) { length = 3; value = in[0] & 0x0f; }
    else if ((in[0] & 0xf8) == 0xf0) { length = 4; value = in[0] & 0x07; }
    else { errno = EILSEQ; return 0; }
    for (size_t i = 1; i < length; ++i) {
        if (i >= left) { errno = EINVAL; return 0; }
        if ((in[i] & 0xc0) != 0x80) { errno = EILSEQ; return 0; }
        value = (value << 6) | (in[i] & 0x3f);
    }
    if (value < smallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
        errno = EILSEQ;
        return 0;
    }
    *point = value;
    return length;
}

static uint32_t get_unit(const unsigned char* in, int big_endian) {
    return big_endian ? (uint32_t)(in[0] << 8 | in[1]) : (uint32_t)(in[1] << 8 | in[0]);
}

/* One character of UTF-16: its length in bytes, or 0 with errno set. */
static size_t read_utf16(const unsigned char* in, size_t left, int big_endian, uint32_t* point) {
    if (left < 2) { errno = EINVAL; return 0; }
    uint32_t first = get_unit(in, big_endian);
    if (first >= 0xdc00 && first <= 0xdfff) { errno = EILSEQ; return 0; }
    if (first < 0xd800 || first > 0xdbff) { *point = first; return 2; }
    if (left < 4) { errno = EINVAL; return 0; }
    uint32_t second = get_unit(in + 2, big_endian);
    if (second < 0xdc00 || second > 0xdfff) { errno = EILSEQ; return 0; }
    *point = 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
    return 4;
}

static size_t write_utf8(unsigned char* out, uint32_t point) {
    if (point < 0x80) { out[0] = (unsigned char)point; return 1; }
    if (point < 0x800) {
        out[0] = (unsigned char)(0xc0 | point >> 6);
        out[1] = (unsigned char)(0x80 | (point & 0x3f));
        return 2;
    }
    if (point < 0x10000) {
        out[0] = (unsigned char)(0xe0 | point >> 12);
        out[1] = (unsigned char)(0x80 | ((point >> 6) & 0x3f));
        out[2] = (unsigned char)(0x80 | (point & 0x3f));
        return 3;
    }
    out[0] = (unsigned char)(0xf0 | point >> 18);
    out[1] = (unsigned char)(0x80 | ((point >> 12) & 0x3f));
    out[2] = (unsigned char)(0x80 | ((point >> 6) & 0x3f));
    out[3] = (unsigned char)(0x80 | (point & 0x3f));
    return 4;
}

size_t iconv(iconv_t descriptor, char** in, size_t* in_left, char** out, size_t* out_left) {
    const intptr_t kind = (intptr_t)descriptor;
    if (kind < utf8_to_utf16le || kind > utf16be_to_utf8) { errno = EBADF; return (size_t)-1; }
    /* No input: reset the (stateless) conversion. */
    if (!in || !*in) return 0;
    const int from_utf8 = kind == utf8_to_utf16le || kind == utf8_to_utf16be;
    const int big_endian = kind == utf8_to_utf16be || kind == utf16be_to_utf8;
    while (*in_left > 0) {
        const unsigned char* source = (const unsigned char*)*in;
        unsigned char encoded[4];
        uint32_t point;
        size_t read, written;
        if (from_utf8) {
            read = read_utf8(source, *in_left, &point);
            if (!read) return (size_t)-1;
            if (point >= 0x10000) {
                put_unit(encoded, 0xd800 + ((point - 0x10000) >> 10), big_endian);
                put_unit(encoded + 2, 0xdc00 + ((point - 0x10000) & 0x3ff), big_endian);
                written = 4;
            } else {
                put_unit(encoded, point, big_endian);
                written = 2;
            }
        } else {
            read = read_utf16(source, *in_left, big_endian, &point);
            if (!read) return (size_t)-1;
            written = write_utf8(encoded, point);
        }
        if (written > *out_left) { errno = E2BIG; return (size_t)-1; }
        memcpy(*out, encoded, written);
        *out += written;
        *out_left -= written;
        *in += read;
        *in_left -= read;
    }
    return 0;
}
