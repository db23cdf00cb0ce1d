// The language list and ApplyLanguage on fixture language folders: folders
// without a loadable file are not listed, the active language is found, and
// the web language falls back to English (Russian for "Russian").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "installer/InstallerLanguage.h"
#include "tests/support/ScratchFolder.h"

namespace {

class InstallerLanguage : public ::testing::Test {
protected:
    void Language(const std::string& folder, const std::string& name, const char* web = nullptr) {
        std::string base = m_Dir.File("Data/Language/" + folder);
        std::filesystem::create_directories(base + "/configs");
        std::ofstream out(base + "/Installer.xml");
        out << "<?xml version=\"1.0\"?>\n<T><Files><File FileName=\"ZeltraneInstallerDlg\">"
            << "<String Src=\"Language\" TR=\"" << name << "\"/>";
        if (web)
            out << "<String Src=\"HtmlFilesLanguage\" TR=\"" << web << "\"/>";
        out << "</File></Files></T>\n";
        std::ofstream(base + "/ZT.xml") << "<Config lang=\"" << folder << "\"/>";
        std::ofstream(base + "/configs/ExcludeMasks.txt") << folder;
    }
    void Site(const std::string& web) {
        std::filesystem::create_directories(m_Dir.File("Data/html/" + web));
        std::filesystem::create_directories(m_Dir.File("Data/html/Help/" + web));
        std::ofstream(m_Dir.File("Data/html/" + web + "/index.html")) << web;
        std::ofstream(m_Dir.File("Data/html/Help/" + web + "/index.html")) << "help " << web;
    }
    CScratchFolder m_Dir{0, "zi-lang"};
};

TEST_F(InstallerLanguage, ListsTheLoadableLanguagesAndFindsTheActiveOne) {
    Language("English", "English");
    Language("German", "Deutsch");
    std::filesystem::create_directories(m_Dir.File("Data/Language/Broken"));
    std::ofstream(m_Dir.File("Data/Language/Broken/Installer.xml")) << "<T><Files>";
    std::filesystem::create_directories(m_Dir.File("Data/Language/Empty"));
    auto list = ZtInstallerLanguages(m_Dir.Path());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].m_Folder, "English");
    EXPECT_EQ(list[1].m_Folder, "German");
    EXPECT_EQ(list[1].m_DisplayName, "Deutsch");
    // No Default file: English.
    EXPECT_EQ(ZtInstallerActiveLanguage(m_Dir.Path(), list), 0);
    std::string error;
    Site("English");
    ASSERT_TRUE(ZtInstallerApplyLanguage(m_Dir.Path(), "German", &error)) << error;
    EXPECT_EQ(ZtInstallerActiveLanguage(m_Dir.Path(), list), 1);
    EXPECT_EQ(ZtInstallerLanguages(m_Dir.Path()).size(), 2u) << "Default is never listed";
    // Without English: the first language.
    std::filesystem::remove_all(m_Dir.File("Data/Language/Default"));
    std::filesystem::remove_all(m_Dir.File("Data/Language/English"));
    list = ZtInstallerLanguages(m_Dir.Path());
    EXPECT_EQ(ZtInstallerActiveLanguage(m_Dir.Path(), list), 0);
    EXPECT_EQ(ZtInstallerActiveLanguage(m_Dir.Path(), {}), -1);
}

TEST_F(InstallerLanguage, ApplyingCopiesTheLanguageAndItsWebPages) {
    Site("English");
    Site("Russian");
    Site("Deutsch");
    struct {
        const char* m_Folder;
        const char* m_Web; // its HtmlFilesLanguage
        const char* m_Site;
    } cases[] = {
        {"English", nullptr, "English"},    {"Russian", nullptr, "Russian"},
        {"German", "Deutsch", "Deutsch"},   {"French", "Francais", "English"},
        {"Escape", "../../etc", "English"},
    };
    for (const auto& c : cases) {
        Language(c.m_Folder, c.m_Folder, c.m_Web);
        EXPECT_EQ(ZtInstallerWebLanguage(m_Dir.Path(), c.m_Folder), c.m_Site) << c.m_Folder;
        std::string error;
        ASSERT_TRUE(ZtInstallerApplyLanguage(m_Dir.Path(), c.m_Folder, &error)) << error;
        EXPECT_EQ(m_Dir.ReadFile("Data/Language/Default/ZT.xml"),
                  std::string("<Config lang=\"") + c.m_Folder + "\"/>");
        EXPECT_EQ(m_Dir.ReadFile("Data/Language/Default/configs/ExcludeMasks.txt"), c.m_Folder);
        EXPECT_EQ(m_Dir.ReadFile("Data/html/Default/index.html"), c.m_Site) << c.m_Folder;
        EXPECT_EQ(m_Dir.ReadFile("Data/html/Help/Default/index.html"), std::string("help ") + c.m_Site);
    }
    std::string error;
    EXPECT_FALSE(ZtInstallerApplyLanguage(m_Dir.Path(), "", &error)) << "nothing selected";
    EXPECT_FALSE(ZtInstallerApplyLanguage(m_Dir.Path(), "Default", &error));
}

} // namespace
