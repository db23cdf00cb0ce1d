// Editing members of CQelString: trimming, cutting words, tokens and lines,
// replacing and filling, case mapping, collation; and QelParseInt64.

#include "foundation/core/QelStringEdit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelMask.h"
#include "foundation/core/QelString.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool InSet(const CQelString& set, char c) {
    return set.Length() > 0 && std::memchr(set.CStr(), c, size_t(set.Length())) != nullptr;
}

// The string without its leading blanks (a copy; null when nothing is left).
CQelString SkipBlanks(const CQelString& s) {
    int32_t i = 0;
    while (i < s.Length() && IsBlank(s.CStr()[i]))
        ++i;
    return i == 0 ? s : s.Mid(i);
}

} // namespace

// --- trimming and cutting ----------------------------------------------------------

CQelString CQelString::Trim(bool left, bool right, CQelString set) const {
    const char* p = CStr();
    int32_t i = 0, end = Length();
    if (left)
        while (i < end && InSet(set, p[i]))
            ++i;
    if (right)
        while (end > i && InSet(set, p[end - 1]))
            --end;
    return Mid(i, end - i);
}

CQelString CQelString::CutWord() {
    *this = SkipBlanks(*this);
    const char* p = CStr();
    int32_t len = Length();
    CQelString word;
    if (len > 0 && p[0] == '"') {
        const void* close = std::memchr(p + 1, '"', size_t(len - 1));
        int32_t q = close ? int32_t(static_cast<const char*>(close) - p) : len;
        word = Mid(1, q - 1);
        *this = close ? Mid(q + 1) : CQelString();
    } else {
        int32_t q = 0;
        while (q < len && !IsBlank(p[q]))
            ++q;
        word = Mid(0, q);
        *this = q < len ? Mid(q + 1) : CQelString();
    }
    *this = SkipBlanks(*this);
    return word;
}

CQelString CQelString::CutToken(bool cut, bool skip, CQelString set) {
    const char* p = CStr();
    int32_t len = Length(), i = 0;
    if (skip)
        while (i < len && InSet(set, p[i]))
            ++i;
    int32_t j = i;
    while (j < len && !InSet(set, p[j]))
        ++j;
    CQelString token = Mid(i, j - i);
    if (cut) {
        while (j < len && InSet(set, p[j]))
            ++j;
        *this = Mid(j);
    }
    return token;
}

CQelString CQelString::CutToken(const char* separators) {
    return CutToken(true, true, CQelString(separators));
}

// --- lines -----------------------------------------------------------------------------

int32_t CQelString::FindLineEnd(int32_t start, int32_t* breakLength, int32_t* lineLength, int32_t end,
                                int32_t* nextStart, CQelString* breakText) const {
    // The break texts are views over static bytes: no copy is made for them.
    static const char kBreaks[] = "\r\n\r";
    int32_t len = Length();
    if (end == -1 || end > len)
        end = len;
    int32_t pos = -1, brk = 0;
    if (start >= 0 && start < end) {
        const char* p = CStr();
        pos = start;
        while (pos < end && p[pos] != '\r' && p[pos] != '\n')
            ++pos;
        if (pos < end)
            brk = pos + 1 < end && (p[pos] ^ p[pos + 1]) == 7 ? 2 : 1;
    }
    if (breakLength)
        *breakLength = brk;
    if (lineLength)
        *lineLength = pos < 0 ? 0 : pos - start;
    if (nextStart)
        *nextStart = pos < 0 ? -1 : pos + brk;
    if (breakText) {
        breakText->Empty();
        if (brk > 0)
            breakText->Attach(CStr()[pos] == '\r' ? kBreaks : kBreaks + 1, brk);
    }
    return pos;
}

CQelString CQelString::CutLine(bool cut, bool strip, bool shared, CQelString* breakText) {
    int32_t brk = 0, next = 0;
    int32_t pos = FindLineEnd(0, &brk, nullptr, -1, &next, breakText);
    if (pos < 0)
        return CQelString();
    int32_t n = strip ? pos : pos + brk;
    CQelString line = shared ? MidShared(0, n) : Left(n);
    if (cut)
        *this = shared ? MidShared(next) : Mid(next);
    return line;
}

CQelString CQelString::WithoutLineEnd() const {
    int32_t len = Length();
    const char* p = CStr();
    if (len >= 2 && p[len - 2] == '\r' && p[len - 1] == '\n')
        return Left(len - 2);
    if (len >= 1 && (p[len - 1] == '\r' || p[len - 1] == '\n'))
        return Left(len - 1);
    return *this;
}

// --- replacing and filling -------------------------------------------------------------

int32_t CQelString::Replace(CQelString from, CQelString to) {
    if (from.Length() == 0)
        return 0;
    CQelBuffer out(uint64_t(Length()) + 1024);
    int32_t count = 0, done = 0;
    for (int32_t at; (at = FindFrom(done, from)) >= 0; done = at + from.Length(), ++count) {
        out.Append(CStr() + done, at - done);
        out.AppendString(to);
    }
    if (count == 0)
        return 0;
    out.Append(CStr() + done, Length() - done);
    // A result that could not be assembled (memory, or beyond the longest
    // string) leaves the string as it was instead of emptying it.
    if (!out.IsOk() || out.Length() > uint64_t(kMaxLength))
        return 0;
    *this = out.ToString();
    return count;
}

int32_t CQelString::ReplaceChar(char from, char to) {
    int32_t first = FindChar(from);
    if (first < 0 || from == to)
        return first < 0 ? 0 : int32_t(std::count(CStr() + first, CStr() + Length(), from));
    char* p = MakePrivate();
    if (!p)
        return 0;
    int32_t count = 0;
    for (int32_t i = first, len = Length(); i < len; ++i)
        if (p[i] == from) {
            p[i] = to;
            ++count;
        }
    return count;
}

int32_t CQelString::Fill(int32_t position, int32_t count, char byte) {
    if (position < 0 || count <= 0 || int64_t(position) + count > Length())
        return 0;
    char* p = MakePrivate();
    if (!p)
        return 0;
    std::memset(p + position, static_cast<unsigned char>(byte), size_t(count));
    return count;
}

int32_t CQelString::FillAll(char byte) {
    return Fill(0, Length(), byte);
}

// --- case mapping ----------------------------------------------------------------------

namespace {

// The case tables, built at compile time from the pairs of upper- and
// lower-case bytes: ASCII letters, the space, and the Cyrillic letters of
// windows-1251 (0xC0..0xDF with 0xE0..0xFF, Ё 0xA8 with ё 0xB8). Every other
// byte maps to itself.
using CaseTable = std::array<unsigned char, 256>;

constexpr CaseTable BuildCaseTable(bool toLower) {
    CaseTable t{};
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = static_cast<unsigned char>(i);
    auto pair = [&](int upper, int lower) {
        if (toLower)
            t[size_t(upper)] = static_cast<unsigned char>(lower);
        else
            t[size_t(lower)] = static_cast<unsigned char>(upper);
    };
    for (int i = 0; i < 26; ++i)
        pair(0x41 + i, 0x61 + i);
    pair(0x20, 0x20);
    for (int i = 0; i < 32; ++i)
        pair(0xC0 + i, 0xE0 + i);
    pair(0xA8, 0xB8);
    return t;
}

constexpr CaseTable kLowerTable = BuildCaseTable(true);
constexpr CaseTable kUpperTable = BuildCaseTable(false);

// One code point of UTF-8 text at p (n bytes left); *used gets its byte count.
// Four-byte sequences read as '_'; a byte that starts no complete two- or
// three-byte sequence reads as the code point of its own value.
uint32_t DecodeForCase(const unsigned char* p, int32_t n, int32_t* used) {
    auto cont = [&](int32_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    *used = 1;
    if ((p[0] & 0xE0) == 0xC0 && cont(1)) {
        *used = 2;
        return uint32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
    }
    if ((p[0] & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        *used = 3;
        return uint32_t(p[0] & 0x0F) << 12 | uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    }
    if ((p[0] & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        *used = 4;
        return '_';
    }
    return p[0];
}

uint32_t MapCase(uint32_t c, bool toLower) {
    if (toLower) {
        if ((c >= 0x0410 && c <= 0x042F) || (c >= 'A' && c <= 'Z'))
            return c + 0x20;
        return c == 0x0401 ? 0x0451 : c;
    }
    if ((c >= 0x0430 && c <= 0x044F) || (c >= 'a' && c <= 'z'))
        return c - 0x20;
    return c == 0x0451 ? 0x0401 : c;
}

void AppendUtf8(CQelBuffer& out, uint32_t c) {
    unsigned char b[3];
    int32_t n = 0;
    if (c < 0x80) {
        b[n++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
        b[n++] = static_cast<unsigned char>(0xC0 | c >> 6);
        b[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
        b[n++] = static_cast<unsigned char>(0xE0 | c >> 12);
        b[n++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
        b[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    out.Append(b, n);
}

CQelString MapUtf8(const CQelString& s, bool toLower) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.CStr());
    int32_t len = s.Length();
    CQelBuffer out(uint64_t(len) + 10);
    for (int32_t i = 0, used = 0; i < len; i += used)
        AppendUtf8(out, MapCase(DecodeForCase(p + i, len - i, &used), toLower));
    if (out.Length() > uint64_t(CQelString::kMaxLength))
        return CQelString();
    return out.ToString();
}

CQelString MapBytes(const CQelString& s, const CaseTable& table, bool asciiOnly, bool toLower) {
    CQelString result(s);
    char* p = nullptr;
    for (int32_t i = 0, len = s.Length(); i < len; ++i) {
        auto b = static_cast<unsigned char>(s.CStr()[i]);
        unsigned char m = table[b];
        if (asciiOnly && !((toLower ? b >= 'A' && b <= 'Z' : b >= 'a' && b <= 'z')))
            m = b;
        if (m == b)
            continue;
        if (!p && !(p = result.MakePrivate()))
            return CQelString();
        p[i] = static_cast<char>(m);
    }
    return result;
}

CQelString MapCaseFor(const CQelString& s, int codePage, bool toLower) {
    if (codePage == -2 || codePage == 65001)
        return MapUtf8(s, toLower);
    const CaseTable& table = toLower ? kLowerTable : kUpperTable;
    return MapBytes(s, table, !(codePage == 1251 || codePage == -1), toLower);
}

} // namespace

CQelString CQelString::ToLower(int codePage) const {
    return MapCaseFor(*this, codePage, true);
}

CQelString CQelString::ToUpper(int codePage) const {
    return MapCaseFor(*this, codePage, false);
}

// --- collation -------------------------------------------------------------------------
//
// The order is fixed and never depends on the process locale: UTF-16 code
// units compared as unsigned numbers. Types 1 and 2 move the Cyrillic Ё and ё
// to their alphabetical places (Ё after Е and before Ж, ё after е and before
// ж) and keep every other Cyrillic letter's relative order. Type 3 is the
// plain code-unit order.

namespace {

uint32_t CollationKey(uint32_t u) {
    if (u == 0x0401)
        return 0x0415;
    if (u == 0x0451)
        return 0x0436;
    if (u >= 0x0436 && u <= 0x044F)
        return u + 1;
    if (u >= 0x0402 && u <= 0x0415)
        return u - 1;
    return u;
}

uint32_t UnitAt(const CQelString& s, int32_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.CStr()) + 2 * i;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

int Sign(int64_t d) {
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

int CompareUtf16(const CQelString& a, const CQelString& b) {
    int32_t na = a.Length() / 2, nb = b.Length() / 2;
    for (int32_t i = 0, n = na < nb ? na : nb; i < n; ++i) {
        uint32_t ua = UnitAt(a, i), ub = UnitAt(b, i);
        if (ua == ub)
            continue;
        // Moving ё leaves one tie (я and ѐ share a key): distinct units never
        // compare equal, so the raw units decide a tie.
        uint32_t ka = CollationKey(ua), kb = CollationKey(ub);
        return ka != kb ? Sign(int64_t(ka) - kb) : Sign(int64_t(ua) - ub);
    }
    return Sign(int64_t(na) - nb);
}

int CompareWide(const char16_t* a, const char16_t* b) {
    static const char16_t kEmpty[1] = {0};
    a = a ? a : kEmpty;
    b = b ? b : kEmpty;
    for (; *a && *a == *b; ++a, ++b) {
    }
    return Sign(int32_t(*a) - int32_t(*b));
}

} // namespace

int CQelString::CollateCompare(const CQelString& other, int type) const {
    switch (type) {
    case 1:
        return CompareUtf16(*this, other);
    case 2:
        return CompareUtf16(Utf8ToUnicode(*this, false), Utf8ToUnicode(other, false));
    case 3:
        return CompareWide(WCStr(), other.WCStr());
    default:
        return Compare(other);
    }
}

// --- file-name masks -------------------------------------------------------------------

bool CQelString::MatchMask(CQelString mask, int caseSensitive) const {
    return QelMatchFileMask(*this, mask, caseSensitive > 0);
}

// --- integers --------------------------------------------------------------------------

namespace {

// Accumulates digits from position i as a negative number, so that the
// smallest 64-bit value fits. Stops at a non-digit, at the length, or before
// a digit that would overflow (*overflow set).
int32_t AccumulateNegative(const char* text, int32_t i, int32_t length, int64_t* acc, bool* overflow) {
    constexpr int64_t kMin = INT64_MIN;
    for (*acc = 0, *overflow = false; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (*acc < (kMin + digit) / 10) {
            *overflow = true;
            break;
        }
        *acc = *acc * 10 - digit;
    }
    return i;
}

} // namespace

bool QelParseInt64(const char* text, int64_t* value, int32_t length, int32_t* stopPosition,
                   const char* allowedTerminators) {
    auto stopAt = [&](int32_t position) {
        if (stopPosition)
            *stopPosition = position;
        return false;
    };
    if (!text)
        return stopAt(0);
    if (length == -1) {
        size_t n = std::strlen(text);
        length = n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n);
    }
    if (length <= 0)
        return stopAt(0);
    int32_t i = 0;
    bool negative = text[0] == '-';
    if (negative || text[0] == '+')
        i = 1;
    if (i >= length || text[i] < '0' || text[i] > '9')
        return stopAt(i);
    int64_t acc = 0;
    bool overflow = false;
    i = AccumulateNegative(text, i, length, &acc, &overflow);
    stopAt(i);
    // A number too large for 64 bits always fails, even when its next digit
    // is among the allowed terminators.
    if (overflow)
        return false;
    if (i < length && text[i] != 0 && !(allowedTerminators && std::strchr(allowedTerminators, text[i])))
        return false;
    if (!negative && acc == INT64_MIN)
        return false;
    if (value)
        *value = negative ? acc : -acc;
    return true;
}
