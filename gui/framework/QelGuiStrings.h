#pragma once
// The GUI's own string, number, file and address routines: conversions
// between Qt's strings and UTF-8 CQelString values at every window boundary,
// and the decoding of numeric character references that the GUI's texts
// carry. Texts are translated through the service's table (TrString.h).

#include <cstdint>
#include <functional>

#include <QString>

#include "foundation/core/QelString.h"

// The UTF-8 form of a Qt string.
CQelString CStringToQelString(const QString& text);
// The Qt string of a UTF-8 text; a maximum of 0 or more below the result's
// length cuts it to that many UTF-16 units, -1 means no limit.
QString QelStringToCString(const CQelString& text, int32_t maximum = -1);

// True when a sorts after b: bytes compared as signed 8-bit values over the
// common length, then the longer one is greater.
bool QelStringGreater(const CQelString& a, const CQelString& b);

// Exactly `digits` hexadecimal digits (either case) from the start of the
// text, or the failure value when one of them is not a hexadecimal digit.
int32_t QelParseHexDigits(const char* text, int32_t digits, int32_t failure);

// The number of leading one bits of a contiguous mask (host order), else -1.
int32_t QelMaskToPrefixLength(uint32_t mask);

// True when the host name, in small letters, begins with "xn--" or holds
// ".xn--" or "@xn--" after its first character.
bool QelHasIdnLabel(const CQelString& host);

// Deletes a file whatever its permission bits; answers as CQelFile::DeleteFile.
bool QelForceDeleteFile(const CQelString& path, bool throwFlag = false);

// The code point of the numeric character reference at text[0] ("&#" decimal
// digits ";"), with its length in bytes; -1 when there is none there. A
// reference whose value is no character (0, a surrogate half, beyond
// U+10FFFF) is no reference: the caller keeps it as text.
int32_t QelDecodeCharReference(const char* text, int32_t length, int32_t* consumed);
