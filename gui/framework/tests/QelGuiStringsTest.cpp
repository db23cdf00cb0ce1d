#include "gui/framework/QelGuiStrings.h"
#include "service/config/TrString.h"

#include <gtest/gtest.h>

TEST(QelGuiStrings, ConversionsAndLimits) {
    const CQelString utf8("Gr\xC3\xBC\xC3\x9F"
                          "e \xD0\x96");
    const QString wide = QelStringToCString(utf8);
    EXPECT_EQ(wide, QString::fromUtf8("Grüße Ж"));
    EXPECT_TRUE(CStringToQelString(wide) == utf8);
    EXPECT_TRUE(QelStringToCString(utf8, 0).isEmpty());
    EXPECT_EQ(QelStringToCString(utf8, 3), QStringLiteral("Grü"));
    EXPECT_EQ(QelStringToCString(utf8, 100), wide);
    EXPECT_EQ(CStringToQelString(QString()).Length(), 0);
}

TEST(QelGuiStrings, SignedByteOrder) {
    EXPECT_TRUE(QelStringGreater(CQelString("b"), CQelString("a")));
    EXPECT_TRUE(QelStringGreater(CQelString("ab"), CQelString("a")));
    EXPECT_FALSE(QelStringGreater(CQelString("a"), CQelString("a")));
    // A byte above 127 sorts before digits and letters.
    EXPECT_TRUE(QelStringGreater(CQelString("0"), CQelString("\xC3")));
    EXPECT_FALSE(QelStringGreater(CQelString("\xC3"), CQelString("A")));
}

TEST(QelGuiStrings, HexDigitsMasksAndIdn) {
    EXPECT_EQ(QelParseHexDigits("fF", 2, -1), 255);
    EXPECT_EQ(QelParseHexDigits("1g", 2, -1), -1);
    EXPECT_EQ(QelParseHexDigits("1", 2, -7), -7); // the text's end is no digit
    struct {
        uint32_t mask;
        int32_t prefix;
    } cases[] = {{0, 0},           {0xFFFFFF00u, 24}, {0xFF00FF00u, -1}, {0xFFFFFFFFu, 32},
                 {0x80000000u, 1}, {0x00000001u, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(QelMaskToPrefixLength(c.mask), c.prefix);
    }
    EXPECT_TRUE(QelHasIdnLabel(CQelString("XN--p1ai")));
    EXPECT_TRUE(QelHasIdnLabel(CQelString("www.xn--80ak6aa92e.com")));
    EXPECT_TRUE(QelHasIdnLabel(CQelString("user@XN--abc")));
    EXPECT_FALSE(QelHasIdnLabel(CQelString(".xn--")));
    EXPECT_FALSE(QelHasIdnLabel(CQelString("example.com")));
}

TEST(QelGuiStrings, CharacterReferences) {
    struct {
        const char* text;
        int32_t code;
        int32_t length;
    } cases[] = {{"&#65;", 65, 5},    {"&#1046;x", 1046, 7}, {"&#1114111;", 0x10FFFF, 10},
                 {"&#0;", -1, 0},     {"&#000;", -1, 0},     {"&#55296;", -1, 0}, // U+D800
                 {"&#57343;", -1, 0}, {"&#1114112;", -1, 0}, {"&#x41;", -1, 0},
                 {"&#65", -1, 0},     {"&#;", -1, 0},        {"&#99999999999999999999;", -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t consumed = 0;
        EXPECT_EQ(QelDecodeCharReference(c.text, static_cast<int32_t>(strlen(c.text)), &consumed), c.code);
        if (c.code >= 0) {
            EXPECT_EQ(consumed, c.length);
        }
    }
}

// The GUI translates through the service's table: one key for both.
TEST(QelGuiStrings, TranslationKeys) {
    const LocalKey a("C:\\src\\gui\\MainSheet.cpp", "Apply");
    const LocalKey b("mainsheet.cpp", "Apply");
    const LocalKey c("MainSheet.cpp", "apply");
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.Hash(), b.Hash());
    EXPECT_FALSE(a == c);
    EXPECT_TRUE(LocalKey("\xD0\xB0\xD1\x8F\xD1\x91.cpp", "x").m_Module ==
                CQelString("\xD0\x90\xD0\xAF\xD0\x81.CPP"));
}
