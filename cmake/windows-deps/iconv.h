/* The iconv interface for the Windows build of poppler's C++ interface, which
 * converts between UTF-8 and UTF-16 only (its ustring). Debian ships no iconv
 * for mingw-w64, and a full one would bring hundreds of tables for two
 * conversions: utf_iconv.c does those two and refuses every other pair. */
#ifndef PLEXORA_UTF_ICONV_H
#define PLEXORA_UTF_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* to_code, const char* from_code);
size_t iconv(iconv_t descriptor, char** in, size_t* in_left, char** out, size_t* out_left);
int iconv_close(iconv_t descriptor);

#ifdef __cplusplus
}
#endif

#endif
