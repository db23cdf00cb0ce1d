#pragma once
// Wildcard matching: "*" matches any run of characters (also none), "?"
// exactly one character, every other character only itself; no escapes, no
// character classes, case-sensitive. The byte form reads characters as bytes,
// the wide form as the 16-bit units of UTF-16 text held in a CQelString (two
// bytes a unit, little-endian), the UTF-8 form as code points (through
// UTF-16). A memo of the suffix pairs already tried keeps patterns with many
// "*" from taking exponential time.

#include <cstdint>

#include "foundation/core/QelString.h"

// Two-bit cells, one per pair (remaining text length t, remaining pattern
// length p), 0 <= t <= text length, 0 <= p <= pattern length, stored at
// t + p * (text length + 1), four a byte, lowest bits first. Values: 0 not yet
// known, 1 match, 3 no match. A memo whose table could not be allocated keeps
// nothing, so matching stays correct, only slower.
class QelMatchMemo {
public:
    QelMatchMemo(int32_t textLength, int32_t patternLength);
    ~QelMatchMemo();
    QelMatchMemo(const QelMatchMemo&) = delete;
    QelMatchMemo& operator=(const QelMatchMemo&) = delete;

    bool Contains(int32_t t, int32_t p) const;
    int Get(int32_t t, int32_t p) const;       // 0 outside the table
    void Set(int32_t t, int32_t p, int value); // outside the table or above 3: nothing
    bool HasTable() const { return m_Cells != nullptr; }

private:
    uint64_t Index(int32_t t, int32_t p) const {
        return uint64_t(t) + uint64_t(p) * (uint64_t(m_TextLength) + 1);
    }

    unsigned char* m_Cells = nullptr;
    int32_t m_TextLength;
    int32_t m_PatternLength;
};

// True when the byte text matches the byte pattern.
bool QelWildcardMatch(const CQelString& text, CQelString pattern);
// True when the UTF-16 text matches the UTF-16 pattern (lengths: bytes / 2).
bool QelWildcardMatchWide(const CQelString& text, CQelString pattern);
// True when the UTF-8 text matches the UTF-8 pattern, "?" standing for one
// UTF-16 unit (one character outside the supplementary planes).
bool QelWildcardMatchUtf8(const CQelString& text, CQelString pattern);
