// Wildcard matching over bytes and UTF-16 units, with a memo of the suffix
// pairs already decided.

#include "foundation/core/QelWildcard.h"

#include <cstdlib>
#include <new>
#include <vector>

// --- memo ----------------------------------------------------------------------------

QelMatchMemo::QelMatchMemo(int32_t textLength, int32_t patternLength)
    : m_TextLength(textLength < 0 ? 0 : textLength), m_PatternLength(patternLength < 0 ? 0 : patternLength) {
    uint64_t cells = (uint64_t(m_TextLength) + 1) * (uint64_t(m_PatternLength) + 1);
    m_Cells = static_cast<unsigned char*>(std::calloc(size_t(cells / 4 + 1), 1));
}

QelMatchMemo::~QelMatchMemo() {
    std::free(m_Cells);
}

bool QelMatchMemo::Contains(int32_t t, int32_t p) const {
    return t >= 0 && p >= 0 && t <= m_TextLength && p <= m_PatternLength;
}

int QelMatchMemo::Get(int32_t t, int32_t p) const {
    if (!m_Cells || !Contains(t, p))
        return 0;
    uint64_t i = Index(t, p);
    return m_Cells[i / 4] >> (2 * (i % 4)) & 3;
}

void QelMatchMemo::Set(int32_t t, int32_t p, int value) {
    if (!m_Cells || !Contains(t, p) || value < 0 || value > 3)
        return;
    uint64_t i = Index(t, p);
    unsigned shift = unsigned(2 * (i % 4));
    unsigned char& cell = m_Cells[i / 4];
    cell = static_cast<unsigned char>((cell & ~(3u << shift)) | unsigned(value) << shift);
}

// --- matching ------------------------------------------------------------------------

namespace {

enum { eMatch = 1, eNoMatch = 3, eInvalid = -1 };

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

// The matching step over a text and a pattern whose runs of "*" are already
// single. Suffixes are named by their lengths: (t, p) is the last t
// characters of the text against the last p of the pattern.
//
// A step that places a segment of the pattern goes on with a smaller suffix
// pair before it knows its own answer. Those pending steps are kept on a
// stack of frames on the heap rather than on the call stack, so that a
// pattern with very many "*" cannot exhaust a thread's stack.
template <class Units> class CMatcher {
public:
    CMatcher(const Units& text, const Units& pattern, QelMatchMemo& memo)
        : m_Text(text), m_Pattern(pattern), m_Memo(memo) {}

    int Step(int32_t t, int32_t p) {
        for (;;) {
            int result = Settle(t, p);
            // Hand the answer to the pending steps until one of them has a
            // further placement to try.
            while (result != 0) {
                if (m_Pending.empty())
                    return result;
                result = Resume(result, t, p);
            }
        }
    }

private:
    // A step waiting for the answer of (t - k - n, p - star): a segment of n
    // characters placed at text offset k, or, with star 0, the characters
    // before the first "*" taken (no other placement to try).
    struct Frame {
        int32_t m_T, m_P, m_K, m_N, m_Star;
    };

    // The answer of (t, p) when it is known at once; 0 after pushing a frame
    // and moving (t, p) on to the pair that must be decided first.
    int Settle(int32_t& t, int32_t& p) {
        if (int result = Immediate(t, p))
            return result;
        int result = Pat(p, 0) == '*' ? FromStar(t, p) : FromLiteral(t, p);
        if (result != 0)
            m_Memo.Set(t, p, result);
        return result;
    }

    // An answer that needs no further step: the ends of text or pattern, a
    // bad pair, a memo hit; 0 otherwise.
    int Immediate(int32_t t, int32_t p) const {
        if (p < 0)
            return eInvalid;
        if (t == 0)
            return OnlyStars(p) ? eMatch : eNoMatch;
        if (t < 0)
            return p == 0 ? eNoMatch : eInvalid;
        if (p == 0)
            return eNoMatch;
        if (!m_Memo.Contains(t, p) || t > m_Text.m_Count || p > m_Pattern.m_Count)
            return eInvalid;
        return m_Memo.Get(t, p);
    }

    // Gives the top frame the answer of its pair. Answers the frame's own
    // result once decided (and pops it), or 0 after moving (t, p) on to the
    // frame's next placement.
    int Resume(int result, int32_t& t, int32_t& p) {
        Frame& f = m_Pending.back();
        if (result == eNoMatch && f.m_Star > 0 && Place(f, f.m_K + 1)) {
            t = f.m_T - f.m_K - f.m_N;
            p = f.m_P - f.m_Star;
            return 0;
        }
        m_Memo.Set(f.m_T, f.m_P, result);
        m_Pending.pop_back();
        return result;
    }

    // Pattern character i of the suffix of length p; text character likewise.
    uint32_t Pat(int32_t p, int32_t i) const { return m_Pattern[m_Pattern.m_Count - p + i]; }
    uint32_t Txt(int32_t t, int32_t i) const { return m_Text[m_Text.m_Count - t + i]; }

    // An empty pattern, or one of "*" only (a single "*" once runs are
    // collapsed), matches the empty text.
    bool OnlyStars(int32_t p) const {
        for (int32_t i = 0; i < p; ++i)
            if (Pat(p, i) != '*')
                return false;
        return true;
    }

    // Offset of the first "*" in the pattern suffix at or after from, or -1.
    int32_t NextStar(int32_t p, int32_t from) const {
        for (int32_t i = from; i < p; ++i)
            if (Pat(p, i) == '*')
                return i;
        return -1;
    }

    // Whether n pattern characters from offset pi match n text characters
    // from offset ti ("?" matches any).
    bool Segment(int32_t t, int32_t ti, int32_t p, int32_t pi, int32_t n) const {
        for (int32_t i = 0; i < n; ++i) {
            uint32_t c = Pat(p, pi + i);
            if (c != '?' && c != Txt(t, ti + i))
                return false;
        }
        return true;
    }

    // Moves the frame's segment to the first offset from k on where it fits;
    // false when there is none.
    bool Place(Frame& f, int32_t k) const {
        for (; k + f.m_N <= f.m_T; ++k)
            if (Segment(f.m_T, k, f.m_P, 1, f.m_N)) {
                f.m_K = k;
                return true;
            }
        return false;
    }

    // Pushes a frame; a stack that cannot grow answers no match.
    bool Push(const Frame& f) {
        try {
            m_Pending.push_back(f);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // The pattern starts with characters other than "*": they must match the
    // text's start one for one.
    int FromLiteral(int32_t& t, int32_t& p) {
        int32_t b = NextStar(p, 0);
        if (b < 0)
            return t == p && Segment(t, 0, p, 0, p) ? eMatch : eNoMatch;
        if (t < b || !Segment(t, 0, p, 0, b) || !Push(Frame{t, p, 0, 0, 0}))
            return eNoMatch;
        t -= b;
        p -= b;
        return 0;
    }

    // The pattern starts with "*": the segment up to the next "*" is placed at
    // each position where it fits, earliest first.
    int FromStar(int32_t& t, int32_t& p) {
        if (p == 1)
            return eMatch;
        int32_t star = NextStar(p, 1);
        if (star < 0) {
            int32_t n = p - 1;
            return t >= n && Segment(t, t - n, p, 1, n) ? eMatch : eNoMatch;
        }
        Frame f{t, p, 0, star - 1, star};
        if (!Place(f, 0) || !Push(f))
            return eNoMatch;
        t = f.m_T - f.m_K - f.m_N;
        p = f.m_P - f.m_Star;
        return 0;
    }

    const Units& m_Text;
    const Units& m_Pattern;
    QelMatchMemo& m_Memo;
    std::vector<Frame> m_Pending;
};

template <class Units> bool Match(const CQelString& text, const CQelString& pattern) {
    Units t(text), p(pattern);
    QelMatchMemo memo(t.m_Count, p.m_Count);
    CMatcher<Units> matcher(t, p, memo);
    return matcher.Step(t.m_Count, p.m_Count) == eMatch;
}

// The UTF-16 pattern with every "*" unit that follows a "*" unit dropped.
CQelString CollapseWideStars(const CQelString& pattern) {
    int32_t units = pattern.Length() / 2;
    CQelString out(units * 2);
    char* w = out.MakePrivate();
    if (!w)
        return pattern;
    const char* r = pattern.CStr();
    int32_t n = 0;
    bool lastStar = false;
    for (int32_t i = 0; i < units; ++i) {
        bool star = r[2 * i] == '*' && r[2 * i + 1] == 0;
        if (star && lastStar)
            continue;
        lastStar = star;
        w[2 * n] = r[2 * i];
        w[2 * n + 1] = r[2 * i + 1];
        ++n;
    }
    return n == units ? pattern : out.Left(n * 2);
}

} // namespace

bool QelWildcardMatch(const CQelString& text, CQelString pattern) {
    for (int32_t before = -1; before != pattern.Length();) {
        before = pattern.Length();
        pattern.Replace(CQelString("**", 2), CQelString("*", 1));
    }
    return Match<ByteUnits>(text, pattern);
}

bool QelWildcardMatchWide(const CQelString& text, CQelString pattern) {
    return Match<WideUnits>(text, CollapseWideStars(pattern));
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
