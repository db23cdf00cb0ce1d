// Wildcard matching: the byte, wide and UTF-8 forms.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWildcard.h"

namespace {

CQelString Utf16(std::u16string_view units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return CQelString(bytes.data(), int32_t(bytes.size()));
}

struct ByteCase {
    const char* pattern;
    int32_t patternLength;
    const char* text;
    int32_t textLength;
    bool matches;
};

struct WideCase {
    const char16_t* pattern;
    const char16_t* text;
    bool matches;
};

#include "foundation/core/tests/WildcardCases.inc"

} // namespace

TEST(QelWildcard, ByteFormAgreesWithFnmatch) {
    for (const ByteCase& c : kByteCases) {
        CQelString pattern(c.pattern, c.patternLength), text(c.text, c.textLength);
        SCOPED_TRACE(::testing::PrintToString(pattern) + " on " + ::testing::PrintToString(text));
        EXPECT_EQ(QelWildcardMatch(text, pattern), c.matches);
    }
}

TEST(QelWildcard, WideFormAgreesWithFnmatch) {
    for (const WideCase& c : kWideCases) {
        CQelString pattern = Utf16(c.pattern), text = Utf16(c.text);
        SCOPED_TRACE(::testing::PrintToString(pattern) + " on " + ::testing::PrintToString(text));
        EXPECT_EQ(QelWildcardMatchWide(text, pattern), c.matches);
    }
}

TEST(QelWildcard, PatternRules) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"", "", true},
        {"*", "", true},
        {"**", "", true},
        {"***", "", true},
        {"?", "", false},
        {"*?", "", false},
        {"", "a", false},
        {"a*b*c", "abxbc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"*.html", "x.html", true},
        {"*.html", ".html", true},
        {"?.html", ".html", false},
        {"A*", "abc", false},
        {"a**b", "axyb", true},
        {"*a", "ba", true},
        {"*a", "ab", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*?*", "x", true},
        {"*ab*ab*", "abab", true},
        {"*ab*ab*", "aba", false},
        {"\\*", "\\x", true},
        {"[a]", "[a]", true},
        {"[a]", "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        EXPECT_EQ(QelWildcardMatch(CQelString(c.text), CQelString(c.pattern)), c.matches);
    }
}

TEST(QelWildcard, ArgumentsAreNotChanged) {
    CQelString pattern("a**b"), text("axb");
    EXPECT_TRUE(QelWildcardMatch(text, pattern));
    EXPECT_EQ(pattern, "a**b");
    CQelString widePattern = Utf16(u"a**b"), wideText = Utf16(u"axb");
    EXPECT_TRUE(QelWildcardMatchWide(wideText, widePattern));
    EXPECT_EQ(widePattern, Utf16(u"a**b"));
}

TEST(QelWildcard, WideFormReadsUnitsNotBytes) {
    // One "?" is one UTF-16 unit: one Cyrillic letter in the wide form, two
    // bytes of its UTF-8 form in the byte form.
    EXPECT_TRUE(QelWildcardMatchWide(Utf16(u"дом"), Utf16(u"д?м")));
    EXPECT_FALSE(QelWildcardMatch(CQelString("дом"), CQelString("д?м")));
    EXPECT_TRUE(QelWildcardMatch(CQelString("дом"), CQelString("д??м")));
    // A unit whose low byte is "*" or "?" is a plain character.
    EXPECT_FALSE(QelWildcardMatchWide(Utf16(u"abc"), Utf16(u"a\u012A")));
    EXPECT_FALSE(QelWildcardMatchWide(Utf16(u"ab"), Utf16(u"a\u3F3F")));
    EXPECT_TRUE(QelWildcardMatchWide(Utf16(u"a\u012A"), Utf16(u"a\u012A")));
    // An odd last byte is not a unit.
    CQelString odd = Utf16(u"ab") + CQelString("c");
    EXPECT_TRUE(QelWildcardMatchWide(odd, Utf16(u"a?")));
}

TEST(QelWildcard, Utf8FormMatchesCharacters) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"д?м", "дом", true}, {"д??м", "дом", false}, {"*.рф", "пример.рф", true},
        {"?", "ё", true},     {"Д*", "дом", false},   {"", "", true},
        {"*", "", true},      {"?", "", false},       {"a*", "a€b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        EXPECT_EQ(QelWildcardMatchUtf8(CQelString(c.text), CQelString(c.pattern)), c.matches);
    }
}

TEST(QelWildcard, ManyStarsOnALongText) {
    // Each "*" could multiply the placements tried; the failing final "b"
    // makes every placement fail.
    std::string text(300, 'a'), pattern;
    for (int i = 0; i < 25; ++i)
        pattern += "*a";
    EXPECT_TRUE(QelWildcardMatch(CQelString(text.c_str()), CQelString((pattern + "*").c_str())));
    EXPECT_FALSE(QelWildcardMatch(CQelString(text.c_str()), CQelString((pattern + "*b").c_str())));
    EXPECT_FALSE(QelWildcardMatch(CQelString(text.c_str()), CQelString((pattern + "*b*").c_str())));
    std::u16string wideText(300, u'а'), widePattern;
    for (int i = 0; i < 25; ++i)
        widePattern += u"*а?";
    EXPECT_FALSE(QelWildcardMatchWide(Utf16(wideText), Utf16(widePattern + u"*б")));
    EXPECT_TRUE(QelWildcardMatchWide(Utf16(wideText), Utf16(widePattern + u"*")));
}

// Random patterns and texts over a small alphabet, against the table of
// every (text suffix, pattern suffix) pair.
bool ReferenceMatch(const std::string& text, const std::string& pattern) {
    const size_t n = text.size(), m = pattern.size();
    std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
    ok[m][n] = 1;
    for (size_t p = m; p-- > 0;)
        for (size_t t = n + 1; t-- > 0;) {
            if (pattern[p] == '*')
                ok[p][t] = ok[p + 1][t] || (t < n && ok[p][t + 1]);
            else
                ok[p][t] = t < n && (pattern[p] == '?' || pattern[p] == text[t]) && ok[p + 1][t + 1];
        }
    return ok[0][0] != 0;
}

TEST(QelWildcard, RandomCasesAgreeWithTheFullTable) {
    uint32_t seed = 5;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 10) % n;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text, pattern;
        for (uint32_t i = next(24); i > 0; --i)
            text += "aab"[next(3)];
        for (uint32_t i = next(10); i > 0; --i)
            pattern += "ab?**"[next(5)];
        SCOPED_TRACE(pattern + " on " + text);
        const bool expected = ReferenceMatch(text, pattern);
        ASSERT_EQ(QelWildcardMatch(CQelString(text.c_str()), CQelString(pattern.c_str())), expected);
        std::u16string wideText(text.begin(), text.end()), widePattern(pattern.begin(), pattern.end());
        ASSERT_EQ(QelWildcardMatchWide(Utf16(wideText), Utf16(widePattern)), expected);
    }
}

// Outside text against a pattern full of "*": answered at once (the old
// placement search took tens of seconds here) and in constant memory.
TEST(QelWildcard, LongTextsAgainstManyStars) {
    std::string text(20000, 'a'), pattern;
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    CQelString t(text.c_str());
    EXPECT_FALSE(QelWildcardMatch(t, CQelString((pattern + "*b").c_str())));
    EXPECT_FALSE(QelWildcardMatch(t, CQelString((pattern + "b*").c_str())));
    EXPECT_TRUE(QelWildcardMatch(t, CQelString((pattern + "*").c_str())));
    EXPECT_TRUE(QelWildcardMatch(t + "b", CQelString((pattern + "*b").c_str())));
    std::string segments;
    for (int i = 0; i < 30; ++i)
        segments += "*aaaaaaaaaaaaaaab";
    EXPECT_FALSE(QelWildcardMatch(t, CQelString(segments.c_str())));
    std::u16string wide(20000, u'\u0430');
    std::u16string widePattern;
    for (int i = 0; i < 30; ++i)
        widePattern += u"*\u0430?";
    EXPECT_FALSE(QelWildcardMatchWide(Utf16(wide), Utf16(widePattern + u"*\u0431")));
    EXPECT_TRUE(QelWildcardMatchUtf8(CQelString::UnicodeToUtf8(Utf16(wide), false),
                                     CQelString::UnicodeToUtf8(Utf16(widePattern + u"*"), false)));
}
