#include <gtest/gtest.h>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "foundation/core/QelXmlDocument.h"
#include "foundation/core/tests/XmlTreeCompare.h"
#include "foundation/core/tests/PythonOracle.h"

namespace {

CQelString S(const char* text) {
    return CQelString(text);
}

CQelString Bytes(const std::string& s) {
    return CQelString(s.data(), static_cast<int32_t>(s.size()));
}

std::string Str(const CQelString& s) {
    return std::string(s.CStr(), s.Length());
}

// The text in windows-1251, by Python's codec.
std::string ToWindows1251(const std::string& utf8) {
    std::vector<std::string> out =
        RunPythonOracle("import sys\nfor line in sys.stdin:\n"
                        "    print(bytes.fromhex(line.strip()).decode('utf-8').encode('cp1251').hex())",
                        {}, {ToHex(utf8)});
    EXPECT_EQ(out.size(), 1u) << "python3 did not answer";
    return out.empty() ? std::string() : FromHex(out[0]);
}

std::string Configuration(const char* encoding) {
    std::string text =
        std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n<!DOCTYPE Config>\n<Config>\n";
    for (int i = 0; i < 3000; ++i)
        text += " <User Login=\"пользователь" + std::to_string(i) + "\" Note=\"Ёлка &amp; ёж &lt;№" +
                std::to_string(i) + "&gt;\" Group=\"Бухгалтерия\" />\n";
    return text + "</Config>\n";
}

TEST(XmlEncodingTest, Windows1251DocumentBecomesTheUtf8One) {
    CQelXmlDocument expected;
    ASSERT_TRUE(expected.Parse(Bytes(Configuration("utf-8"))));
    const std::string cp1251 = ToWindows1251(Configuration("windows-1251"));
    ASSERT_GT(cp1251.size(), 100000u);

    CQelXmlDocument doc;
    CQelString message;
    ASSERT_TRUE(doc.Parse(Bytes(cp1251), &message)) << Str(message);
    doc.ApplyEncoding(-1);
    ExpectEqualTrees(doc, expected);
    const CQelString written = doc.Write();
    EXPECT_EQ(Str(written), Str(expected.Write()));
    CQelXmlDocument again;
    ASSERT_TRUE(again.Parse(written));
    ExpectEqualTrees(again, expected);
}

TEST(XmlEncodingTest, ApplyEncodingFollowsTheDeclarations) {
    const std::string a1251 = "\xC0\xE1\xE2"; // "Абв" in windows-1251
    const std::string aUtf8 = "\xD0\x90\xD0\xB1\xD0\xB2";
    const struct {
        std::string text;
        int32_t codePage;
        std::string value;       // attribute v of the root element afterwards
        std::string declaration; // encodings of the instructions afterwards
    } cases[] = {
        {"<?xml encoding='windows-1251'?><r v='" + a1251 + "'/>", -1, aUtf8, "utf-8;"},
        {"<?xml encoding='utf-8'?><r v='" + a1251 + "'/>", -1, a1251, "utf-8;"},
        {"<?xml encoding='windows-1251'?><?xml encoding='utf-8'?><r v='" + a1251 + "'/>", -1, aUtf8,
         "utf-8;utf-8;"},
        {"<?xml version='1.0'?><r v='" + a1251 + "'/>", 1251, aUtf8, "utf-8;"},
        {"<r v='" + a1251 + "'/>", 1251, aUtf8, ""},
        {"<r v='" + aUtf8 + "'/>", -1, aUtf8, ""},
        {"<r v='" + a1251 + "'/>", -1, aUtf8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.codePage));
        CQelXmlDocument doc;
        ASSERT_TRUE(doc.Parse(Bytes(c.text)));
        doc.ApplyEncoding(c.codePage);
        EXPECT_EQ(Str(doc.GetRootElement().GetAttribute(S("v"))), c.value);
        std::string declarations;
        for (CQelXmlNode n = doc.GetFirstChild(); n.IsProcessingInstruction(); n = n.GetNextSibling())
            declarations += Str(n.GetAttribute(S("encoding"))) + ";";
        EXPECT_EQ(declarations, c.declaration);
    }
    // Names stay as they are; named values are converted with the attributes.
    CQelXmlDocument doc;
    ASSERT_TRUE(
        doc.Parse(Bytes("<?xml encoding='windows-1251'?><r><" + a1251 + ">" + a1251 + "</" + a1251 + "></r>"),
                  nullptr, nullptr, nullptr, CQelXmlDocument::eParseTextValues));
    doc.ApplyEncoding(-1);
    EXPECT_EQ(Str(doc.GetRootElement().GetValue(Bytes(a1251))), aUtf8);
}

} // namespace
