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

// The title band: the gradient from its left end, the image at its right end
// as high as the band with its proportions kept, the title over it; without
// the image the gradient runs to the end. The window takes the icon.
TEST_F(InstallerSheet, TheTitleBandShowsItsImageAtTheRightEndScaledToItsHeight) {
    auto near = [](QColor c, int r, int g, int b) {
        return std::abs(c.red() - r) <= 14 && std::abs(c.green() - g) <= 14 && std::abs(c.blue() - b) <= 14;
    };
    auto name = [](QColor c) { return c.name().toStdString(); };
    for (bool withImage : {true, false}) {
        SCOPED_TRACE(withImage ? "with the image" : "without it");
        if (withImage) {
            QPixmap image(150, 50); // three times as wide as high, higher than the band
            image.fill(QColor(255, 0, 255));
            ASSERT_TRUE(image.save(QString::fromStdString(m_Folder + "/Data/InstallerTitle.png")));
            QPixmap icon(32, 32);
            icon.fill(Qt::darkBlue);
            ASSERT_TRUE(icon.save(QString::fromStdString(m_Folder + "/Data/Installer.png")));
        } else {
            fs::remove(m_Folder + "/Data/InstallerTitle.png");
            fs::remove(m_Folder + "/Data/Installer.png");
        }
        CZtInstallerCommandLine line;
        line.m_Unattended = true;
        CZeltraneInstallerSheet sheet(line, m_Folder);
        ASSERT_TRUE(sheet.OnInitDialog());
        sheet.resize(800, 560);
        sheet.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet.TitleImage().isNull(), !withImage);
        EXPECT_EQ(sheet.Icon().isNull(), !withImage);
        if (withImage) {
            EXPECT_EQ(sheet.windowIcon().cacheKey(), sheet.Icon().cacheKey());
        }
        const QRect band = sheet.GetTitleRect();
        ASSERT_GT(band.height(), 8);
        const QImage shot = sheet.grab().toImage();
        const int y = band.top() + 1, w = 3 * band.height();
        EXPECT_TRUE(near(shot.pixelColor(band.left() + 1, y), 88, 73, 235))
            << name(shot.pixelColor(band.left() + 1, y));
        const QColor end = shot.pixelColor(band.right() - 1, band.bottom() - 1);
        const QColor start = shot.pixelColor(band.right() + 1 - w + 1, y);
        const QColor before = shot.pixelColor(band.right() + 1 - w - 2, y);
        if (withImage) {
            EXPECT_TRUE(near(end, 255, 0, 255)) << name(end);
            EXPECT_TRUE(near(start, 255, 0, 255)) << name(start) << ": the image is " << w << " pixels wide";
            EXPECT_TRUE(near(before, 66, 184, 233)) << name(before) << ": the image is no wider";
        } else {
            EXPECT_TRUE(near(end, 65, 188, 233)) << name(end);
        }
        // The title's text lies left of the image.
        const QString title = sheet.GetActivePage()->GetTitle();
        EXPECT_LT(QFontMetrics(sheet.font()).horizontalAdvance(title) + 5, band.width() - w)
            << title.toStdString();
        sheet.hide();
    }
}

} // namespace
