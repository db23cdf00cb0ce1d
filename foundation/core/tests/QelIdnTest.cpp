#include "foundation/core/QelIdn.h"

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

} // namespace

// The samples of RFC 3492, section 7.1 (UTF-8 and their Punycode).
TEST(QelIdnTest, PunycodeSamples) {
    const std::pair<const char*, const char*> samples[] = {
        {"d984d98ad987d985d8a7d8a8d8aad983d984d985d988d8b4d8b9d8b1d8a8d98ad89f", "egbpdaj6bu4bxfgehfvwxn"},
        {"e4bb96e4bbace4b8bae4bb80e4b988e4b88de8afb4e4b8ade69687", "ihqwcrb4cv8a8dqg056pqjye"},
        {"e4bb96e58091e788b2e4bb80e9babde4b88de8aaaae4b8ade69687", "ihqwctvzc91f659drss3x8bo0yb"},
        {"50726fc48d70726f7374c49b6e656d6c7576c3adc48d65736b79", "Proprostnemluvesky-uyb24dma41a"},
        {"33e5b9b442e7b584e98791e585abe58588e7949f", "3B-ww4c5e180e575a65lsy2b"},
        {"2d3e2024312e3030203c2d", "-> $1.00 <--"},
    };
    for (auto [hex, code] : samples) {
        SCOPED_TRACE(code);
        CQelString encoded, decoded;
        ASSERT_TRUE(QelPunycodeEncodeLabel(Bytes(FromHex(hex)), encoded));
        EXPECT_EQ(encoded, code);
        ASSERT_TRUE(QelPunycodeDecodeLabel(code, decoded));
        EXPECT_EQ(ToHex(Std(decoded)), hex);
    }
}

// Labels of many scripts against Python's punycode codec, both ways.
TEST(QelIdnTest, PunycodeAgreesWithPython) {
    const std::vector<std::string> labels = {
        "пример",   "почта",
        "bücher",   "München-Ost",
        "日本語",   "\xf0\x9f\x98\x80",
        "abc",      "a\xc3\xa9z\xc3\xa9",
        "ελληνικά", "עברית",
        "한국어",   "MiXeD\xc3\x9c",
    };
    const char* program = R"(
import sys
for line in sys.stdin:
    print(bytes.fromhex(line.strip()).decode().encode('punycode').hex())
)";
    std::vector<std::string> queries;
    for (const auto& l : labels)
        queries.push_back(ToHex(l));
    std::vector<std::string> expected = RunPythonOracle(program, {}, queries);
    ASSERT_EQ(expected.size(), labels.size()) << "python3 did not answer";
    for (size_t i = 0; i < labels.size(); ++i) {
        SCOPED_TRACE(labels[i]);
        CQelString code, back;
        ASSERT_TRUE(QelPunycodeEncodeLabel(Bytes(labels[i]), code));
        EXPECT_EQ(ToHex(Std(code)), expected[i]);
        ASSERT_TRUE(QelPunycodeDecodeLabel(code, back));
        EXPECT_EQ(Std(back), labels[i]);
    }
}

TEST(QelIdnTest, ConvertsNames) {
    struct Case {
        const char* m_In;
        bool m_ToAscii;    // else to Unicode
        const char* m_Out; // null: false, result untouched
    } cases[] = {
        {"пример.x1", true, "xn--e1afmkfd.x1"},
        {"почта@пример.x1", true, "xn--80a1acny@xn--e1afmkfd.x1"},
        {"box@почта", true, "box@xn--80a1acny"},
        {"abc.x1", true, nullptr},
        {"", true, nullptr},
        {"пример.", true, "xn--e1afmkfd."},
        {"a..пример", true, "a..xn--e1afmkfd"},
        {"XN--P1AI", false, "рф"},
        {"xn--p1ai.x1", false, "рф.x1"},
        {"Xn--e1afmkfd@xn--80a1acny", false, "пример@почта"},
        {"abc.x1", false, nullptr},
        {"xn--p1ai.xn--!!", false, nullptr},
        {"xn--ü-abc", false, nullptr},
        {"xn--e28h", false, "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_In);
        CQelString result("untouched");
        bool ok = c.m_ToAscii ? QelIdnToAscii(c.m_In, result) : QelIdnToUnicode(c.m_In, result);
        EXPECT_EQ(ok, c.m_Out != nullptr);
        EXPECT_EQ(result, c.m_Out ? c.m_Out : "untouched");
    }
}

TEST(QelIdnTest, PunycodeRejectsMalformedText) {
    const char* bad[] = {"abc-!", "-a", "a-b-c-9999999999999", "a-99999999a", "\xd0\x96-a"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        CQelString result("untouched");
        EXPECT_FALSE(QelPunycodeDecodeLabel(text, result));
        EXPECT_EQ(result, "untouched");
    }
    // A byte that starts no UTF-8 sequence is a code point of its own value.
    CQelString code, back;
    ASSERT_TRUE(QelPunycodeEncodeLabel("a\xe9", code));
    ASSERT_TRUE(QelPunycodeDecodeLabel(code, back));
    EXPECT_EQ(back, "a\xc3\xa9");
}
