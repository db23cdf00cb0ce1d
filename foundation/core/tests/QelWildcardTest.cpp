// Wildcard matching: the byte, wide and UTF-8 forms and the match memo.

#include <string>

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
    // Without the memo, each "*" multiplies the placements tried; the failing
    // final "b" makes every placement fail.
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

TEST(QelMatchMemo, CellsHoldTwoBitsEach) {
    QelMatchMemo memo(5, 3);
    ASSERT_TRUE(memo.HasTable());
    for (int t = 0; t <= 5; ++t)
        for (int p = 0; p <= 3; ++p)
            EXPECT_EQ(memo.Get(t, p), 0);
    // Neighbouring cells share a byte and keep their own values.
    memo.Set(0, 0, 1);
    memo.Set(1, 0, 3);
    memo.Set(2, 0, 2);
    memo.Set(3, 0, 1);
    memo.Set(5, 3, 3);
    EXPECT_EQ(memo.Get(0, 0), 1);
    EXPECT_EQ(memo.Get(1, 0), 3);
    EXPECT_EQ(memo.Get(2, 0), 2);
    EXPECT_EQ(memo.Get(3, 0), 1);
    EXPECT_EQ(memo.Get(4, 0), 0);
    EXPECT_EQ(memo.Get(5, 3), 3);
    memo.Set(1, 0, 1);
    EXPECT_EQ(memo.Get(1, 0), 1);
    EXPECT_EQ(memo.Get(0, 0), 1);
    EXPECT_EQ(memo.Get(2, 0), 2);
    // Outside the table, and values above 3, change nothing.
    memo.Set(6, 0, 1);
    memo.Set(0, 4, 1);
    memo.Set(-1, 0, 1);
    memo.Set(4, 0, 4);
    EXPECT_EQ(memo.Get(6, 0), 0);
    EXPECT_EQ(memo.Get(0, 4), 0);
    EXPECT_EQ(memo.Get(4, 0), 0);
    EXPECT_EQ(memo.Get(0, 1), 0); // index 6 is not index 6 of another row
}
