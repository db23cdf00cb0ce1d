#pragma once
// Free routines that go with the editing members of CQelString: parsing a
// decimal 64-bit integer out of a byte text, comparing texts without the case
// of their ASCII letters.

#include <cstdint>
#include <string_view>

// Reads a decimal integer with an optional sign from text (length bytes; -1:
// up to the terminating zero). True and *value when the number ends at the
// length, at a zero byte, or at a byte of allowedTerminators (a zero-terminated
// text; null: none). *stopPosition (optional) gets the index of the first byte
// not taken. A number outside the 64-bit range fails. On failure *value is
// left as it was.
bool QelParseInt64(const char* text, int64_t* value, int32_t length = -1, int32_t* stopPosition = nullptr,
                   const char* allowedTerminators = nullptr);

// True when the texts are equal but for the case of ASCII letters (other
// bytes compare as they are: names in the file table, DNS names).
inline bool QelAsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}
