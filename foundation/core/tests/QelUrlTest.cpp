#include "foundation/core/QelUrl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "foundation/core/tests/PythonOracle.h"

namespace {

CQelString Bytes(const std::string& s) {
    return CQelString(s.data(), int32_t(s.size()));
}
std::string Std(const CQelString& s) {
    return std::string(s.View());
}

// Python's decoders and a quote() with this system's set of kept bytes.
const char* const kUrllib = R"(
import sys, urllib.parse
for line in sys.stdin:
    op, arg = line.split()
    b = bytes.fromhex(arg)
    if op == 'unquote':
        print(urllib.parse.unquote_to_bytes(b.replace(b'+', b' ')).hex())
    else:
        print(urllib.parse.quote(b, safe="()-./:[\\]^_`").encode().hex())
)";

} // namespace

// Well-formed texts decode and encode as urllib.parse does.
TEST(QelUrlTest, AgreesWithUrllib) {
    const std::vector<std::string> decoded = {
        "a+b%41", "%D0%96%d0%b6+x", "path/to%20file%2Bname", "%00%ff%7E%25", "plain", "%2B+%2b",
    };
    // Encoder inputs: no HTML rows (escaped as entities here) and no "~"
    // (which urllib keeps and this system encodes).
    const std::vector<std::string> encoded = {
        "My File+1.txt",
        "dir/sub:1(2)",
        "\xd0\x96\xe2\x82\xac\xf0\x9f\x98\x80",
        "100%",
        "a\x01\x7f\x80z",
        "[x]\\^_`{|}",
        "\xd0"
        "A",
        "\xe2\x82",
    };
    std::vector<std::string> queries;
    for (const auto& s : decoded)
        queries.push_back("unquote " + ToHex(s));
    for (const auto& s : encoded)
        queries.push_back("quote " + ToHex(s));
    std::vector<std::string> expected = RunPythonOracle(kUrllib, {}, queries);
    ASSERT_EQ(expected.size(), queries.size()) << "python3 did not answer";
    for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_EQ(ToHex(Std(QelUrlDecode(Bytes(decoded[i])))), expected[i]) << decoded[i];
    for (size_t i = 0; i < encoded.size(); ++i)
        EXPECT_EQ(ToHex(Std(Bytes(encoded[i]).UrlEncode())), expected[decoded.size() + i]) << encoded[i];
}

TEST(QelUrlTest, DecodesUrlsAndForms) {
    struct Case {
        const char* m_In;
        const char* m_Url;
        const char* m_Form;
    } cases[] = {
        {"a+b%41%4", "a bA%4", "a bA%4"},
        {"%zz", "%zz", "%zz"},
        {"%4a", "J", "J"},
        {"%", "%", "%"},
        {"%4", "%4", "%4"},
        {"x&amp;y&lt;&foo;", "x&amp;y&lt;&foo;", "x&y<&foo;"},
        {"&quot;&gt;&amp", "&quot;&gt;&amp", "\">&amp"},
        {"&laquo;&raquo;", "&laquo;&raquo;", "\xab\xbb"},
        {"&%41+", "&A ", "&A "},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_In);
        EXPECT_EQ(QelUrlDecode(c.m_In), c.m_Url);
        EXPECT_EQ(CQelString(c.m_In).FormDecode(), c.m_Form);
    }
    // Zero bytes travel through both.
    EXPECT_EQ(Std(QelUrlDecode("a%00b")), std::string("a\0b", 3));
    EXPECT_EQ(Std(Bytes(std::string("a\0+", 3)).FormDecode()), std::string("a\0 ", 3));
}

TEST(QelUrlTest, EscapesAndEncodes) {
    struct Case {
        const char* m_In;
        const char* m_KeepBlanks;
        const char* m_EscapeBlanks;
        const char* m_Link;
    } cases[] = {
        {"a <b>", "a &lt;b&gt;", "a&nbsp;&lt;b&gt;", "a%20&lt;b&gt;"},
        {"\xc2\xab", "\xc2\xab", "\xc2\xab", "%C2%AB"},
        {"\xab x\xbb", "&laquo; x&raquo;", "&laquo;&nbsp;x&raquo;", "&laquo;%20x&raquo;"},
        {"\"q\"&", "&quot;q&quot;&amp;", "&quot;q&quot;&amp;", "&quot;q&quot;&amp;"},
        {"My File+1.txt", "My File+1.txt", "My&nbsp;File+1.txt", "My%20File%2B1.txt"},
        {"~", "~", "~", "%7E"},
        {"\xd0\x96", "\xd0\x96", "\xd0\x96", "%D0%96"},
        {"dir/sub:1(2)", "dir/sub:1(2)", "dir/sub:1(2)", "dir/sub:1(2)"},
        {"\xd0", "\xd0", "\xd0", "%D0"},
        {"\xf0\x9f\x98", "\xf0\x9f\x98", "\xf0\x9f\x98", "%F0%9F%98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_In);
        CQelString in(c.m_In);
        EXPECT_EQ(in.HtmlEscape(true), c.m_KeepBlanks);
        EXPECT_EQ(in.HtmlEscape(false), c.m_EscapeBlanks);
        EXPECT_EQ(in.UrlEncode(), c.m_Link);
    }
}
