// Wildcard matching over bytes and UTF-16 units, segment by segment between
// the "*", in constant memory.

#include "foundation/core/QelWildcard.h"

namespace {

// Characters of a text: bytes, or little-endian 16-bit units.
struct ByteUnits {
    const unsigned char* m_Bytes;
    int32_t m_Count;
    explicit ByteUnits(const CQelString& s)
        : m_Bytes(reinterpret_cast<const unsigned char*>(s.CStr())), m_Count(s.Length()) {}
    uint32_t operator[](int32_t i) const { return m_Bytes[i]; }
};

struct WideUnits {
    const unsigned char* m_Bytes;
    int32_t m_Count;
    explicit WideUnits(const CQelString& s)
        : m_Bytes(reinterpret_cast<const unsigned char*>(s.CStr())), m_Count(s.Length() / 2) {}
    uint32_t operator[](int32_t i) const { return m_Bytes[2 * i] | uint32_t(m_Bytes[2 * i + 1]) << 8; }
};

// Whether the n pattern characters from pi match the n text characters from
// ti ("?" matches any).
template <class Units>
bool SegmentAt(const Units& text, int32_t ti, const Units& pattern, int32_t pi, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t c = pattern[pi + i];
        if (c != '?' && c != text[ti + i])
            return false;
    }
    return true;
}

// The first offset in [from, end - n] where the segment fits, or -1.
template <class Units>
int32_t FindSegment(const Units& text, int32_t from, int32_t end, const Units& pattern, int32_t pi,
                    int32_t n) {
    for (int32_t k = from; k + n <= end; ++k)
        if (SegmentAt(text, k, pattern, pi, n))
            return k;
    return -1;
}

template <class Units> int32_t NextStar(const Units& pattern, int32_t from) {
    for (int32_t i = from; i < pattern.m_Count; ++i)
        if (pattern[i] == '*')
            return i;
    return -1;
}

// The pattern is cut at its "*" into segments. The one before the first "*"
// must match the text's start, the one after the last "*" its end; each
// segment between is placed at its earliest fit after the one before it.
// The earliest fit is never worse than a later one (whatever a later fit
// leaves for the segments after it, the earliest leaves too), so no placement
// is tried twice: the time is at most the text length times the longest
// segment, the memory constant. The answers are those of trying every way.
template <class Units> bool Match(const CQelString& textString, const CQelString& patternString) {
    Units text(textString), pattern(patternString);
    const int32_t n = text.m_Count, m = pattern.m_Count;
    const int32_t first = NextStar(pattern, 0);
    if (first < 0)
        return n == m && SegmentAt(text, 0, pattern, 0, m);
    int32_t last = m - 1;
    while (pattern[last] != '*')
        --last;
    const int32_t tail = m - 1 - last;
    if (int64_t(first) + tail > n || !SegmentAt(text, 0, pattern, 0, first) ||
        !SegmentAt(text, n - tail, pattern, last + 1, tail))
        return false;
    const int32_t end = n - tail;
    int32_t at = first;
    for (int32_t pi = first + 1; pi < last;) {
        const int32_t star = NextStar(pattern, pi);
        const int32_t length = star - pi;
        if (length > 0) {
            const int32_t found = FindSegment(text, at, end, pattern, pi, length);
            if (found < 0)
                return false;
            at = found + length;
        }
        pi = star + 1;
    }
    return true;
}

} // namespace

bool QelWildcardMatch(const CQelString& text, CQelString pattern) {
    return Match<ByteUnits>(text, pattern);
}

bool QelWildcardMatchWide(const CQelString& text, CQelString pattern) {
    return Match<WideUnits>(text, pattern);
}

bool QelWildcardMatchUtf8(const CQelString& text, CQelString pattern) {
    CQelString wideText = CQelString::Utf8ToUnicode(text, false);
    CQelString widePattern = CQelString::Utf8ToUnicode(pattern, false);
    // A conversion that failed for want of memory must not pass as a match
    // of empty texts.
    if ((text.Length() > 0 && wideText.Length() == 0) || (pattern.Length() > 0 && widePattern.Length() == 0))
        return false;
    return QelWildcardMatchWide(wideText, widePattern);
}
