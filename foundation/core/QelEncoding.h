#pragma once
// Text encodings of the library: the windows-1251 tables and hexadecimal text.
// The conversions themselves are members of CQelString (QelString.h,
// implemented in QelEncoding.cpp): UTF-8 measurements, UTF-8 <-> UTF-16,
// code pages (65001 and 1251 by the library's own tables, the others through
// the platform's), Base64.

#include <cstdint>

#include "foundation/core/QelString.h"

// Code page -2: detect (UTF-8, else windows-1251).
constexpr int g_QelDetectCodePage = -2;
constexpr int g_QelUtf8CodePage = 65001;
constexpr int g_QelCp1251CodePage = 1251;

// windows-1251 byte to UTF-16 unit: ASCII as it is, the Cyrillic letters,
// Ё, ё, №, °, the quotes; every other byte from 0x80 gives "_".
char16_t QelCp1251ToUnicode(unsigned char byte);
// UTF-16 unit to windows-1251 byte: ASCII, the Cyrillic letters, Ё and ё;
// every other unit gives "?".
unsigned char QelUnicodeToCp1251(char16_t unit);
// Whether the byte is a windows-1251 Cyrillic letter (0xC0 to 0xFF).
inline bool QelIsCyrillic1251(unsigned char byte) {
    return byte >= 0xC0;
}

// Upper-case hexadecimal text, two digits a byte, the last byte first (the
// bytes read as a little-endian number, most significant digit first). Null
// for a count of 0 or less. Throws the text "Memory allocation error" when
// the text cannot be allocated.
CQelString QelBytesToHex(const void* bytes, int32_t count);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
inline int QelHexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
