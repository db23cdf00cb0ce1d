// The installer's wizard offscreen: the licence page's buttons and texts,
// a language chosen and accepted before the install runs once on the log
// page, and the uninstall that runs at once with its questions in the
// rich-text message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPrinter>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/monitor/ProtocolPage.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "installer/InstallerSheet.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

void Language(const std::string& base, const std::string& shown, const std::string& licence) {
    fs::create_directories(base + "/configs");
    std::ofstream(base + "/Installer.xml")
        << "<?xml version=\"1.0\"?>\n<T><Files><File FileName=\"ZeltraneInstallerDlg\"><String "
           "Src=\"Language\" TR=\""
        << shown << "\"/><String Src=\"Licence agreement&#10;Licence agreement&#10;\" TR=\"" << licence
        << "\"/></File></Files></T>\n";
    std::ofstream(base + "/ZT.xml") << "<Config/>";
}

class InstallerSheet : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the installation folder must be root's: run as root";
        const char* home = std::getenv("ZELTRANE_HOME");
        m_SavedHome = home ? home : "";
        setenv("ZELTRANE_SYSTEM_ROOT", m_Root.Path().c_str(), 1);
        m_Folder = m_Root.File("opt/zeltrane");
        for (const auto& p : g_ZtInstalledPrograms) {
            std::string path = m_Folder + "/Data/" + p;
            fs::create_directories(fs::path(path).parent_path());
            std::ofstream(path) << "#!/bin/sh\necho \"said $*\"\necho \"to the error output\" >&2\nexit 0\n";
            chmod(path.c_str(), 0755);
        }
        Language(m_Folder + "/Data/Language/English", "English", "The English licence");
        Language(m_Folder + "/Data/Language/German", "Deutsch", "Die deutsche Lizenz");
        chmod(m_Root.File("opt").c_str(), 0755);
        chmod(m_Folder.c_str(), 0755);
    }
    void TearDown() override {
        g_RichEditMessageBoxRunner = nullptr;
        unsetenv("ZELTRANE_SYSTEM_ROOT");
        if (m_SavedHome.empty())
            unsetenv("ZELTRANE_HOME");
        else
            setenv("ZELTRANE_HOME", m_SavedHome.c_str(), 1);
    }
    // Lets the sheet's posted run happen.
    static void WaitForRun(CZeltraneInstallerSheet& sheet) {
        for (int i = 0; i < 100000 && sheet.RunPending(); i++)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    static QString Caption(CZeltraneInstallerSheet& sheet, int32_t id) {
        QPushButton* b = sheet.GetButton(id);
        return b ? b->text() : QString();
    }
    std::string LastLine(CZeltraneInstallerSheet& sheet) {
        CProtocolListData& data = sheet.LogData();
        return std::string(data.GetCellText(data.GetRowCount() - 1, CProtocolListData::eColText).View());
    }
    CScratchFolder m_Root{CScratchFolder::eRun, "zi-sheet"};
    std::string m_Folder, m_SavedHome;
};

TEST_F(InstallerSheet, TheLicencePageAcceptsALanguageAndTheInstallRunsOnce) {
    CZtInstallerCommandLine line;
    line.m_Unattended = true;
    CZeltraneInstallerSheet sheet(line, m_Folder);
    ASSERT_TRUE(sheet.OnInitDialog());
    CZeltraneInstallerDlg* page = sheet.LanguagePage();
    ASSERT_EQ(sheet.GetActivePage(), page);
    EXPECT_EQ(Caption(sheet, ePSOD_IdNext), "Accept");
    EXPECT_EQ(Caption(sheet, ePSOD_IdCancel), "Decline");
    EXPECT_EQ(Caption(sheet, ePSOD_IdHelp), "Print");
    EXPECT_TRUE(sheet.GetButton(ePSOD_IdHelp)->isEnabled()) << "Print only while the licence shows";
    ASSERT_EQ(page->LanguageList()->count(), 2);
    EXPECT_EQ(page->LanguageList()->currentText(), "English");
    EXPECT_TRUE(page->Licence()->toPlainText().contains("The English licence"));
    page->LanguageList()->setCurrentIndex(1);
    EXPECT_TRUE(page->Licence()->toPlainText().contains("Die deutsche Lizenz"));
    // The licence fills the page below the language list.
    EXPECT_GT(page->Licence()->geometry().top(), page->LanguageList()->geometry().bottom());
    EXPECT_LE(page->Licence()->geometry().right(), page->width());

    // Print (the sheet's Help button here) prints the licence.
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(m_Root.File("licence.pdf")));
    QelPrintDialog saved = g_MessageBoxPrintDialog;
    g_MessageBoxPrintDialog = [&printer](QWidget*) { return &printer; };
    sheet.OnCommand(ePSOD_IdHelp);
    g_MessageBoxPrintDialog = saved;
    EXPECT_EQ(m_Root.ReadFile("licence.pdf").rfind("%PDF", 0), 0u) << "no licence printed";

    sheet.OnCommand(ePSOD_IdNext & 0xFFFF);
    EXPECT_EQ(m_Root.ReadFile("opt/zeltrane/Data/Language/Default/Installer.xml"),
              m_Root.ReadFile("opt/zeltrane/Data/Language/German/Installer.xml"))
        << "the chosen language is applied before the install";
    EXPECT_EQ(sheet.GetActivePage(), static_cast<PSOD_Page*>(sheet.LogPage()));
    WaitForRun(sheet);
    ASSERT_FALSE(sheet.RunPending());
    EXPECT_EQ(sheet.Result(), 0);
    EXPECT_EQ(LastLine(sheet), "Done");
    EXPECT_EQ(Caption(sheet, ePSOD_IdHelp), "Help");
    EXPECT_FALSE(sheet.GetButton(ePSOD_IdHelp)->isEnabled());
    EXPECT_TRUE(sheet.GetButton(ePSOD_IdCancel)->isHidden());
    EXPECT_TRUE(fs::exists(m_Root.File("var/lib/zeltrane/ZT.xml")));
    // What the programs said is on the log page, under their command lines.
    std::vector<std::string> lines;
    for (int r = 0; r < sheet.LogData().GetRowCount(); r++)
        lines.emplace_back(sheet.LogData().GetCellText(r, CProtocolListData::eColText).View());
    auto at = std::find(lines.begin(), lines.end(), "Running " + m_Folder + "/ZTSvc /install -opt:reinstall");
    ASSERT_NE(at, lines.end());
    ASSERT_LT(at + 2, lines.end());
    EXPECT_EQ(at[1], "  said /install -opt:reinstall");
    EXPECT_EQ(at[2], "  to the error output");
    // Going back to the log page never runs the sequence again.
    int rows = sheet.LogData().GetRowCount();
    sheet.OnPageActivated(-1);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.LogData().GetRowCount(), rows);
}

TEST_F(InstallerSheet, TheUninstallRunsAtOnceAndAsksInTheMessageBox) {
    {
        CZtInstallerCommandLine line;
        line.m_Unattended = true;
        CZeltraneInstallerSheet sheet(line, m_Folder);
        ASSERT_TRUE(sheet.OnInitDialog());
        sheet.OnCommand(ePSOD_IdNext & 0xFFFF);
        WaitForRun(sheet);
        ASSERT_EQ(sheet.Result(), 0);
    }
    std::vector<std::string> asked;
    g_RichEditMessageBoxRunner = [&asked](CRichEditMessageBox& box) {
        std::string text = box.Control()->toPlainText().toStdString();
        asked.push_back(text);
        return text.rfind("Keep journals", 0) == 0 ? int(eZtAnswerNo) : int(eZtAnswerOk);
    };
    CZtInstallerCommandLine line = ZtParseInstallerCommandLine({"/uninstall"});
    CZeltraneInstallerSheet sheet(line, m_Folder);
    ASSERT_TRUE(sheet.OnInitDialog());
    EXPECT_EQ(sheet.LanguagePage(), nullptr);
    EXPECT_EQ(sheet.GetActivePage(), static_cast<PSOD_Page*>(sheet.LogPage()));
    WaitForRun(sheet);
    EXPECT_EQ(LastLine(sheet), "Done");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Exit from Zeltrane firewall GUI application.");
    EXPECT_EQ(asked[1], "Keep journals, help and config files?");
    EXPECT_FALSE(fs::exists(m_Root.File("var/lib/zeltrane"))) << "No removes the data";
    EXPECT_FALSE(fs::exists(m_Folder));
}

} // namespace
