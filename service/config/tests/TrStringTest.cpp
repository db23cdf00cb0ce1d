// Translated texts from the language file of the program folder.
#include "service/config/TrString.h"

#include <filesystem>

#include "foundation/core/QelIp.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class TrStringTest : public CConfigTest {
protected:
    void WriteLanguage(const std::string& xml) {
        std::filesystem::create_directories(m_Home.File("Data/Language/Default"));
        WriteFile("Data/Language/Default/gui.xml", xml);
    }
    void TearDown() override {
        UnLoadTrStrings();
        CConfigTest::TearDown();
    }
};

TEST_F(TrStringTest, WithoutALanguageFileTextsStayEnglish) {
    const char* text = "Account %S is disabled";
    EXPECT_EQ(TrString(text, "Config"), text); // not loaded yet
    LoadTrStrings();
    EXPECT_EQ(TrString(text, "Config"), text);
}

TEST_F(TrStringTest, TranslationsByModule) {
    WriteLanguage(R"(<?xml version="1.0" encoding="utf-8"?>
<Language>
 <Files>
  <File FileName="src\service\config">
   <String Src="Account %S is disabled" TR="Учётная запись %S отключена"/>
   <String Src="Account %S is disabled" TR="second"/>
   <String Src="No translation"/>
   <String Src="Bad %S" TR="Bad %d %s"/>
  </File>
  <File FileName="Other"><String Src="Account %S is disabled" TR="other module"/></File>
 </Files>
</Language>
)");
    LoadTrStrings();
    struct Case {
        const char* module;
        const char* text;
        const char* expected;
    } cases[] = {
        {"Config", "Account %S is disabled", "Учётная запись %S отключена"}, // folder dropped, case ignored
        {"CONFIG", "Account %S is disabled", "Учётная запись %S отключена"},
        {"Other", "Account %S is disabled", "other module"},
        {"Third", "Account %S is disabled", "Account %S is disabled"},
        {"Config", "No translation", "No translation"},
        {"Config", "account %S is disabled", "account %S is disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + ": " + c.text);
        EXPECT_STREQ(TrString(c.text, c.module), c.expected);
    }
    // A translated format is used only with the same conversions.
    EXPECT_EQ(ZtTrFormat(kZtConfigModule, "Account %S is disabled", CQelString("bob")),
              "Учётная запись bob отключена");
    EXPECT_EQ(ZtTrFormat(kZtConfigModule, "Bad %S", CQelString("x")), "Bad x");

    const char* text = "Account %S is disabled";
    UnLoadTrStrings();
    EXPECT_EQ(TrString(text, "Config"), text);
}

TEST_F(TrStringTest, AMalformedLanguageFileLoadsNothing) {
    WriteLanguage("<Language><Files><File FileName=\"Config\"><String Src=\"a\" TR=\"b\"/>");
    LoadTrStrings();
    EXPECT_STREQ(TrString("a", "Config"), "a");
}

TEST(LocalKey, ModuleAndTextMakeTheKey) {
    EXPECT_EQ(LocalKey("dir\\config", "t"), LocalKey("CONFIG", "t"));
    EXPECT_FALSE(LocalKey("A", "t") == LocalKey("B", "t"));
    EXPECT_EQ(LocalKey("a", "t").Hash(), CQelString("t").Hash() ^ CQelString("A").Hash());
}

} // namespace
