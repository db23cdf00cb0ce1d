// The lexer of the expression language: operators, numbers with units and
// day clocks, function calls with their argument lists, and value names.
// Names and units are matched without regard to ASCII case; blanks are the
// space character only.

#include "service/shaper/ArithmeticExpression.h"

#include <cstring>

namespace {

struct SUnit {
    const char* m_Word;
    uint64_t m_Multiplier;
};

// Tried in this order; the first match wins.
constexpr SUnit kUnits[] = {
    {"kbit/s", 128},
    {"mbit/s", 131072},
    {"gbit/s", 134217728},
    {"tbit/s", 137438953472},
    {"kbits/s", 128},
    {"mbits/s", 131072},
    {"gbits/s", 134217728},
    {"tbits/s", 137438953472},
    {"b/s", 1},
    {"kb/s", 1024},
    {"mb/s", 1048576},
    {"gb/s", 1073741824},
    {"tb/s", 1099511627776},
    {"b", 1},
    {"kb", 1024},
    {"mb", 1048576},
    {"gb", 1073741824},
    {"tb", 1099511627776},
    {"s", 1},
    {"m", 60},
    {"h", 3600},
    {"d", 86400},
};

inline char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when the lower-cased text at p (avail bytes left) begins with word.
bool MatchLower(const char* p, int32_t avail, const char* word, int32_t length) {
    if (length <= 0 || length > avail)
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (LowerAscii(p[i]) != word[i])
            return false;
    return true;
}

int32_t SkipBlanks(const char* p, int32_t pos, int32_t end) {
    while (pos < end && p[pos] == ' ')
        ++pos;
    return pos;
}

// A run of decimal digits; values past 64 bits keep their low 64 bits.
uint64_t ReadDigits(const char* p, int32_t* pos, int32_t end) {
    uint64_t v = 0;
    while (*pos < end && IsDigit(p[*pos]))
        v = v * 10 + uint64_t(p[(*pos)++] - '0');
    return v;
}

uint64_t TimeLetter(char c) {
    switch (LowerAscii(c)) {
    case 's':
        return 1;
    case 'm':
        return 60;
    case 'h':
        return 3600;
    case 'd':
        return 86400;
    default:
        return 0;
    }
}

// A number with its unit or day clock, from a digit at *pos.
uint64_t ReadNumber(const char* p, int32_t* pos, int32_t end) {
    uint64_t v = ReadDigits(p, pos, end);
    int32_t after = SkipBlanks(p, *pos, end);
    const SUnit* unit = nullptr;
    for (const SUnit& u : kUnits) {
        int32_t len = int32_t(std::strlen(u.m_Word));
        if (MatchLower(p + after, end - after, u.m_Word, len)) {
            unit = &u;
            v *= u.m_Multiplier;
            *pos = after + len;
            break;
        }
    }
    int32_t next = SkipBlanks(p, *pos, end);
    if (next >= end || !IsDigit(p[next]))
        return v;
    if (!unit) {
        // a day clock: "d h:m:s", the last group counting seconds
        uint64_t days = v;
        v = 0;
        *pos = next;
        for (;;) {
            uint64_t n = ReadDigits(p, pos, end);
            v = v * 60 + n;
            if (*pos >= end || p[*pos] != ':')
                break;
            ++*pos;
            if (*pos >= end || !IsDigit(p[*pos]))
                break;
        }
        return days * 86400 + v;
    }
    bool timeUnit = unit->m_Word[1] == 0 && TimeLetter(unit->m_Word[0]) != 0;
    if (!timeUnit)
        return v;
    // compound times: "1h30m15s", a run without its letter counting seconds
    *pos = next;
    while (*pos < end && IsDigit(p[*pos])) {
        uint64_t n = ReadDigits(p, pos, end);
        if (*pos < end && TimeLetter(p[*pos]) != 0) {
            n *= TimeLetter(p[*pos]);
            ++*pos;
        }
        v += n;
        int32_t b = SkipBlanks(p, *pos, end);
        if (b < end && IsDigit(p[b]))
            *pos = b;
        else
            break;
    }
    return v;
}

} // namespace

int32_t CArithmeticExpression::ReadLexeme(const CQelString& text, int32_t* position, int32_t end,
                                          int32_t* index, int64_t* number, CQelString* rawArgs,
                                          CQelString* lowerArgs, int32_t* argCount) const {
    const char* p = text.CStr();
    if (end > text.Length())
        end = text.Length();
    int32_t capacity = *argCount;
    *argCount = 0;
    *index = 0;
    int32_t pos = SkipBlanks(p, *position, end);
    *position = pos;
    if (pos >= end)
        return eLexEnd;
    if (p[pos] == '(' || p[pos] == ')') {
        *index = p[pos] == '(' ? 0 : -1;
        *position = pos + 1;
        return eLexOperator;
    }
    // the longest operator, the lower index among equals
    int32_t best = -1, bestLength = 0;
    for (int32_t i = 1; i <= 22; ++i) {
        const char* op = OperatorText(i);
        int32_t len = int32_t(std::strlen(op));
        if (len > bestLength && len <= end - pos && std::memcmp(p + pos, op, size_t(len)) == 0) {
            best = i;
            bestLength = len;
        }
    }
    if (best >= 0) {
        *index = best;
        *position = pos + bestLength;
        return eLexOperator;
    }
    if (IsDigit(p[pos])) {
        *number = int64_t(ReadNumber(p, &pos, end));
        *position = pos;
        return eLexNumber;
    }
    for (size_t f = 0; f < m_FunctionNames.size(); ++f) {
        const CQelString& name = m_FunctionNames[f];
        if (!MatchLower(p + pos, end - pos, name.CStr(), name.Length()))
            continue;
        int32_t q = SkipBlanks(p, pos + name.Length(), end);
        if (q >= end || p[q] != '(')
            Fail(text, CQelString::Format("missed opening '(' for a function %S at position %d", name, q + 1),
                 q);
        ++q;
        int32_t count = 0;
        auto store = [&](int32_t from, int32_t to) {
            if (count < capacity) {
                rawArgs[count] = text.Mid(from, to - from);
                lowerArgs[count] = rawArgs[count].ToLower(65001);
            }
            ++count;
        };
        for (;;) {
            q = SkipBlanks(p, q, end);
            if (q >= end)
                Fail(text,
                     CQelString::Format("unexpected end of arguments lists for a function %S at position %d",
                                        name, q + 1),
                     q);
            if (p[q] == ')') {
                ++q;
                break;
            }
            if (p[q] == '"') {
                int32_t close = q + 1;
                while (close < end && p[close] != '"')
                    ++close;
                if (close >= end)
                    Fail(text,
                         CQelString::Format("missed closing '\"' for a function %S argument %d at position "
                                            "beginning from %d",
                                            name, count + 1, q + 2),
                         q + 1);
                store(q, close + 1);
                int32_t r = SkipBlanks(p, close + 1, end);
                if (r >= end || (p[r] != ',' && p[r] != ')'))
                    Fail(text,
                         CQelString::Format(
                             "missed ',' or closing ')' for a function %S argument %d at position %d", name,
                             count, r + 1),
                         r);
                q = r + 1;
                if (p[r] == ')')
                    break;
                continue;
            }
            // a plain argument up to a "," at depth 0 or the ")" that closes the list
            int32_t start = q, depth = 0;
            bool quoted = false, closed = false;
            for (;; ++q) {
                if (q >= end)
                    Fail(text,
                         CQelString::Format(
                             "missed closing ',' or ')' for a function %S at position beginning "
                             "from %d",
                             name, start + 1),
                         start);
                char c = p[q];
                if (c == '"') {
                    quoted = !quoted;
                } else if (!quoted && c == '(') {
                    ++depth;
                } else if (!quoted && c == ')') {
                    if (--depth < 0) {
                        closed = true;
                        break;
                    }
                } else if (!quoted && c == ',' && depth == 0) {
                    break;
                }
            }
            store(start, q);
            ++q;
            if (closed)
                break;
        }
        *index = int32_t(f);
        *argCount = count;
        *position = q;
        return eLexFunction;
    }
    for (size_t v = 0; v < m_ValueNames.size(); ++v) {
        const CQelString& name = m_ValueNames[v];
        if (MatchLower(p + pos, end - pos, name.CStr(), name.Length())) {
            *index = int32_t(v);
            *position = pos + name.Length();
            return eLexValueName;
        }
    }
    return eLexInvalid;
}
