// Editing members of CQelString, case mapping, collation and QelParseInt64.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelBuffer.h"
#include "foundation/core/QelString.h"
#include "foundation/core/QelStringEdit.h"

namespace {

// A CQelString holding the UTF-16LE units of a literal.
CQelString Utf16(std::u16string_view units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes += char(u & 0xFF);
        bytes += char(u >> 8);
    }
    return CQelString(bytes.data(), int32_t(bytes.size()));
}

// A CQelString holding the UTF-8 form of BMP units.
CQelString Utf8(std::u16string_view units) {
    std::string bytes;
    for (char16_t u : units) {
        if (u < 0x80) {
            bytes += char(u);
        } else if (u < 0x800) {
            bytes += char(0xC0 | u >> 6);
            bytes += char(0x80 | (u & 0x3F));
        } else {
            bytes += char(0xE0 | u >> 12);
            bytes += char(0x80 | (u >> 6 & 0x3F));
            bytes += char(0x80 | (u & 0x3F));
        }
    }
    return CQelString(bytes.data(), int32_t(bytes.size()));
}

CQelString Bytes(std::string_view s) {
    return CQelString(s.data(), int32_t(s.size()));
}

// Both strings' texts, and whether they are null: a null result and an empty
// one are told apart where the rules say "null".
void ExpectText(const CQelString& actual, const char* expected) {
    if (!expected)
        EXPECT_FALSE(actual.IsNotNull()) << "got " << ::testing::PrintToString(actual);
    else
        EXPECT_EQ(actual, Bytes(expected));
}

} // namespace

// --- cutting --------------------------------------------------------------------------

TEST(QelStringEdit, CutWordTakesQuotedAndBlankSeparatedWords) {
    struct Case {
        const char* text;
        const char* word; // null: the null string
        const char* rest;
    } cases[] = {
        {"  \"a b\" c", "a b", "c"}, {"word", "word", nullptr},
        {"\t a \t b ", "a", "b "},   {"\"open quote", "open quote", nullptr},
        {"\"\" x", nullptr, "x"},    {"a\"b c", "a\"b", "c"},
        {"a\tb", "a", "b"},          {"   ", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CQelString s(c.text);
        CQelString word = s.CutWord();
        ExpectText(word, c.word);
        ExpectText(s, c.rest);
    }
}

TEST(QelStringEdit, CutTokenHonoursItsSwitches) {
    struct Case {
        const char* text;
        bool cut, skip;
        const char* set;
        const char* token;
        const char* rest;
    } cases[] = {
        {", x,,y", true, true, ", ", "x", "y"},       {", x,,y", true, false, ", ", nullptr, "x,,y"},
        {", x,,y", false, true, ", ", "x", ", x,,y"}, {"a;b", true, true, "", "a;b", nullptr},
        {"a;b", true, true, ";", "a", "b"},           {"abc;;", true, true, ";", "abc", nullptr},
        {";;;", true, true, ";", nullptr, nullptr},   {"", true, true, ";", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " cut=" + std::to_string(c.cut) +
                     " skip=" + std::to_string(c.skip));
        CQelString s(c.text);
        ExpectText(s.CutToken(c.cut, c.skip, CQelString(c.set)), c.token);
        ExpectText(s, c.rest);
    }
}

TEST(QelStringEdit, CutTokenOfWholeStringSharesIt) {
    CQelString s("token");
    CQelString keep(s);
    CQelString token = s.CutToken(false, true, CQelString(","));
    EXPECT_EQ(token.GetImp(), keep.GetImp());
}

TEST(QelStringEdit, CutTokenBySeparatorText) {
    struct Case {
        const char* text;
        const char* separators;
        const char* token;
        const char* rest;
    } cases[] = {
        {"  ab cd", " \t", "ab", "cd"},
        {"\tab \t cd ef", " \t", "ab", "cd ef"},
        {"rw+", nullptr, "rw+", nullptr},
        {"R+,Sr", ",", "R+", "Sr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CQelString s(c.text);
        ExpectText(s.CutToken(c.separators), c.token);
        ExpectText(s, c.rest);
    }
}

TEST(QelStringEdit, TrimRemovesSetBytesAtTheChosenEnds) {
    struct Case {
        const char* text;
        bool left, right;
        const char* set;
        const char* result;
    } cases[] = {
        {" \tab c\t ", true, true, " \t", "ab c"},
        {" \tab c\t ", true, false, " \t", "ab c\t "},
        {" \tab c\t ", false, true, " \t", " \tab c"},
        {"xxxx", true, true, "x", nullptr},
        {"xxxx", false, true, "x", nullptr},
        {"abc", true, true, "", "abc"},
        {"", true, true, " ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CQelString s(c.text);
        ExpectText(s.Trim(c.left, c.right, CQelString(c.set)), c.result);
        EXPECT_EQ(s, c.text);
    }
}

// --- lines ----------------------------------------------------------------------------

TEST(QelStringEdit, FindLineEndReportsBreakAndNextStart) {
    struct Case {
        std::string_view text;
        int32_t start, end;
        int32_t result, breakLength, lineLength, nextStart;
        const char* breakText;
    } cases[] = {
        {"a\r\nb", 0, -1, 1, 2, 1, 3, "\r\n"},
        {"a\n\rb", 0, -1, 1, 2, 1, 3, "\n\r"},
        {"a\r\rb", 0, -1, 1, 1, 1, 2, "\r"},
        {"a\n\nb", 0, -1, 1, 1, 1, 2, "\n"},
        {"a\r\nb", 2, -1, 2, 1, 0, 3, "\n"},
        {"abc", 0, -1, 3, 0, 3, 3, nullptr},
        {"abc", 1, 2, 2, 0, 1, 2, nullptr},
        {"a\r\nb", 0, 2, 1, 1, 1, 2, "\r"},     // the pair is cut by the end
        {"a\r\nb", 0, 100, 1, 2, 1, 3, "\r\n"}, // an end past the text reads as the length
        {"abc", -1, -1, -1, 0, 0, -1, nullptr},
        {"abc", 3, -1, -1, 0, 0, -1, nullptr},
        {"abc", 2, 1, -1, 0, 0, -1, nullptr},
        {"", 0, -1, -1, 0, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Bytes(c.text)) + " start=" + std::to_string(c.start));
        CQelString s = Bytes(c.text);
        int32_t breakLength = 99, lineLength = 99, nextStart = 99;
        CQelString breakText("stale");
        EXPECT_EQ(s.FindLineEnd(c.start, &breakLength, &lineLength, c.end, &nextStart, &breakText), c.result);
        EXPECT_EQ(breakLength, c.breakLength);
        EXPECT_EQ(lineLength, c.lineLength);
        EXPECT_EQ(nextStart, c.nextStart);
        ExpectText(breakText, c.breakText);
    }
}

TEST(QelStringEdit, CutLineReturnsFirstLineAndKeepsTheRest) {
    struct Case {
        std::string_view text;
        bool cut, strip, shared;
        const char* line;
        const char* rest;
        const char* breakText;
    } cases[] = {
        {"one\r\ntwo\n", true, true, false, "one", "two\n", "\r\n"},
        {"one\r\ntwo\n", true, false, false, "one\r\n", "two\n", "\r\n"},
        {"one\r\ntwo\n", false, true, false, "one", "one\r\ntwo\n", "\r\n"},
        {"one\r\ntwo\n", true, true, true, "one", "two\n", "\r\n"},
        {"last", true, true, false, "last", nullptr, nullptr},
        {"\nx", true, true, false, nullptr, "x", "\n"},
        {"x\n", true, false, true, "x\n", nullptr, "\n"},
        {"", true, true, false, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Bytes(c.text)) + " cut=" + std::to_string(c.cut) +
                     " strip=" + std::to_string(c.strip) + " shared=" + std::to_string(c.shared));
        CQelString s = Bytes(c.text);
        CQelString breakText;
        ExpectText(s.CutLine(c.cut, c.strip, c.shared, &breakText), c.line);
        ExpectText(s, c.rest);
        ExpectText(breakText, c.breakText);
    }
}

TEST(QelStringEdit, CutLineLinesReadWholeTextBack) {
    // Cutting every line with its break and joining them gives the text back,
    // whatever mix of line ends it holds.
    const CQelString text = Bytes("a\r\nbb\n\rccc\r\r\nd\n");
    CQelString rest = text, joined;
    for (int guard = 0; rest.Length() > 0 && guard < 100; ++guard)
        joined += rest.CutLine(true, false, guard % 2 == 1);
    EXPECT_EQ(joined, text);
}

TEST(QelStringEdit, WithoutLineEndDropsOneFinalBreak) {
    struct Case {
        std::string_view text;
        std::string_view result;
    } cases[] = {
        {"abc\r\n", "abc"}, {"abc\n\r", "abc\n"}, {"abc\n\n", "abc\n"}, {"abc\r", "abc"}, {"abc", "abc"},
        {"", ""},           {"\r\n", ""},         {"\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Bytes(c.text)));
        EXPECT_EQ(Bytes(c.text).WithoutLineEnd(), Bytes(c.result));
    }
}

// --- replacing and filling ------------------------------------------------------------

TEST(QelStringEdit, ReplaceScansLeftToRightWithoutRescanning) {
    struct Case {
        std::string_view text, from, to, result;
        int32_t count;
    } cases[] = {
        {"aaaa", "aa", "a", "aa", 2},
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"aaa", "aa", "b", "ba", 1},
        {"a.b.c", ".", "", "abc", 2},
        {"abc", "abc", "", "", 1},
        {"abc", "x", "y", "abc", 0},
        {"abc", "", "y", "abc", 0},
        {std::string_view("a\0b\0", 4), std::string_view("\0", 1), "-", "a-b-", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Bytes(c.text)) + " from " +
                     ::testing::PrintToString(Bytes(c.from)));
        CQelString s = Bytes(c.text);
        EXPECT_EQ(s.Replace(Bytes(c.from), Bytes(c.to)), c.count);
        EXPECT_EQ(s, Bytes(c.result));
    }
}

TEST(QelStringEdit, ReplaceLeavesOtherHandlesAlone) {
    CQelString s("x-y-z"), other(s);
    EXPECT_EQ(s.Replace(CQelString("-"), CQelString("+")), 2);
    EXPECT_EQ(s, "x+y+z");
    EXPECT_EQ(other, "x-y-z");
}

namespace {
void* NoMemory(size_t) {
    return nullptr;
}
} // namespace

TEST(QelStringEdit, ReplaceWithoutMemoryKeepsTheString) {
    CQelString s("one two one");
    QelBufferAllocator previous = QelBufferSetAllocator(&NoMemory);
    int32_t count = s.Replace(CQelString("one"), CQelString("three"));
    QelBufferSetAllocator(previous);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s, "one two one");
}

TEST(QelStringEdit, ReplaceCharCopiesASharedText) {
    CQelString s("a,b,,c"), other(s);
    EXPECT_EQ(s.ReplaceChar(',', ';'), 3);
    EXPECT_EQ(s, "a;b;;c");
    EXPECT_EQ(other, "a,b,,c");
    EXPECT_EQ(s.ReplaceChar('x', 'y'), 0);
    EXPECT_EQ(s.ReplaceChar(';', ';'), 3);
    EXPECT_EQ(s, "a;b;;c");

    CQelString root("[a,b]");
    CQelString sub = root.MidShared(1, 3);
    EXPECT_EQ(sub.ReplaceChar(',', ' '), 1);
    EXPECT_EQ(sub, "a b");
    EXPECT_EQ(root, "[a,b]");
}

TEST(QelStringEdit, FillWritesOnlyWithinTheString) {
    struct Case {
        int32_t position, count;
        int32_t result;
        const char* text;
    } cases[] = {
        {0, 3, 3, "***def"},  {2, 4, 4, "ab****"},  {5, 1, 1, "abcde*"},
        {5, 2, 0, "abcdef"},  {-1, 2, 0, "abcdef"}, {0, 0, 0, "abcdef"},
        {0, -3, 0, "abcdef"}, {6, 1, 0, "abcdef"},  {1, INT32_MAX, 0, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.count));
        CQelString s("abcdef"), other(s);
        EXPECT_EQ(s.Fill(c.position, c.count, '*'), c.result);
        EXPECT_EQ(s, c.text);
        EXPECT_EQ(other, "abcdef");
    }
    CQelString s("abc"), empty;
    EXPECT_EQ(s.FillAll('0'), 3);
    EXPECT_EQ(s, "000");
    EXPECT_EQ(empty.FillAll('0'), 0);
}

// --- case mapping ---------------------------------------------------------------------

TEST(QelStringEdit, CaseMappingByCodePage) {
    struct Case {
        std::string_view text;
        int codePage;
        bool upper;
        std::string_view result;
    } cases[] = {
        {"\xD1\x91", 65001, true, "\xD0\x81"},                     // ё -> Ё
        {"\xD0\x81", 65001, false, "\xD1\x91"},                    // Ё -> ё
        {"x\xE9", 65001, true, "X\xC3\xA9"},                       // a lone byte reads as U+00E9
        {"\xF0\x9F\x98\x80!", 65001, true, "_!"},                  // four-byte sequence
        {"\xF0\x9F\x98", 65001, true, "\xC3\xB0\xC2\x9F\xC2\x98"}, // cut short: three lone bytes
        {"\xE2\x82\xAC\xD0", -2, false, "\xE2\x82\xAC\xC3\x90"},   // € kept; the cut sequence's byte
        {"Hello, \xD0\x9C\xD0\xB8\xD1\x80", 65001, true, "HELLO, \xD0\x9C\xD0\x98\xD0\xA0"},
        {"Hello, \xD0\x9C\xD0\xB8\xD1\x80", 65001, false, "hello, \xD0\xBC\xD0\xB8\xD1\x80"},
        {"\xC3\xA9\xC3\x89", 65001, true, "\xC3\xA9\xC3\x89"}, // Latin-1 letters are not mapped
        {"\xA8\xB9Z\xC0\xDF", 1251, false, "\xB8\xB9z\xE0\xFF"},
        {"\xB8\xB9z\xE0\xFF", 1251, true, "\xA8\xB9Z\xC0\xDF"},
        {"\xA8\xC0Zq", -1, false, "\xB8\xE0zq"},
        {"\xA8\xC0Zq", 1252, false, "\xA8\xC0zq"},
        {"\xB8\xE0zQ", 866, true, "\xB8\xE0ZQ"},
        {"", 65001, true, ""},
        {std::string_view("A\0B", 3), 65001, false, std::string_view("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Bytes(c.text)) + " cp " + std::to_string(c.codePage));
        CQelString s = Bytes(c.text), before = s;
        EXPECT_EQ(c.upper ? s.ToUpper(c.codePage) : s.ToLower(c.codePage), Bytes(c.result));
        EXPECT_EQ(s, before);
    }
}

TEST(QelStringEdit, CaseMappingCoversEveryCyrillicLetter) {
    // Upper case А..Я with Ё, and lower case а..я with ё, in UTF-8 and windows-1251.
    std::string upper8, lower8, upper1251, lower1251;
    auto add8 = [](std::string& s, unsigned cp) {
        s += char(0xC0 | cp >> 6);
        s += char(0x80 | (cp & 0x3F));
    };
    for (unsigned i = 0; i < 32; ++i) {
        add8(upper8, 0x410 + i);
        add8(lower8, 0x430 + i);
        upper1251 += char(0xC0 + i);
        lower1251 += char(0xE0 + i);
    }
    add8(upper8, 0x401);
    add8(lower8, 0x451);
    upper1251 += '\xA8';
    lower1251 += '\xB8';
    EXPECT_EQ(Bytes(upper8).ToLower(65001), Bytes(lower8));
    EXPECT_EQ(Bytes(lower8).ToUpper(65001), Bytes(upper8));
    EXPECT_EQ(Bytes(upper1251).ToLower(1251), Bytes(lower1251));
    EXPECT_EQ(Bytes(lower1251).ToUpper(1251), Bytes(upper1251));
    // Every other byte of windows-1251 maps to itself, except the ASCII letters.
    for (int b = 0; b < 256; ++b) {
        bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0xC0 || b == 0xA8 || b == 0xB8;
        if (letter)
            continue;
        std::string one(1, char(b));
        EXPECT_EQ(Bytes(one).ToUpper(1251), Bytes(one)) << b;
        EXPECT_EQ(Bytes(one).ToLower(1251), Bytes(one)) << b;
    }
}

// --- collation ------------------------------------------------------------------------

TEST(QelStringEdit, CollationPlacesYoInTheAlphabet) {
    // Type 1 (UTF-16) and type 2 (UTF-8) sort the Russian alphabet in its
    // own order; shuffled input comes back sorted.
    const std::u16string upper = u"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
    const std::u16string lower = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    for (const std::u16string& alphabet : {upper, lower}) {
        std::vector<std::u16string> letters;
        for (char16_t u : alphabet)
            letters.emplace_back(1, u);
        std::vector<std::u16string> shuffled(letters.rbegin(), letters.rend());
        std::rotate(shuffled.begin(), shuffled.begin() + 11, shuffled.end());
        std::sort(shuffled.begin(), shuffled.end(), [](const std::u16string& a, const std::u16string& b) {
            return Utf16(a).CollateCompare(Utf16(b), 1) < 0;
        });
        EXPECT_EQ(shuffled, letters);
        for (size_t i = 0; i + 1 < letters.size(); ++i) {
            CQelString a = Utf8(letters[i]), b = Utf8(letters[i + 1]);
            EXPECT_EQ(a.CollateCompare(b, 2), -1) << i;
            EXPECT_EQ(b.CollateCompare(a, 2), 1) << i;
        }
    }
}

TEST(QelStringEdit, CollationByType) {
    struct Case {
        std::u16string_view a, b;
        int type;
        int result;
    } cases[] = {
        {u"Ё", u"А", 3, -1}, // code-unit order
        {u"Ё", u"А", 1, 1},  // alphabetical order
        {u"Е", u"Ё", 1, -1},    {u"Ё", u"Ж", 1, -1},     {u"е", u"ё", 1, -1},     {u"ё", u"ж", 1, -1},
        {u"я", u"ѐ", 1, -1},    {u"ѐ", u"я", 1, 1}, // distinct letters never tie
        {u"Ђ", u"Ё", 1, -1},    {u"ab", u"abc", 1, -1},  {u"abc", u"ab", 3, 1},   {u"abc", u"abc", 1, 0},
        {u"abc", u"abc", 3, 0}, {u"\xFFFF", u"a", 1, 1}, {u"\xFFFF", u"a", 3, 1}, {u"", u"", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        // Type 3 reads UTF-8 texts through their UTF-16 form; type 1 takes UTF-16.
        CQelString a = c.type == 3 ? Utf8(c.a) : Utf16(c.a), b = c.type == 3 ? Utf8(c.b) : Utf16(c.b);
        EXPECT_EQ(a.CollateCompare(b, c.type), c.result);
        EXPECT_EQ(b.CollateCompare(a, c.type), -c.result);
    }
    // Any other type compares bytes as signed values.
    EXPECT_EQ(CQelString("\xC0").CollateCompare(CQelString("a"), 0), -1);
    EXPECT_EQ(CQelString("b").CollateCompare(CQelString("a"), 7), 1);
}

// --- integers -------------------------------------------------------------------------

TEST(QelStringEdit, ParseInt64) {
    struct Case {
        std::string_view text;
        int32_t length; // -2: the text's own length
        const char* terminators;
        bool ok;
        int64_t value;
        int32_t stop;
    } cases[] = {
        {"-9223372036854775808", -1, nullptr, true, INT64_MIN, 20},
        {"9223372036854775807", -1, nullptr, true, INT64_MAX, 19},
        {"+9223372036854775807", -1, nullptr, true, INT64_MAX, 20},
        {"9223372036854775808", -1, nullptr, false, 0, 19},
        {"-9223372036854775809", -1, nullptr, false, 0, 19},
        {"99999999999999999999", -1, "9", false, 0, 18}, // overflow never passes
        {"12x", -1, nullptr, false, 0, 2},
        {"12x", -1, "x", true, 12, 2},
        {"12x", -1, "ab", false, 0, 2},
        {"12 ", -1, " \t", true, 12, 2},
        {"+", -1, nullptr, false, 0, 1},
        {"-", -1, nullptr, false, 0, 1},
        {"+-1", -1, nullptr, false, 0, 1},
        {"", -1, nullptr, false, 0, 0},
        {"5", 0, nullptr, false, 0, 0},
        {" 1", -1, nullptr, false, 0, 0},
        {"x", -1, nullptr, false, 0, 0},
        {"-0", -1, nullptr, true, 0, 2},
        {"007", -1, nullptr, true, 7, 3},
        {"1234", 2, nullptr, true, 12, 2},
        {"-12", 1, nullptr, false, 0, 1},
        {std::string_view("12\0x", 4), -2, nullptr, true, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " length " + std::to_string(c.length));
        std::string text(c.text); // zero-terminated copy
        int32_t length = c.length == -2 ? int32_t(c.text.size()) : c.length;
        int64_t value = 4242;
        int32_t stop = -7;
        EXPECT_EQ(QelParseInt64(text.c_str(), &value, length, &stop, c.terminators), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 4242);
        EXPECT_EQ(stop, c.stop);
    }
    int64_t value = 1;
    EXPECT_FALSE(QelParseInt64(nullptr, &value, -1, nullptr, nullptr));
    EXPECT_TRUE(QelParseInt64("-3", &value));
    EXPECT_EQ(value, -3);
}
