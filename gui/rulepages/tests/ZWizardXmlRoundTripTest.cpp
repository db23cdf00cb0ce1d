// Control bytes in attribute values (the separators of stored shaper
// references, a NUL) survive writing and reading the document, and the text
// written holds none of them raw.

#include <gtest/gtest.h>

#include <string>

#include "foundation/core/QelXmlDocument.h"

namespace {

CQelString S(const std::string& s) {
    return CQelString(s.data(), static_cast<int32_t>(s.size()));
}
std::string Str(const CQelString& s) {
    return std::string(s.CStr() == nullptr ? "" : s.CStr(), s.Length());
}

TEST(ZWizardXmlRoundTrip, ControlBytesInAttributesComeBackWhole) {
    const std::string cases[] = {
        std::string("\x05", 1), // no shaper
        std::string("A\x01"
                    "B",
                    3),         // shaper B inside A
        std::string("\x02", 1), // the per-user level
        std::string("A\x01\x02\x01"
                    "B",
                    5),                   // below the per-user level
        std::string("\x01", 1),           // the default row
        std::string("before\0after", 12), // a NUL inside a value
        std::string("\x03\x04\x06\x07\x08\x0b\x0c\x0e\x1f tab\there", 18),
    };
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(CQelString("<ZeltraneConfig><Rules/></ZeltraneConfig>")));
    CQelXmlNode rules = doc.GetRootElement().FindChild(CQelString("Rules"));
    for (const std::string& value : cases) {
        CQelXmlNode p = doc.CreateElement(CQelString("Protocol"));
        p.SetAttribute(CQelString("Shaper"), S(value));
        rules.AppendChild(p);
    }
    const std::string text = Str(doc.Write());
    for (char c : text) {
        const bool allowed = c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20;
        EXPECT_TRUE(allowed) << "raw control byte " << int(c) << " in\n" << text;
    }
    EXPECT_NE(text.find("Shaper=\"&#5;\""), std::string::npos) << text;
    EXPECT_NE(text.find("Shaper=\"A&#1;B\""), std::string::npos) << text;

    CQelXmlDocument back;
    CQelString message;
    ASSERT_TRUE(back.Parse(S(text), &message)) << Str(message);
    CQelXmlNode p = back.GetRootElement().FindChild(CQelString("Rules")).FindChild(CQelString("Protocol"));
    for (const std::string& value : cases) {
        ASSERT_FALSE(p.IsNull());
        EXPECT_EQ(Str(p.GetAttribute(CQelString("Shaper"))), value);
        p = p.NextWithSameName();
    }
    // A second round gives the same text.
    EXPECT_EQ(Str(back.Write()), text);
}

} // namespace
