// The main sheet as the event centre, offscreen and without a tray: the
// service's dialog requests, the tray messages, the update information, a
// lost link, the title, the window menu; and the About and group pages.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include "gui/framework/MessageBoxText.h"
#include "gui/framework/QelMultiLineList.h"
#include "gui/shell/AboutPage.h"
#include "gui/shell/GroupSplitterPage.h"
#include "gui/shell/ZTGuiApp.h"
#include "gui/shell/tests/ZTSheetFixture.h"
#include "service/config/TrString.h"

namespace {

class ZTSheetNotifyTest : public ZTSheetFixture {
protected:
    void SetUp() override {
        ZTSheetFixture::SetUp();
        for (CTrayMessage& m : TrayMessageTable)
            m = CTrayMessage();
        LatestVersionText.Empty();
        DownloadUrl.Empty();
        GuiConfigText = "<ZeltraneConfig/>";
    }
    // Hands the sheet a dialog-request document.
    static void Requests(CZTSheet& sheet, const char* dialogs) {
        {
            CGuiDataLock hold("test");
            ASSERT_TRUE(GuiDialogsText.Parse(CQelString(dialogs)));
        }
        sheet.OnZTNotify(eGuiNotifyDialogs);
    }
    // Runs the test in a scratch folder of its own (the developer marker).
    struct CScratchFolder {
        CScratchFolder() {
            char pattern[] = "/tmp/ztsheet-XXXXXX";
            m_Path = mkdtemp(pattern);
            char* here = getcwd(nullptr, 0);
            m_Old = here;
            std::free(here);
            EXPECT_EQ(chdir(m_Path.c_str()), 0);
        }
        ~CScratchFolder() {
            EXPECT_EQ(chdir(m_Old.c_str()), 0);
            std::system(("rm -rf " + m_Path).c_str());
        }
        void Marker(const char* text) { std::ofstream(m_Path + "/developer_machine.txt") << text; }
        std::string m_Path, m_Old;
    };
};

int CountColor(const QImage& image, QRgb color) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF);
    return n;
}

} // namespace

TEST_F(ZTSheetNotifyTest, ADialogRequestIsAnsweredOncePerId) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    const char* first = R"(<Dialogs><dialog Id="a1" Idx="7" Type="0" Param0="from the service"/>
        <dialog Id="z" Idx="x" Type="0" Param0="no kind"/><dialog Id="z" Idx="300" Type="0" Param0="too big"/>
        <dialog Id="q" Idx="99" Type="0" Param0="unknown kind"/></Dialogs>)";
    Requests(sheet, first);
    EXPECT_EQ(Count("from the service"), 1);
    EXPECT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(sheet.DialogKind(7).m_LastId, "a1");
    EXPECT_NE(sheet.DialogKind(7).m_nAnsweredAt, 0);
    // a kind that has no action gets no answer
    EXPECT_EQ(sheet.DialogKind(99).m_nAnsweredAt, 0);
    // the same Id again: nothing; a new Id of the kind: handled again
    Requests(sheet, first);
    EXPECT_EQ(m_Boxes.size(), 1u);
    Requests(sheet, R"(<Dialogs><dialog Id="a2" Idx="7" Type="0" Param0="from the service"/></Dialogs>)");
    EXPECT_EQ(Count("from the service"), 2);
    // the VPN's dialogs that are not installed answer as not opened, or cancelled
    Requests(sheet,
             R"(<Dialogs><dialog Id="k" Idx="3" Type="0"/><dialog Id="l" Idx="4" Type="0"/></Dialogs>)");
    EXPECT_EQ(sheet.DialogKind(3).m_LastId, "k");
    EXPECT_EQ(sheet.DialogKind(4).m_LastId, "l");
}

TEST_F(ZTSheetNotifyTest, AnAcceptedVpnKeyGoesIntoTheDocument) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    CQelString shown;
    g_ZtVpnAcceptKeyDialog = [&shown](QWidget*, const CQelString& text) {
        shown = text;
        return 0;
    };
    Requests(
        sheet,
        R"(<Dialogs><dialog Id="1" Idx="3" Type="0" Param0="key of gw" Param1="ABCD" Param2="10001"/></Dialogs>)");
    EXPECT_EQ(shown, "key of gw");
    const CQelXmlNode key = sheet.m_Config.GetRootElement().FindChild("VpnRole").FindChild("RsaPublicKey");
    EXPECT_EQ(key.GetAttribute("n"), "ABCD");
    EXPECT_EQ(key.GetAttribute("e"), "10001");
    // the Apply it runs has no link to send on
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplyNotSent);
}

TEST_F(ZTSheetNotifyTest, TrayMessagesByPriorityAndTheDynamicDnsMessage) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    // dial-up "connected" (priority 9) gives way to the dynamic DNS message
    Requests(sheet, R"(<Dialogs><dialog Id="1" Idx="37" Type="1" Param0="isp"/></Dialogs>)");
    EXPECT_EQ(TrayMessageTable[9].m_nPriority, 9);
    EXPECT_EQ(TrayMessageTable[9].m_Text, "Ras connection to isp is connected");
    Requests(sheet, R"(<Dialogs><dialog Id="2" Idx="39" Type="3" Param0="blocked"/></Dialogs>)");
    EXPECT_EQ(TrayMessageTable[9].m_nPriority, -1);
    EXPECT_EQ(TrayMessageTable[10].m_nPriority, 10);
    EXPECT_EQ(TrayMessageTable[10].m_nDuration, 600000u);
    EXPECT_EQ(TrayMessageTable[10].m_Title, "Dynamic DNS message");
    // "disconnected" (priority 10) stays
    Requests(sheet, R"(<Dialogs><dialog Id="3" Idx="38" Type="1" Param0="isp"/></Dialogs>)");
    Requests(sheet, R"(<Dialogs><dialog Id="4" Idx="39" Type="0" Param0="updated"/></Dialogs>)");
    EXPECT_EQ(TrayMessageTable[9].m_nPriority, 10);
    EXPECT_EQ(TrayMessageTable[10].m_nDuration, 30000u);
    // equal priorities: the lower slot is shown
    sheet.PickTrayMessage();
    EXPECT_EQ(sheet.PickedTraySlot(), 9);
    SetTrayMessage(3, 10, CQelString("three"), CQelString(""), 5000);
    sheet.PickTrayMessage();
    EXPECT_EQ(sheet.PickedTraySlot(), 3);
    // a message whose time ran out is not shown
    SetTrayMessage(2, 50, CQelString("gone"), CQelString(""), 0);
    sheet.PickTrayMessage();
    EXPECT_EQ(sheet.PickedTraySlot(), 3);
    // a clicked balloon uses its message up; the next one is shown
    sheet.OnTrayNotify(100, 0x405);
    EXPECT_EQ(TrayMessageTable[3].m_nPriority, -65536);
    sheet.PickTrayMessage();
    EXPECT_EQ(sheet.PickedTraySlot(), 9);
    sheet.OnTrayNotify(99, 0x405); // another icon's
    EXPECT_EQ(TrayMessageTable[9].m_nPriority, 10);
    EXPECT_TRUE(m_Boxes.empty());
}

TEST_F(ZTSheetNotifyTest, UpdateInformationChangesTheAboutTextAndItsTextsStayText) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    const char* info =
        "&lt;u&gt;&lt;Zeltrane version=&quot;2.0&quot; Eng=&quot;https://dl.example/get?f=1&quot; "
        "Rus=&quot;https://dl.example/ru&quot;/&gt;&lt;/u&gt;";
    // 257: up to date, checked at the given time, and quiet
    Requests(sheet, (std::string("<Dialogs><dialog Id=\"1\" Idx=\"15\" Type=\"257\" Param1=\"") + info +
                     "\" Param3=\"1700000000\"/></Dialogs>")
                        .c_str());
    EXPECT_TRUE(m_Boxes.empty());
    EXPECT_EQ(DownloadUrl, "https://dl.example/get?f=1&fromversion=1.9.6");
    EXPECT_NE(LatestVersionText.Find("1.9.6 (you have installed, update is checked "), -1);
    const CQelString about = sheet.AboutText();
    EXPECT_NE(about.Find("(you have installed"), -1);
    EXPECT_NE(about.Find("<url>https://dl.example/get?f=1&amp;fromversion=1.9.6</url>"), -1);

    // 2: a new version; the server's texts cannot make links of their own
    m_nAnswer = IDNO;
    Requests(sheet, (std::string("<Dialogs><dialog Id=\"2\" Idx=\"15\" Type=\"2\" Param0=\"3.0 "
                                 "&lt;url&gt;http://evil/&lt;/url&gt;\" Param1=\"") +
                     info + "\"/></Dialogs>")
                        .c_str());
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_NE(m_Boxes[0].find("New version 3.0 <url>http://evil/</url> of Zeltrane"), std::string::npos)
        << m_Boxes[0];
    EXPECT_EQ(LatestVersionText, "3.0 <url>http://evil/</url>");
    EXPECT_NE(sheet.AboutText().Find("3.0 &lt;url&gt;http://evil/&lt;/url&gt; here"), -1);
    EXPECT_TRUE(s_Urls.empty());
    // Yes opens the download address; an update text that does not parse asks nothing
    m_nAnswer = IDYES;
    Requests(sheet,
             (std::string("<Dialogs><dialog Id=\"3\" Idx=\"15\" Type=\"258\" Param0=\"3.1\" Param1=\"") +
              info +
              "\"/><dialog Id=\"4\" Idx=\"15\" Type=\"2\" Param0=\"9\" Param1=\"&lt;broken\"/></Dialogs>")
                 .c_str());
    ASSERT_EQ(m_Boxes.size(), 2u);
    EXPECT_EQ(m_Captions[1], "Cron tab update check info");
    ASSERT_EQ(s_Urls.size(), 1u);
    EXPECT_EQ(s_Urls[0], "https://dl.example/get?f=1&fromversion=1.9.6");
    EXPECT_EQ(LatestVersionText, "3.1");
}

TEST_F(ZTSheetNotifyTest, ALostLinkIsToldOnceOrEndsTheSheetOnADevelopersMachine) {
    CScratchFolder folder;
    {
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        sheet.setResult(7);
        sheet.OnZTNotify(eGuiNotifyLinkLost);
        sheet.OnZTNotify(eGuiNotifyLinkLost);
        EXPECT_EQ(Count("Connection to a service is lost."), 1);
        EXPECT_EQ(m_Boxes.size(), 1u);
        EXPECT_EQ(sheet.result(), 7);
    }
    {
        // 'x': a question that counts down, and ends the sheet when left alone
        folder.Marker("x");
        m_nAnswer = IDCOUNTDOWNEND;
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        sheet.setResult(7);
        sheet.OnZTNotify(eGuiNotifyLinkLost);
        ASSERT_EQ(m_Boxes.size(), 2u);
        EXPECT_EQ(m_Boxes[1], "Connection to a service is lost.\nQuit ?");
        EXPECT_EQ(sheet.result(), 0);
    }
    {
        // '!': the sheet ends at once
        folder.Marker("!");
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        sheet.setResult(7);
        sheet.OnZTNotify(eGuiNotifyLinkLost);
        EXPECT_EQ(m_Boxes.size(), 2u);
        EXPECT_EQ(sheet.result(), 0);
    }
    {
        // a link that never came up is not lost
        GuiConfigText.Empty();
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        sheet.OnZTNotify(eGuiNotifyLinkLost);
        EXPECT_EQ(sheet.LinkLostMessages(), 0);
    }
}

TEST_F(ZTSheetNotifyTest, WithoutATrayTheSheetStaysInSightAndMinimises) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    Pump(100);
    EXPECT_FALSE(sheet.TrayIconAdded());
    EXPECT_TRUE(sheet.isVisible());
    // the start-up message waits in its slot for a tray
    EXPECT_EQ(TrayMessageTable[24].m_nPriority, 0);
    EXPECT_EQ(TrayMessageTable[24].m_Text, "Zeltrane is started");
    sheet.OnSysCommand(0xF020);
    Pump(50);
    EXPECT_TRUE(sheet.isMinimized());
    EXPECT_TRUE(sheet.isVisible());
    sheet.OnShow();
    EXPECT_FALSE(sheet.isMinimized());
    // the tray menu is there for when a tray appears
    ASSERT_NE(sheet.TrayMenu(), nullptr);
    EXPECT_EQ(sheet.TrayMenu()->actions().size(), 6);
    EXPECT_EQ(sheet.TrayMenu()->defaultAction()->text(), QStringLiteral("Show"));
}

TEST_F(ZTSheetNotifyTest, TheTitleNamesTheRemoteHostAndTheMenuItsEntries) {
    {
        CGuiDataLock hold("test");
        GuiLinkCaption = "gw.example:10010";
    }
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    sheet.OnTimer(4);
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Zeltrane (remote host is gw.example:10010)"));
    // no licence text: no licence entry
    std::vector<int32_t> commands;
    for (const auto& e : sheet.SystemMenuEntries())
        commands.push_back(e.command);
    EXPECT_EQ(commands, (std::vector<int32_t>{0, 16, 0, 32, 48, 64}));
    sheet.OnSysCommand(16);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Captions[0], "About Zeltrane firewall");
    EXPECT_NE(m_Boxes[0].find("Zeltrane Firewall, Version 1.9.6"), std::string::npos);
    EXPECT_NE(m_Boxes[0].find("You can download the latest version here: https://zeltrane.org/download/"),
              std::string::npos)
        << m_Boxes[0];
    sheet.OnSysCommand(32 | 3); // the low four bits are not looked at
    sheet.OnTrayCommand(2060);
    ASSERT_EQ(s_Urls.size(), 2u);
    EXPECT_EQ(s_Urls[0], "https://zeltrane.org/");
    EXPECT_EQ(s_Urls[1], "https://zeltrane.org/feedback/");
    // the close box ends the sheet with 1
    sheet.setResult(7);
    sheet.OnSysCommand(0xF060);
    EXPECT_EQ(sheet.result(), 1);
    CGuiDataLock hold("test");
    GuiLinkCaption.Empty();
}

TEST_F(ZTSheetNotifyTest, TheLicenceTextsComeFromTheInstallersLanguageFile) {
    CScratchFolder folder;
    const char* old = std::getenv("ZELTRANE_HOME");
    const std::string saved = old ? old : "";
    setenv("ZELTRANE_HOME", folder.m_Path.c_str(), 1);
    std::system(("mkdir -p " + folder.m_Path + "/Data/Language/Default").c_str());
    std::ofstream(folder.m_Path + "/Data/Language/Default/Installer.xml")
        << "<Translation><Files><File FileName=\"ZeltraneInstallerDlg\">"
           "<String Src=\"Licence agreement&#10;Licence agreement&#10;\" TR=\"The terms.\"/>"
           "<String Src=\"Zeltrane licence agreement\" TR=\"Zeltrane licence agreement\"/>"
           "</File></Files></Translation>";
    CZTApp::LoadLanguageFiles();
    EXPECT_EQ(LicenceAgreementText, "The terms.");
    EXPECT_EQ(LicenceAgreementCaption, ""); // the same as its key: no translation
    {
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        bool licence = false;
        for (const auto& e : sheet.SystemMenuEntries())
            licence = licence || e.command == 80;
        EXPECT_TRUE(licence);
        sheet.OnSysCommand(80);
        EXPECT_EQ(Count("The terms."), 1);
    }
    UnLoadTrStrings();
    LicenceAgreementText.Empty();
    if (old)
        setenv("ZELTRANE_HOME", saved.c_str(), 1);
    else
        unsetenv("ZELTRANE_HOME");
}

TEST_F(ZTSheetNotifyTest, TheAboutPageDrawsItsLogoAndVersionInTheBand) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    Pump(50); // the first idle moment shows the sheet, which places its page
    auto* about = static_cast<CAboutPage*>(sheet.m_pAboutPage);
    ASSERT_EQ(sheet.GetActivePage(), about);
    about->resize(820, 500);
    Pump(50);
    // the band is the logo's height, so the logo is drawn as it is at the corner
    EXPECT_EQ(about->List()->geometry(), QRect(0, 232, 820, 268));
    QImage shot = about->grab().toImage();
    EXPECT_EQ(about->LogoRect(), QRect(0, 0, 509, 232));
    EXPECT_EQ(shot.pixel(5, 5), about->Logo().pixel(5, 5));
    // four copies of the version, the darkest on top, a lighter shadow to the lower right
    const QRect block = about->VersionBlock();
    EXPECT_EQ(block.left(), 509 + 15);
    const QImage band = shot.copy(block);
    EXPECT_GT(CountColor(band, qRgb(222, 41, 33)), 50);
    EXPECT_GT(CountColor(band, qRgb(255, 174, 201)), 5);

    // a lower band scales the logo down, keeping its proportions
    about->List()->setGeometry(0, 116, 820, 384);
    shot = about->grab().toImage();
    EXPECT_EQ(about->LogoRect(), QRect(0, 0, 255, 116));

    // widening widens the value column, narrowing leaves it
    about->resize(1000, 500);
    Pump(50);
    const int wide = about->Data().GetColumnWidth(1);
    EXPECT_GE(wide, 1000 - 200 - 20);
    about->resize(700, 500);
    Pump(50);
    EXPECT_EQ(about->Data().GetColumnWidth(1), wide);
    about->OnHelp();
    ASSERT_EQ(s_Urls.size(), 1u);
    EXPECT_EQ(s_Urls[0], "http://127.0.0.1:10000/Help/Default/index.htm#About_page");
}

TEST(AboutPageListData, RowsYearsAndCells) {
    CAboutPageListData early(2009), later(2031);
    EXPECT_NE(early.Row(0).m_Value.Find("1.9.6 (64 bit)"), -1);
    EXPECT_NE(early.Row(0).m_Value.Find("2010"), -1);
    EXPECT_EQ(early.Row(0).m_Value.Find("2009"), -1);
    EXPECT_NE(later.Row(0).m_Value.Find("2031"), -1);
    EXPECT_EQ(early.Row(1).m_Attribute, "web");
    EXPECT_EQ(early.Row(5).m_Value, "");
    struct Case {
        int width;
        bool selected;
        bool blue, anything;
    } const cases[] = {{300, false, true, true}, {300, true, false, true}, {7, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        QImage image(300, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter dc(&image);
        dc.setPen(Qt::black);
        early.DrawCell(dc, QRect(0, 0, c.width, 40), 1, 1, c.selected);
        dc.end();
        EXPECT_EQ(CountColor(image, qRgb(0, 0, 255)) > 0, c.blue);
        EXPECT_EQ(CountColor(image, qRgb(255, 255, 255)) < 300 * 40, c.anything);
    }
}

TEST_F(ZTSheetNotifyTest, GroupPagesCentreTheirTextAndOpenTheirGroupsHelp) {
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    Pump(50);
    auto* lists = static_cast<CGroupSplitterPage*>(sheet.m_pGroupLists);
    EXPECT_EQ(lists->GetTitle(), QStringLiteral("Lists"));
    ASSERT_TRUE(sheet.SetActivePage(lists, -1));
    EXPECT_EQ(lists->TextControl()->text(), QStringLiteral("Adapters' and IP addresses' lists"));
    for (QSize size : {QSize(600, 400), QSize(900, 250)}) {
        lists->resize(size);
        Pump(20);
        const QRect r = lists->TextControl()->geometry();
        EXPECT_EQ(r.width(), size.width());
        EXPECT_EQ(r.left(), 0);
        EXPECT_LE(std::abs(r.top() - (size.height() - r.height()) / 2), 1);
    }
    for (PSOD_Page* g :
         {sheet.m_pGroupNetworkInfo, sheet.m_pGroupLists, sheet.m_pGroupVpn, sheet.m_pGroupProtocols})
        g->OnHelp();
    EXPECT_EQ(s_Urls,
              (std::vector<std::string>{"http://127.0.0.1:10000/Help/Default/index.htm#Network_info",
                                        "http://127.0.0.1:10000/Help/Default/index.htm#Lists_group_page",
                                        "http://127.0.0.1:10000/Help/Default/index.htm#VPN_group_page",
                                        "http://127.0.0.1:10000/Help/Default/index.htm#Logs"}));
    // a group page outside the main sheet opens no help
    CGroupSplitterPage loose(CQelString("Loose"), CQelString("text"));
    loose.OnHelp();
    EXPECT_EQ(s_Urls.size(), 4u);
}
