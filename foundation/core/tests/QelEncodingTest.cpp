#include "foundation/core/QelEncoding.h"
#include "foundation/core/tests/AllocLimit.h"

#include <gtest/gtest.h>
#include <string>

namespace {

#include "foundation/core/tests/EncodingCases.inc"

CQelString Bytes(const char* p, int n) {
    return CQelString(p, n);
}
CQelString Bytes(std::string_view s) {
    return CQelString(s.data(), int32_t(s.size()));
}
std::string Std(const CQelString& s) {
    return std::string(s.CStr(), size_t(s.Length()));
}

std::string Hex(const CQelString& s) {
    std::string out;
    char buf[4];
    for (int32_t i = 0; i < s.Length(); ++i) {
        snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(s.CStr()[i]));
        out += buf;
    }
    return out;
}

TEST(QelEncodingTest, Utf8Measurements) {
    struct SCase {
        std::string_view m_Text;
        int32_t m_Length, m_OffsetOf2, m_MultiByte, m_SequenceBytes, m_Cyrillic;
    } cases[] = {
        // a two-byte sequence, A, and two bytes that do not complete a sequence
        {"\xD0\x96\x41\xE2\x82", 4, 3, 1, 2, 2},
        {"", 0, 0, 0, 0, 0},
        {"ab", 2, 2, 0, 0, 0},
        {"\xF0\x9F\x98\x80z", 2, 5, 1, 4, 1}, // one four-byte sequence (0xF0 is a 1251 letter byte)
        {"\xE2\x82\xAC\xE2\x82\xAC", 2, 6, 2, 6, 2},
        {"\x80\xBF\xC0", 3, 2, 0, 0, 1}, // stray continuation bytes, a lone first byte
        {"\xCF\xF0\xE8", 3, 2, 0, 0, 3}, // windows-1251 letters, not UTF-8
        {"\xC3\x28", 2, 2, 0, 0, 1},     // the second byte is no continuation byte
    };
    for (const SCase& c : cases) {
        CQelString s = Bytes(c.m_Text);
        SCOPED_TRACE(Hex(s));
        EXPECT_EQ(s.Utf8Length(), c.m_Length);
        EXPECT_EQ(s.Utf8Offset(2), c.m_OffsetOf2);
        EXPECT_EQ(s.Utf8Offset(100), s.Length());
        EXPECT_EQ(s.Utf8MultiByteCount(false), c.m_MultiByte);
        EXPECT_EQ(s.Utf8MultiByteCount(true), c.m_MultiByte ? 1 : 0);
        EXPECT_EQ(s.Utf8SequenceBytes(), c.m_SequenceBytes);
        EXPECT_EQ(s.CountCyrillic1251(false), c.m_Cyrillic);
        EXPECT_EQ(s.CountCyrillic1251(true), c.m_Cyrillic ? 1 : 0);
    }
}

// UTF-8 and UTF-16 both ways, and WCStr, agree with Python's codecs.
TEST(QelEncodingTest, Utf8AndUtf16AgreeWithPython) {
    for (const SUnicodeCase& c : g_UnicodeCases) {
        CQelString utf8 = Bytes(c.m_Utf8, c.m_Utf8Length), utf16 = Bytes(c.m_Utf16, c.m_Utf16Length);
        SCOPED_TRACE(Std(utf8));
        EXPECT_EQ(CQelString::Utf8ToUnicode(utf8, false), utf16);
        EXPECT_EQ(CQelString::UnicodeToUtf8(utf16, false), utf8);
        EXPECT_EQ(CQelString::ToUtf8(utf8, 65001), utf8);
        const char16_t* wide = utf8.WCStr();
        EXPECT_EQ(std::u16string(wide), std::u16string(reinterpret_cast<const char16_t*>(utf16.CStr()),
                                                       size_t(utf16.Length() / 2)));
        EXPECT_EQ(CQelString::WideToUtf8(wide), utf8);
        EXPECT_EQ(CQelString::FromWideRaw(wide), utf16);
        EXPECT_EQ(CQelString::UnicodeToCodePage(utf16, false, 65001), utf8);
        EXPECT_EQ(CQelString::MultiByteToUnicode(utf8, false, 65001), utf16);
    }
}

// windows-1251 by the library's table, the other code pages through the
// platform; both checked against Python.
TEST(QelEncodingTest, CodePagesAgreeWithPython) {
    for (const SCodePageCase& c : g_CodePageCases) {
        CQelString bytes = Bytes(c.m_Bytes, c.m_BytesLength), utf16 = Bytes(c.m_Utf16, c.m_Utf16Length);
        CQelString utf8 = Bytes(c.m_Utf8, c.m_Utf8Length);
        SCOPED_TRACE(std::to_string(c.m_CodePage) + " " + Std(utf8));
        EXPECT_EQ(CQelString::MultiByteToUnicode(bytes, false, c.m_CodePage), utf16);
        EXPECT_EQ(CQelString::ToUtf8(bytes, c.m_CodePage), utf8);
        if (c.m_RoundTrip) {
            EXPECT_EQ(CQelString::UnicodeToCodePage(utf16, false, c.m_CodePage), bytes);
        }
        if (c.m_CodePage == 1251) {
            // Detection: windows-1251 bytes are read as windows-1251, their
            // UTF-8 form as UTF-8.
            EXPECT_EQ(CQelString::MultiByteToUnicode(bytes, false, -2), utf16);
            EXPECT_EQ(CQelString::MultiByteToUnicode(utf8, false, -2), utf16);
        }
    }
}

TEST(QelEncodingTest, LibraryTablesAndTheirReplacements) {
    struct SCase {
        const char* m_What;
        CQelString m_Actual;
        std::string_view m_Expected;
    } cases[] = {
        {"four-byte sequence gives _", CQelString::Utf8ToUnicode("\xF0\x9F\x98\x80", false), {"_\0", 2}},
        {"lone byte reads as Latin-1", CQelString::Utf8ToUnicode("\xE9", false), {"\xE9\0", 2}},
        {"euro to UTF-8", CQelString::UnicodeToUtf8(Bytes("\xAC\x20", 2), false), "\xE2\x82\xAC"},
        {"surrogate pair: two three-byte sequences",
         CQelString::UnicodeToUtf8(Bytes("\x3D\xD8\x00\xDE", 4), false), "\xED\xA0\xBD\xED\xB8\x80"},
        {"drop flag leaves out one zero unit",
         CQelString::UnicodeToUtf8(Bytes("A\0\0\0\0\0", 6), true),
         {"A\0", 2}},
        {"odd byte count gives null", CQelString::UnicodeToUtf8(Bytes("A\0B", 3), false), ""},
        {"1251: U+0451 gives B8", CQelString::UnicodeToCodePage(Bytes("\x51\x04", 2), false, 1251), "\xB8"},
        {"1251: U+00E9 gives ?", CQelString::UnicodeToCodePage(Bytes("\xE9\x00", 2), false, 1251), "?"},
        {"1251: U+2116 gives ?", CQelString::UnicodeToCodePage(Bytes("\x16\x21", 2), false, 1251), "?"},
        {"1251: B9 gives U+2116", CQelString::MultiByteToUnicode("\xB9", false, 1251), "\x16\x21"},
        {"1251: 98 gives _", CQelString::MultiByteToUnicode("\x98", false, 1251), {"_\0", 2}},
        {"1251: AB gives U+201C", CQelString::MultiByteToUnicode("\xAB\xBB", false, 1251),
         "\x1C\x20\x1D\x20"},
        {"ANSI code page is 1251", CQelString::MultiByteToUnicode("\xC0", false, 0), "\x10\x04"},
        {"terminate converts the zero",
         CQelString::MultiByteToUnicode("\xC0", true, 1251),
         {"\x10\x04\0\0", 4}},
        {"detect, UTF-8, terminated",
         CQelString::MultiByteToUnicode("\xD0\x96", true, -2),
         {"\x16\x04\0\0", 4}},
        {"detect, ASCII: ANSI", CQelString::MultiByteToUnicode("ab", false, -2), {"a\0b\0", 4}},
        {"Utf8ToUnicode terminates", CQelString::Utf8ToUnicode("a", true), {"a\0\0\0", 4}},
        {"Utf8ToUnicode of empty, terminated", CQelString::Utf8ToUnicode(CQelString(), true), {"\0\0", 2}},
        {"Utf8ToUnicode keeps a final zero",
         CQelString::Utf8ToUnicode(Bytes("a\0", 2), true),
         {"a\0\0\0", 4}},
        {"widen", Bytes("A\xE9", 2).WidenBytes(), {"A\0\xE9\0", 4}},
        {"swap", Bytes("\x04\x10\x00\x41", 4).SwapUnicodeBytes(), {"\x10\x04\x41\x00", 4}},
        {"swap of three bytes gives null", Bytes("abc").SwapUnicodeBytes(), ""},
        {"wide text to 866", CQelString::UnicodeToCodePage(Bytes("\x10\x04", 2), false, 866), "\x80"},
        {"unmappable unit to 866 gives ?", CQelString::UnicodeToCodePage(Bytes("\xAC\x20", 2), false, 866),
         "?"},
        {"undecodable bytes give U+FFFD", CQelString::MultiByteToUnicode("\x81", false, 932), "\xFD\xFF"},
        {"unknown code page gives null", CQelString::MultiByteToUnicode("a", false, 4242), ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_What);
        EXPECT_EQ(Hex(c.m_Actual), Hex(Bytes(c.m_Expected)));
    }
    EXPECT_FALSE(CQelString::UnicodeToUtf8(Bytes("A\0B", 3), false).IsNotNull());
    EXPECT_FALSE(Bytes("abc").SwapUnicodeBytes().IsNotNull());
}

TEST(QelEncodingTest, WCStrIsKeptInTheImplementation) {
    CQelString text("\xD0\x96z");
    CQelString copy = text;
    const char16_t* wide = text.WCStr();
    EXPECT_EQ(std::u16string(wide), u"\u0416z");
    EXPECT_EQ(text.GetImp()->m_Wide, wide);
    EXPECT_EQ(text.GetImp()->m_WideLength, 6);
    // A second call replaces the buffer; copies share the implementation.
    EXPECT_EQ(std::u16string(copy.WCStr()), u"\u0416z");
    EXPECT_EQ(std::u16string(CQelString().WCStr()), u"");
    EXPECT_EQ(CQelString::FromWideRaw(nullptr).IsNotNull(), false);
    EXPECT_EQ(CQelString::WideToUtf8(u"\u20AC"), "\xE2\x82\xAC");
}

// The names the system gives back as UTF-16 become UTF-8 strings.
TEST(QelEncodingTest, FromWideGivesUtf8) {
    struct {
        const char16_t* wide;
        const char* utf8;
    } cases[] = {
        {u"\u041F\u0440\u0438\u0432\u0435\u0442, Zeltrane",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, Zeltrane"},
        {u"C:\\\u0416\u0443\u0440\u043D\u0430\u043B\\log.txt",
         "C:\\\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB\\log.txt"},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(CQelString::FromWide(c.wide), c.utf8);
    }
    EXPECT_FALSE(CQelString::FromWide(nullptr).IsNotNull());
    EXPECT_FALSE(CQelString::FromWide(u"").IsNotNull());
}

// Out of memory the conversions give their documented fallbacks and throw
// nothing.
TEST(QelEncodingTest, MemoryFailuresGiveTheFallbacks) {
    std::string big(3 << 20, '\xC0');
    CQelString text = Bytes(big);
    CTestAllocLimit limit(1 << 20);
    EXPECT_EQ(Hex(CQelString::Utf8ToUnicode(text, false)), "00 00 ");
    EXPECT_FALSE(CQelString::MultiByteToUnicode(text, false, 1251).IsNotNull());
    EXPECT_EQ(CQelString::ToUtf8(text, 1251).GetImp(), text.GetImp()); // unchanged
    EXPECT_FALSE(text.ToBase64().IsNotNull());
    EXPECT_FALSE(text.WidenBytes().IsNotNull());
    EXPECT_EQ(std::u16string(text.WCStr()), u"");
}

TEST(QelEncodingTest, BytesToHexWritesTheLastByteFirst) {
    const unsigned char bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    EXPECT_EQ(QelBytesToHex(bytes, 2), "AB01");
    EXPECT_EQ(QelBytesToHex(bytes, 4), "FF00AB01");
    EXPECT_FALSE(QelBytesToHex(bytes, 0).IsNotNull());
}

TEST(QelEncodingTest, Base64AgreesWithPythonAndRfc4648) {
    const std::pair<const char*, const char*> rfc[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto [plain, coded] : rfc) {
        SCOPED_TRACE(plain);
        EXPECT_EQ(CQelString(plain).ToBase64(), coded);
        bool ok = false;
        int32_t stop = -1;
        EXPECT_EQ(CQelString(coded).FromBase64(&ok, &stop), plain);
        EXPECT_TRUE(ok);
        EXPECT_EQ(stop, int32_t(strlen(coded)));
    }
    EXPECT_FALSE(CQelString("").ToBase64().IsNotNull());
    for (const SBase64Case& c : g_Base64Cases) {
        SCOPED_TRACE(c.m_Length);
        CQelString bytes = Bytes(c.m_Bytes, c.m_Length);
        EXPECT_EQ(bytes.ToBase64(), c.m_Base64);
        bool ok = false;
        EXPECT_EQ(CQelString(c.m_Base64).FromBase64(&ok), bytes);
        EXPECT_TRUE(ok);
        // Lines of 76 with CR LF, and back with the line ends skipped.
        CQelString lines = bytes.ToBase64(76, "\r\n");
        EXPECT_NE(Std(lines).substr(Std(lines).size() - 2), "\r\n");
        EXPECT_EQ(lines.FromBase64(&ok, nullptr, "\r\n"), bytes);
        EXPECT_TRUE(ok);
    }
}

TEST(QelEncodingTest, Base64Lines) {
    EXPECT_EQ(CQelString("abc").ToBase64(0), "YWJj");
    EXPECT_EQ(CQelString("a").ToBase64(), "YQ==");
    EXPECT_EQ(CQelString("abcdef").ToBase64(4, "\r\n"), "YWJj\r\nZGVm");
    EXPECT_EQ(CQelString("abcd").ToBase64(4, "\r\n"), "YWJj\r\nZA==");
    EXPECT_EQ(CQelString("abcd").ToBase64(8, "\r\n"), "YWJjZA==");
    EXPECT_EQ(CQelString("abcd").ToBase64(-1, "\r\n"), "YWJjZA==");
}

TEST(QelEncodingTest, Base64DecodingStopsAndReports) {
    struct SCase {
        std::string_view m_Text;
        const char* m_Skip;
        std::string_view m_Bytes;
        bool m_Ok;
        int32_t m_Stop;
    } cases[] = {
        {"YQ==", "", "a", true, 4},
        {"YQ=", "", "a", false, 2},
        {"YQ", "", "a", false, 2},
        {"Y!Q", "", "", false, 1},
        {"YW\xC1Jj", "", "a", false, 2}, // a byte from 0x80 stops like any other
        {"YW Jj", "", "a", false, 2},
        {"YW Jj", " ", "abc", true, 5},
        {"YQ==\r\n", "\r\n", "a", true, 6}, // line ends after the pad
        {"YQ== ", "", "a", false, 2},
        {"YQ==YQ==", "", "a", false, 2}, // a pad in the middle
        {"YR==", "", "a", false, 2},     // bits left over
        {"", "", "", true, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.m_Text));
        bool ok = !c.m_Ok;
        int32_t stop = -7;
        CQelString bytes = Bytes(c.m_Text).FromBase64(&ok, &stop, c.m_Skip);
        EXPECT_EQ(Std(bytes), c.m_Bytes);
        EXPECT_EQ(ok, c.m_Ok);
        EXPECT_EQ(stop, c.m_Stop);
    }
}

} // namespace
