#include "foundation/core/QelFormat.h"
#include "foundation/core/tests/AllocLimit.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/support/ScratchFolder.h"

namespace {

std::string Std(const CQelString& s) {
    return std::string(s.CStr(), size_t(s.Length()));
}

template <typename... A> std::string Runtime(const char* format, const A&... args) {
    return Std(CQelString::Format(QelRuntimeFormat(format), args...));
}

template <typename... A> std::string C(const char* format, A... args) {
    char buf[4096];
    int n = snprintf(buf, sizeof buf, format, args...);
    return std::string(buf, size_t(n));
}

// The conversions the C library knows give exactly what glibc gives.
TEST(QelFormatTest, StandardConversionsMatchSnprintf) {
    const char* intFormats[] = {"%d",     "%5d",     "%-5d|",  "%05d",   "%+d",  "% d",   "%.3d",
                                "%8.3d",  "%-8.3d|", "%+05d",  "%i",     "%u",   "%x",    "%X",
                                "%08X",   "%o",      "%-+6d|", "% 6d",   "<%d>", "%3d%%", "%.0d",
                                "%10.5x", "%.d",     "%5.d|",  "%-5.x|", "%+.u", "%.o"};
    const int ints[] = {0, 1, -1, 42, -42, 123456, INT_MAX, INT_MIN, 70000, -70000};
    for (const char* f : intFormats)
        for (int v : ints) {
            SCOPED_TRACE(std::string(f) + " " + std::to_string(v));
            EXPECT_EQ(Runtime(f, v), C(f, v));
        }
    // The formatter's long is 32 bits: "%ld" takes an int32_t and prints like "%d".
    for (int v : ints) {
        EXPECT_EQ(Runtime("%ld %lx %lu", v, v, unsigned(v)), C("%d %x %u", v, v, unsigned(v)));
        EXPECT_EQ(Runtime("%hd %hu %hx", v, v, v), C("%hd %hu %hx", v, v, v));
        EXPECT_EQ(Runtime("%u %x", unsigned(v), unsigned(v)), C("%u %x", unsigned(v), unsigned(v)));
    }
    EXPECT_EQ(Runtime("%*d|%-*d|%.*d|%*.*d", 6, 42, 6, 42, 4, 42, 8, 5, -42),
              C("%*d|%-*d|%.*d|%*.*d", 6, 42, 6, 42, 4, 42, 8, 5, -42));
    EXPECT_EQ(Runtime("%*d|", -6, 42), C("%*d|", -6, 42));
    EXPECT_EQ(Runtime("%*.*lf|%014.*le|%.*lf", -12, 3, 2.5, 2, -3.75, -1, 0.5),
              C("%*.*f|%014.*e|%.*f", -12, 3, 2.5, 2, -3.75, -1, 0.5));

    const char* doubleFormats[] = {"%lf",    "%.2lf",  "%10.4lf",  "%-12.3le|", "%lg",    "%lE",
                                   "%lG",    "%+.3lf", "%012.3lf", "% .1lf",    "%.0lf",  "%Le",
                                   "%.10lg", "%.lf",   "%8.lf|",   "%.le",      "%-9.lg|"};
    const double doubles[] = {0.0,    -0.0,    1.5,   -2.25, 9876543.21, 1e-10, 1.0 / 3, 6.02214076e23, 3e38,
                              -1e-40, DBL_MAX, 0.125, 2.5,   -0.5,       1e21,  5e-324,  123456789.125};
    for (const char* f : doubleFormats)
        for (double v : doubles) {
            SCOPED_TRACE(std::string(f) + " " + std::to_string(v));
            std::string cf(f);
            if (size_t l = cf.find('L'); l != std::string::npos)
                cf.erase(l, 1);
            EXPECT_EQ(Runtime(f, v), C(cf.c_str(), v));
        }
    // Without "l" the value is first rounded to single precision.
    for (double v : doubles)
        if (v < FLT_MAX) {
            EXPECT_EQ(Runtime("%f %.3e %g", v, v, v),
                      C("%f %.3e %g", double(float(v)), double(float(v)), double(float(v))));
        }

    const char* textFormats[] = {"%s", "%10s|", "%-10s|", "%.2s", "%5.1s|", "%-5.3s|", "[%s]"};
    const char* texts[] = {"", "a", "abcdef", "Привет"};
    for (const char* f : textFormats)
        for (const char* v : texts) {
            SCOPED_TRACE(std::string(f) + " " + v);
            EXPECT_EQ(Runtime(f, v), C(f, v));
        }
    // Text the library builds itself takes a "." alone as no precision at
    // all; printf's conversions take it as 0.
    const std::pair<const char*, const char*> dotAlone[] = {
        {"[%.s]", "[%s]"}, {"%4.s|", "%4s|"}, {"%-.s|", "%-s|"}};
    for (const auto& [f, same] : dotAlone)
        for (const char* v : texts) {
            SCOPED_TRACE(std::string(f) + " " + v);
            EXPECT_EQ(Runtime(f, v), C(same, v));
        }
    EXPECT_EQ(Runtime("%-.s", "The quick"), "The quick");
    EXPECT_EQ(Runtime("%.s|%.c|%.S|%.D|%.I", nullptr, 'x', CQelString("ab"), int64_t(12), 0x7F000001u),
              "(null)|x|ab|12|127.0.0.1");
    EXPECT_EQ(Runtime("%.d|%.x|%.f|%.e", 0, 0, 2.5, 2.5),
              C("%.d|%.x|%.f|%.e", 0, 0, double(2.5f), double(2.5f)));
    // A negative "*" width left-justifies, a bare "." is a precision of 0.
    EXPECT_EQ(Runtime("%.d|%.lf|%.lf", 0, 1.5, 2.5), C("%.d|%.f|%.f", 0, 1.5, 2.5));
    for (int w : {-8, -3, -1, 0, 4, 9})
        for (const char* v : texts) {
            SCOPED_TRACE(std::to_string(w) + " " + v);
            EXPECT_EQ(Runtime("%*s|%*.2s|%*c|", w, v, w, v, w, 'z'), C("%*s|%*.2s|%*c|", w, v, w, v, w, 'z'));
            EXPECT_EQ(Runtime("%*S|", w, CQelString(v)), C("%*s|", w, v));
            if (w < 0) { // left-justified, the precision keeps the first bytes
                EXPECT_EQ(Runtime("%*.2S|", w, CQelString(v)), C("%*.2s|", w, v));
            }
            EXPECT_EQ(Runtime("%*D|%*D|", w, int64_t(-1234567890123), w, int64_t(7)),
                      C("%*lld|%*lld|", w, -1234567890123LL, w, 7LL));
            EXPECT_EQ(Runtime("%*I|%*d|", w, 0x7F000001u, w, 42), C("%*s|%*d|", w, "127.0.0.1", w, 42));
        }
    EXPECT_EQ(Runtime("%*s|", INT_MIN + 1, "x").size(), size_t(g_QelFormatMaxField) + 1);
    for (int v : {int('x'), int(' '), int('A'), 200})
        EXPECT_EQ(Runtime("%c|%3c|%-3c|", v, v, v), C("%c|%3c|%-3c|", v, v, v));
    int local = 0;
    EXPECT_EQ(Runtime("%p %p %20p|", &local, nullptr, &local),
              C("%p %p %20p|", static_cast<void*>(&local), static_cast<void*>(nullptr),
                static_cast<void*>(&local)));
    EXPECT_EQ(Runtime("plain text, no conversions"), "plain text, no conversions");
}

TEST(QelFormatTest, SystemConversions) {
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const unsigned char dump[3] = {0x41, 0x00, 0x7F};
    CQelString abcdef("abcdef");
    CQelString withZero("a\0b", 3);
    struct SCase {
        CQelString m_Actual;
        std::string m_Expected;
    } cases[] = {
        {CQelString::Format("%5D", 42), "   42"},
        {CQelString::Format("%05D", 42), "00042"},
        {CQelString::Format("%05D", -42), "  -42"},
        {CQelString::Format("%-5D|", -42), "-42  |"},
        {CQelString::Format("%+D", 42), "+42"},
        {CQelString::Format("%+D", 0), "0"},
        {CQelString::Format("% D", 42), "42"},
        {CQelString::Format("%05D", 0), "00000"},
        {CQelString::Format("%D", INT64_MIN), "-9223372036854775808"},
        {CQelString::Format("%D", INT64_MAX), "9223372036854775807"},
        {CQelString::Format("%,D", 7654321), "7,654,321"},
        {CQelString::Format("%,D", -1000), "-1,000"},
        {CQelString::Format("%,D", 999), "999"},
        {CQelString::Format("%,D", -7654321), "-7,654,321"},
        {CQelString::Format("%_D", -1), "18446744073709551615"},
        {CQelString::Format("%_,D", int64_t(-1)), "18,446,744,073,709,551,615"},
        {CQelString::Format("%D", UINT64_MAX), "18446744073709551615"}, // an unsigned argument stays unsigned
        {CQelString::Format("%D", 4294967295u), "4294967295"},
        {CQelString::Format("%10,D|", 1234567), " 1,234,567|"},
        {CQelString::Format("%I", 0x7F000001u), "127.0.0.1"},
        {CQelString::Format("%I", 0xC0A80001u), "192.168.0.1"},
        {CQelString::Format("%-15I|", 0x7F000001u), "127.0.0.1      |"},
        {CQelString::Format("%15I|", 0x0A000001u), "       10.0.0.1|"},
        {CQelString::Format("%I64d", 0x01020304u), "1.2.3.464d"},
        {CQelString::Format("%I:%d", 0xC0A80001u, 8080), "192.168.0.1:8080"},
        {CQelString::Format("%:", mac), "00:1a:2b:3c:4d:5e"},
        {CQelString::Format("%M", mac), "00:1a:2b:3c:4d:5e"},
        {CQelString::Format("%m", dump, 3), "A.." + std::string(13, ' ') + " " + " 41 00 7F\n"},
        {CQelString::Format("[%m]", dump, 0), "[]"},
        {CQelString::Format("[%m]", dump, 65537), "[]"},
        {CQelString::Format("%.3s", "abcdef"), "abc"},
        {CQelString::Format("%.3S", abcdef), "abc"},
        {CQelString::Format("%6.3S", abcdef), "   def"},
        {CQelString::Format("%-6.3S", abcdef), "abc   "},
        {CQelString::Format("%8S|%-8S|", abcdef, abcdef), "  abcdef|abcdef  |"},
        {CQelString::Format("%08S", abcdef), "  abcdef"},
        {CQelString::Format("%-*S|", 8, abcdef), "abcdef  |"},
        {CQelString::Format("<%S>", withZero), std::string("<a\0b>", 5)},
        {CQelString::Format("<%S>", CQelString()), "<>"},
        {CQelString::Format("<%S>", CQelString("")), "<>"},
        {CQelString::Format("%S", static_cast<const CQelString*>(nullptr)), "(null)"},
        {CQelString::Format("%S", "text"), "text"},
        {CQelString::Format("%s", withZero), "a"},
        {CQelString::Format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {CQelString::Format("%s", nullptr), "(null)"},
        {CQelString::Format("%5c|", 'x'), "    x|"},
        {CQelString::Format("[%c]", 0), "[]"},
        {CQelString::Format("%lS", u"\u041F\u0440\u0438 ok"), "\xCF\xF0\xE8 ok"}, // to the ANSI code page
        {CQelString::Format("%6lS|", u"ab"), "    ab|"},
        {CQelString::Format("[%lS]", static_cast<const char16_t*>(nullptr)), "[]"},
        {CQelString::Format("%.2f", 9876543.21), "9876543.00"},
        {CQelString::Format("%.2lf", 9876543.21), "9876543.21"},
        {CQelString::Format("%f|%f|%.0le", 1e300, -1e300, 1e300), "inf|-inf|1e+300"},
        {CQelString::Format("%.d|%.s|", 5, "ab"), "5|ab|"}, // a "." alone: printf's 0, or unset for text
        {CQelString::Format("%.2D", 12345), "12"},          // library-built text is cut by the precision
        {CQelString::Format("100%%"), "100%"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].m_Expected);
        EXPECT_EQ(Std(cases[i].m_Actual), cases[i].m_Expected);
    }
}

TEST(QelFormatTest, HexDumpLines) {
    unsigned char bytes[40];
    for (int i = 0; i < 40; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 0x1C);
    std::string dump = Std(CQelString::Format("%m", bytes, 40));
    std::istringstream lines(dump);
    std::string line;
    int count = 0;
    for (int offset = 0; std::getline(lines, line); offset += 16, ++count) {
        SCOPED_TRACE(line);
        int n = std::min(16, 40 - offset);
        ASSERT_EQ(line.size(), size_t(16 + 1 + 3 * n));
        for (int i = 0; i < n; ++i) {
            unsigned char b = bytes[offset + i];
            EXPECT_EQ(line[size_t(i)], b < 0x20 || b == 0x7F ? '.' : char(b));
            EXPECT_EQ(line.substr(size_t(17 + 3 * i), 3), C(" %02X", b));
        }
        EXPECT_EQ(line.substr(size_t(n), size_t(16 - n)), std::string(size_t(16 - n), ' '));
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(dump.back(), '\n');
    EXPECT_EQ(Std(CQelString::Format("%m", bytes, 16)).size(), 66u);
}

TEST(QelFormatTest, FieldsAreClampedButStringsAreNot) {
    EXPECT_EQ(Runtime("%700000d", 1).size(), 655360u);
    EXPECT_EQ(Runtime("%*s", 700000, "x").size(), 655360u);
    EXPECT_EQ(Runtime("%.700000lf", 1.0).size(), 655360u);
    std::string big(700000, 'q');
    CQelString bigString(big.data(), int32_t(big.size()));
    EXPECT_EQ(Runtime("%s", big.c_str()).size(), 655360u);
    EXPECT_EQ(Runtime("%S", bigString), big);
    EXPECT_EQ(Runtime("%700001S", CQelString("ab")).size(), 700001u);
}

TEST(QelFormatTest, PositionalForm) {
    struct SCase {
        CQelString m_Actual;
        std::string m_Expected;
    } cases[] = {
        {CQelString::FormatPositional("%s%d", "Port %2 of %1 (100%%)", "eth0", 7), "Port 7 of eth0 (100%)"},
        {CQelString::FormatPositional("%s%s", "%2-%1-%2", "a", "b"), "b-a-b"},
        {CQelString::FormatPositional("%s%s", "[%3][%0]", "a", "b"), "[][]"},
        {CQelString::FormatPositional("%s", "%x %s %", "a"), "%x %s %"},
        {CQelString::FormatPositional("%s%s", "%05|%1a%2%%", "a", "b"), "|aab%"},
        {CQelString::FormatPositional("literal %s is ignored %d", "%2%1", "a", 5), "5a"},
        {CQelString::FormatPositional("%D%s%d", "error(%3) %1 %2", int64_t(-5), "x", 9), "error(9) -5 x"},
        {CQelString::FormatPositional("%,D%_D", "%1/%2", 1234567, -1), "1,234,567/18446744073709551615"},
        {CQelString::FormatPositional("%+D%-+D", "%1 %2", 5, 5), "+5 5"}, // "+" only directly after "%"
        {CQelString::FormatPositional("%S%S%S", "%3%2%1", CQelString("a"), CQelString("b"), "c"), "cba"},
        {CQelString::FormatPositional("%lS%-lS", "%1,%2", u"\u0416", u"x"), "\xC6,x"},
        {CQelString::FormatPositional("%5lS", "%1", CQelString("str")),
         "  str"}, // "l" then "S": a CQelString
        {CQelString::FormatPositional("%-5I|%.2lf", "%1|%2", 0x01020304u, 2.5), "1.2.3.4|2.50"},
        {CQelString::FormatPositional("%s", CQelString(), "a"), ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].m_Expected);
        EXPECT_EQ(Std(cases[i].m_Actual), cases[i].m_Expected);
    }

    // 100 conversions: 99 are formatted; the last reads no argument.
    std::string format, layout;
    for (int i = 1; i <= 100; ++i)
        format += "%d";
    for (int i = 1; i <= 99; i += 11)
        layout += "%" + std::to_string(i) + ",";
    CQelFormatArg args[100];
    for (int i = 0; i < 100; ++i)
        args[i] = CQelFormatArg::From(i + 1);
    CQelString out;
    QelVFormatPositional(out, __LINE__, __FILE__, format.c_str(), layout.c_str(), CQelFormatArgs(args, 99));
    EXPECT_EQ(Std(out), "1,12,23,34,45,56,67,78,89,");
    QelVFormatPositional(out, __LINE__, __FILE__, format.c_str(), "%99%100", CQelFormatArgs(args, 99));
    EXPECT_EQ(Std(out), "99100"); // "%100" is item 10 followed by the text "0"
}

// Arguments are checked against their conversions: at compile time for a
// literal format, at run time (a marker in place of the text) otherwise.
TEST(QelFormatTest, ArgumentTypesAreChecked) {
    using E = EQelFormatCheck;
    static_assert(QelCheckFormatFor<false, int, unsigned, int64_t>("%d %x %D") == E::eOk);
    static_assert(QelCheckFormatFor<false, int64_t>("%d") == E::eMismatch);
    static_assert(QelCheckFormatFor<false, size_t>("%u") == E::eMismatch);
    static_assert(QelCheckFormatFor<false, int>("%lf") == E::eMismatch);
    static_assert(QelCheckFormatFor<false, CQelString>("%s") == E::eOk);
    static_assert(QelCheckFormatFor<false, const char16_t*>("%S") == E::eMismatch);
    static_assert(QelCheckFormatFor<false, const char16_t*>("%lS") == E::eOk);
    static_assert(QelCheckFormatFor<false, const unsigned char*, int>("%m") == E::eOk);
    static_assert(QelCheckFormatFor<false, const unsigned char*>("%m") == E::eMissing);
    static_assert(QelCheckFormatFor<false, double, int>("%*d") == E::eMismatch);
    static_assert(QelCheckFormatFor<false, int>("%d %d") == E::eMissing);
    static_assert(QelCheckFormatFor<false, int, int>("%d") == E::eTooMany);
    static_assert(QelCheckFormatFor<false, int>("%%%d%%") == E::eOk);
    static_assert(QelCheckFormatFor<false>("%n") == E::eUnknownLetter);
    static_assert(QelCheckFormatFor<true, int>("%m") == E::eUnknownLetter);
    static_assert(QelCheckFormatFor<true, CQelString>("%5lS") == E::eOk);
    static_assert(QelCheckFormatFor<false, CQelString>("%5lS") == E::eMismatch);
    enum EColour { eRed = 2 };
    static_assert(QelCheckFormatFor<false, EColour, char, bool, uint16_t>("%d%c%d%u") == E::eOk);
    EXPECT_EQ(Std(CQelString::Format("%d%c%d", eRed, 'z', true)), "2z1");

    struct SCase {
        const char* m_Format;
        std::string m_Expected;
        std::string m_Actual;
    } cases[] = {
        {"%d|%s", "%!d(int64)|ok", Runtime("%d|%s", int64_t(5), "ok")},
        {"%s|%d", "%!s(int32)|7", Runtime("%s|%d", 5, 7)},
        {"%S", "%!S(double)", Runtime("%S", 1.5)},
        {"%lf", "%!f(int32)", Runtime("%lf", 1)},
        {"%lS", "%!lS(text)", Runtime("%lS", "narrow")},
        {"%M", "%!M(CQelString)", Runtime("%M", CQelString("x"))},
        {"%d %d", "1 %!d(missing)", Runtime("%d %d", 1)},
        {"%*d|%d", "%!*(text)|9", Runtime("%*d|%d", "w", 5, 9)},
        {"%m|%d", "%!m count(double)|3", Runtime("%m|%d", "ab", 2.0, 3)},
        {"%n|%d", "%n|4", Runtime("%n|%d", 4)},
        {"%5*d", "%5*d", Runtime("%5*d", 4)}, // "*" after width digits is not a width
        {"%0*d", "%0*d", Runtime("%0*d", 4)},
        {"trailing %", "trailing %", Runtime("trailing %")},
        {"%d", "1", Runtime("%d", 1, 2)}, // extra arguments are not read
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Format);
        EXPECT_EQ(c.m_Actual, c.m_Expected);
    }
}

TEST(QelFormatTest, FrontEnds) {
    CQelString out("previous");
    EXPECT_EQ(&QelSprintf(out, "%s=%d", "a", 1), &out);
    EXPECT_EQ(Std(out), "a=1");
    QelSprintfPositional(out, "%s%s", "%2%1", "x", "y");
    EXPECT_EQ(Std(out), "yx");
    QelSprintf(out, "");
    EXPECT_EQ(out.Length(), 0);
    const CQelFormatArg args[] = {CQelFormatArg::From(3), CQelFormatArg::From("z")};
    QelVFormat(out, __LINE__, __FILE__, "%d%s", CQelFormatArgs(args, 2));
    EXPECT_EQ(Std(out), "3z");
    QelVFormat(out, __LINE__, __FILE__, "%d%s", QelFormatArgList(4, "w"));
    EXPECT_EQ(Std(out), "4w");
}

// The result may be one of the arguments; running out of memory gives the
// empty string, never an exception.
TEST(QelFormatTest, ResultMayBeAnArgumentAndMemoryFailuresAreQuiet) {
    CQelString text("ab");
    QelSprintf(text, "%S-%S-%s", text, text, text);
    EXPECT_EQ(Std(text), "ab-ab-ab");
    CQelString out("previous");
    {
        CTestAllocLimit limit(1 << 20);
        EXPECT_NO_THROW(QelSprintf(out, "%*S", 50'000'000, CQelString("x")));
        EXPECT_FALSE(out.IsNotNull());
        EXPECT_NO_THROW(QelSprintfPositional(out, "%*S", "%1%1", 50'000'000, CQelString("x")));
        EXPECT_FALSE(out.IsNotNull());
    }
    EXPECT_EQ(Std(CQelString::Format("%*S", 3, CQelString("x"))), "  x");
}

// A null format or a null MAC pointer is reported to the memory-access log
// and nothing is read through it.
TEST(QelFormatTest, BadPointersGoToTheMemoryAccessLog) {
    CScratchFolder home(CScratchFolder::eHome, "zt-format");
    CQelString out("x");
    QelVFormat(out, 77, "caller.cpp", nullptr, CQelFormatArgs());
    EXPECT_EQ(out.Length(), 0);
    EXPECT_EQ(Std(CQelString::Format("[%M]", nullptr)), "[(null)]");
    EXPECT_EQ(Std(CQelString::Format("[%m]", nullptr, 4)), "[(null)]");
    EXPECT_EQ(Std(CQelString::Format("[%m]", nullptr, 0)), "[]");
    std::string lines = home.ReadFile("Logs/memory_access.txt");
    EXPECT_NE(lines.find("__is_bad_string_ptr(): memory access error"), std::string::npos) << lines;
    EXPECT_NE(lines.find("len=-1, SrcFile=caller.cpp, SrcLine=77"), std::string::npos) << lines;
    EXPECT_NE(lines.find("__is_bad_read_ptr(): memory access error"), std::string::npos) << lines;
    EXPECT_NE(lines.find("len=6, SrcFile=unknown, SrcLine=-1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("len=4, SrcFile=unknown, SrcLine=-1"), std::string::npos) << lines;
}

} // namespace
