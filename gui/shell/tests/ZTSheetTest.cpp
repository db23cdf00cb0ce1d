// The main sheet offscreen, without a link: its page tree and factory, the
// configuration document from GuiConfigText, the services for the pages,
// Apply and closing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>

#include "gui/framework/MessageBoxText.h"
#include "gui/shell/AboutPage.h"
#include "gui/shell/GroupSplitterPage.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/ZTGuiTestDriver.h"
#include "gui/shell/ZTSheetPages.h"
#include "gui/shell/tests/ZTSheetFixture.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/guilink/server/tests/GuiServerFixture.h"

namespace {

const char kConfig[] = R"(<?xml version="1.0" encoding="utf-8"?>
<ZeltraneConfig>
 <UsersLists>
  <User Login="alice" Id="7" Password="secret" Balance="12.5" MinimumBalance="-3" VpnUserIp="10.1.0.5"/>
  <User Login="bob" Id="-1" Password="hunter2" VpnUserIp="10.1.0.6"/>
  <User Login="carol" Id="x" Password="p" VpnUserIp="10.1.0.5"/>
  <User Login="dave" Id="7" Password="q"/>
 </UsersLists>
 <Settings Name="lab"/>
</ZeltraneConfig>
)";

// A page of the rule folders as its factory makes it.
class CTestRulePage : public PSOD_Page {
public:
    CTestRulePage() : PSOD_Page(0, QStringLiteral("Firewall rules (test)")) {}
    int OnActivate(int code) override {
        m_Codes.push_back(code);
        return 0;
    }
    std::vector<int> m_Codes;
    int OnApply() override {
        ++m_nApplied;
        if (m_pApplied != nullptr)
            ++*m_pApplied; // counted beyond the page, which goes with its sheet
        return m_bRefuse ? 0 : PSOD_Page::OnApply();
    }
    int m_nApplied = 0;
    int* m_pApplied = nullptr;
    bool m_bRefuse = false;
};

} // namespace

using ZTSheetTest = ZTSheetFixture;

TEST_F(ZTSheetTest, BuildsTheTreeFromTheFactoryAndPlaceholders) {
    ZtRegisterSheetPage("CFirewallRulesPage", [] { return new CTestRulePage(); });
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    EXPECT_EQ(MainSheet, &sheet);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(MainSheetWindow, &sheet);
    EXPECT_TRUE(sheet.ConfigParsed());
    EXPECT_TRUE(m_Boxes.empty());

    auto* rules = dynamic_cast<CTestRulePage*>(sheet.FindPageByClass("CFirewallRulesPage"));
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(rules->m_pSheet, &sheet);
    auto* adapters = dynamic_cast<CZtPlaceholderPage*>(sheet.FindPageByClass("CAdaptersListsPage"));
    ASSERT_NE(adapters, nullptr);
    EXPECT_EQ(adapters->GetTitle(), QStringLiteral("Adapter lists"));
    EXPECT_EQ(adapters->m_pParentPage, sheet.m_pGroupLists);
    EXPECT_EQ(sheet.FindPageByClass("CNoSuchPage"), nullptr);
    EXPECT_EQ(sheet.GetActivePage(), sheet.m_pAboutPage);

    // the page list: About first, the groups open with their pages beneath
    std::vector<std::string> titles;
    for (int row = 0; row < sheet.GetPageData().GetRowCount(); ++row) {
        PSOD_Sheet::CData data;
        sheet.GetPageData().GetRecord(row, &data);
        titles.push_back(data.m_Title.CStr());
    }
    ASSERT_EQ(titles.size(), 31u);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Gateways"), titles.end());
    EXPECT_EQ(titles[0], "About page");
    EXPECT_EQ(titles[3], "Adapters");
    EXPECT_EQ(titles.back(), "Common log");
    for (PSOD_Page* g :
         {sheet.m_pGroupNetworkInfo, sheet.m_pGroupLists, sheet.m_pGroupVpn, sheet.m_pGroupProtocols})
        EXPECT_EQ(g->m_pRow->expanded, 1);
    EXPECT_EQ(sheet.GetButton(ePSOD_IdOK)->text(), QStringLiteral("Exit"));

    // the move buttons' arrows: black triangles, narrow at the top for up and at the bottom for down
    for (const auto& [arrow, narrowRow, wideRow] :
         {std::tuple(sheet.m_bmpUp, 4, 7), std::tuple(sheet.m_bmpDown, 7, 4)}) {
        const QImage image = arrow.toImage();
        ASSERT_EQ(image.size(), QSize(12, 12));
        EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(6, wideRow), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(6, narrowRow), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(2, narrowRow), QColor(Qt::white));
    }
}

TEST_F(ZTSheetTest, TheDocumentIsParsedNormalisedAndItsPasswordsLeftToTheService) {
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    const CQelXmlNode root = sheet.m_Config.GetRootElement();
    EXPECT_EQ(root.FindChild("Settings").GetAttribute("Name"), "lab");
    // the sections the pages expect are there
    for (const char* section : {"Rules", "IpAddressesLists", "NetworkProtocols", "Journals", "VpnRole"})
        EXPECT_FALSE(root.FindChild(section).IsNull()) << section;
    // the GUI digests no password (the service does at apply, with its own key)
    std::string passwords;
    for (CQelXmlNode u = root.FindChild("UsersLists").FindChild("User"); !u.IsNull();
         u.GetNextWithSameName()) {
        EXPECT_EQ(u.GetAttribute("PassHashType"), "") << u.GetAttribute("Login").CStr();
        EXPECT_EQ(u.GetAttribute("PassSalt"), "") << u.GetAttribute("Login").CStr();
        passwords += std::string(u.GetAttribute("Password").View()) + ",";
    }
    EXPECT_EQ(passwords, "secret,hunter2,p,q,");
    // the accounts of users with an Id went into the user tables
    double balance = 0;
    EXPECT_TRUE(GuiGetBalance(7, &balance));
    EXPECT_DOUBLE_EQ(balance, 12.5);
    EXPECT_FALSE(GuiGetBalance(-1, &balance));
}

TEST_F(ZTSheetTest, UserNamesAndVpnAddresses) {
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    struct Case {
        int32_t id;
        bool found;
        const char* name;
    } const cases[] = {{7, true, "alice"}, // the first of two with one Id
                       {-1, true, "bob"},  // a user with Id -1 keeps its login
                       {42, false, "User Id=42"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CQelString name;
        EXPECT_EQ(sheet.GetUserNameById(c.id, name), c.found);
        EXPECT_EQ(name, c.name);
    }
    uint32_t ip = 0x0A010005;
    const CQelXmlNode alice = sheet.FindUserByVpnIp(ip, CQelXmlNode());
    ASSERT_FALSE(alice.IsNull());
    EXPECT_EQ(alice.GetAttribute("Login"), "alice");
    // the node to skip is never the answer, the next with the address is
    const CQelXmlNode carol = sheet.FindUserByVpnIp(ip, alice);
    ASSERT_FALSE(carol.IsNull());
    EXPECT_EQ(carol.GetAttribute("Login"), "carol");
    EXPECT_TRUE(sheet.FindUserByVpnIp(0x0A010009, CQelXmlNode()).IsNull());

    // without a user of Id -1 the id-to-name map says "Anonymous"
    GuiConfigText = "<ZeltraneConfig/>";
    CZTSheet other(nullptr);
    ASSERT_TRUE(other.Create());
    CQelString name;
    EXPECT_TRUE(other.GetUserNameById(-1, name));
    EXPECT_EQ(name, "Anonymous");
}

TEST_F(ZTSheetTest, AConfigurationThatDoesNotParseIsReportedAndNeverSent) {
    GuiConfigText = "<ZeltraneConfig>\n <Settings Name=\"lab\">\n</ZeltraneConfig>\n";
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    EXPECT_FALSE(sheet.ConfigParsed());
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_NE(m_Boxes[0].find("Error in config file \"ZT.xml\"\nLine: 3, Column:"), std::string::npos)
        << m_Boxes[0];
    // the pages see the defaults of an empty configuration
    EXPECT_FALSE(sheet.m_Config.GetRootElement().FindChild("Rules").IsNull());
    EXPECT_TRUE(sheet.m_Config.GetRootElement().FindChild("Settings").GetAttribute("Name").Length() == 0);
    // Apply refuses to send the defaults over the service's configuration
    EXPECT_EQ(sheet.OnApply(), 0);
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplyNoConfig);
    EXPECT_EQ(m_Boxes.size(), 2u);
    EXPECT_TRUE(sheet.GetButton(ePSOD_IdApply)->isEnabled());
    // and Exit just closes
    sheet.OnOK();
    EXPECT_EQ(sheet.result(), 0);
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplyNoConfig);
    EXPECT_EQ(m_Boxes.size(), 2u);
    EXPECT_EQ(MainSheetWindow, nullptr);
}

TEST_F(ZTSheetTest, WithoutALinkApplySaysNotSentAndExitAsksBeforeLosingEdits) {
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    PSOD_Page* page = sheet.FindPageByClass("CUsersPage");
    page->SetModified(1);
    EXPECT_EQ(sheet.OnApply(), 0);
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplyNotSent);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_NE(m_Boxes[0].find("not sent"), std::string::npos);
    EXPECT_TRUE(sheet.GetButton(ePSOD_IdApply)->isEnabled());
    EXPECT_TRUE(sheet.DocumentModified());

    // Exit: Yes to applying, the edits cannot reach the service, so it asks
    // again; No keeps the sheet
    m_Answers = {IDYES, IDNO};
    sheet.setResult(7);
    sheet.OnOK();
    ASSERT_EQ(m_Boxes.size(), 3u);
    EXPECT_NE(m_Boxes[1].find("Apply the changes to the service before exiting?"), std::string::npos);
    EXPECT_NE(m_Boxes[2].find("Exit anyway?"), std::string::npos);
    EXPECT_EQ(sheet.result(), 7);
    EXPECT_EQ(MainSheetWindow, &sheet);
    m_Answers = {IDYES, IDYES};
    sheet.OnOK();
    EXPECT_EQ(m_Boxes.size(), 5u);
    EXPECT_EQ(sheet.result(), 0);
}

// Exit with edits asks before it applies: Cancel stays without applying,
// No closes without applying, Yes applies; without edits it closes and
// sends nothing.
TEST_F(ZTSheetTest, ExitAsksBeforeItAppliesEdits) {
    struct Case {
        const char* name;
        bool modified;
        int answer;
        int boxes;
        CZTSheet::EApplyResult applied;
        int result; // the sheet's, 7 while it stays
    };
    const Case cases[] = {
        {"no edits", false, IDYES, 0, CZTSheet::eApplyNone, 0},
        {"cancel", true, IDCANCEL, 1, CZTSheet::eApplyNone, 7},
        {"no", true, IDNO, 1, CZTSheet::eApplyNone, 0},
        // yes: applied, not sent (no link), and the second question's answer is yes too
        {"yes", true, IDYES, 2, CZTSheet::eApplyNotSent, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestRulePage* rules = nullptr;
        ZtClearSheetPages();
        ZtRegisterSheetPage("CFirewallRulesPage", [&rules] { return rules = new CTestRulePage(); });
        m_Boxes.clear();
        GuiConfigText = kConfig;
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        int applied = 0;
        rules->m_pApplied = &applied;
        rules->SetModified(c.modified ? 1 : 0);
        sheet.setResult(7);
        m_nAnswer = c.answer;
        sheet.OnOK();
        EXPECT_EQ(int(m_Boxes.size()), c.boxes);
        EXPECT_EQ(sheet.LastApplyResult(), c.applied);
        EXPECT_EQ(applied, c.applied == CZTSheet::eApplyNone ? 0 : 1);
        EXPECT_EQ(sheet.result(), c.result);
    }
}

// Return pressed anywhere in the sheet (the page tree, a page, a button
// with the focus) neither applies nor closes: the sheet has no default button.
TEST_F(ZTSheetTest, ReturnNeverAppliesOrCloses) {
    CTestRulePage* rules = nullptr;
    ZtRegisterSheetPage("CFirewallRulesPage", [&rules] { return rules = new CTestRulePage(); });
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    sheet.show();
    rules->SetModified(1);
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    QWidget* tree = sheet.GetPageData().GetList();
    ASSERT_NE(tree, nullptr);
    for (QWidget* target : {tree, static_cast<QWidget*>(&sheet), static_cast<QWidget*>(rules)}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    Pump(50);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(rules->m_nApplied, 0);
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplyNone);
    EXPECT_TRUE(m_Boxes.empty());
    EXPECT_TRUE(sheet.DocumentModified());
}

TEST_F(ZTSheetTest, APageThatRefusesKeepsTheSheetOpenAndCancelAppliesNothing) {
    CTestRulePage* rules = nullptr;
    ZtRegisterSheetPage("CFirewallRulesPage", [&rules] { return rules = new CTestRulePage(); });
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    rules->m_bRefuse = true;
    rules->SetModified(1);
    sheet.setResult(7);
    m_nAnswer = IDYES; // apply before exiting
    sheet.OnOK();
    EXPECT_EQ(rules->m_nApplied, 1);
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplyRefused);
    EXPECT_EQ(sheet.result(), 7);
    EXPECT_EQ(m_Boxes.size(), 1u);
    // the session's end applies too, and a refusal keeps the sheet
    sheet.OnQueryEndSession();
    EXPECT_EQ(rules->m_nApplied, 2);
    EXPECT_EQ(sheet.result(), 7);
    // Cancel and the close box end it with 1 and apply nothing
    sheet.OnCommand(ePSOD_IdCancel);
    EXPECT_EQ(sheet.result(), 1);
    EXPECT_EQ(sheet.FindPageByClass("CFirewallRulesPage"), nullptr);
}

TEST_F(ZTSheetTest, APageChosenByMouseHearsOfItAgainAfterTheActivation) {
    CTestRulePage* rules = nullptr;
    ZtRegisterSheetPage("CFirewallRulesPage", [&rules] { return rules = new CTestRulePage(); });
    GuiConfigText = kConfig;
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(sheet.SetActivePage(rules, 1));
    EXPECT_EQ(rules->m_Codes, (std::vector<int>{1}));
    Pump(20);
    EXPECT_EQ(rules->m_Codes, (std::vector<int>{1, 1}));
    // by the keyboard or the program: once
    ASSERT_TRUE(sheet.SetActivePage(sheet.m_pAboutPage, 0));
    ASSERT_TRUE(sheet.SetActivePage(rules, -1));
    Pump(20);
    EXPECT_EQ(rules->m_Codes, (std::vector<int>{1, 1, -1}));
}

TEST_F(ZTSheetTest, HelpTopicsOpenOnTheServicesWebServer) {
    ShowHelpTopic(CQelString("#Firewall_rules"));
    ShowHelpTopic(CQelString("intro.htm"));
    ASSERT_EQ(s_Urls.size(), 2u);
    EXPECT_EQ(s_Urls[0], "http://127.0.0.1:10000/Help/Default/index.htm#Firewall_rules");
    EXPECT_EQ(s_Urls[1], "http://127.0.0.1:10000/Help/Default/intro.htm");
}

// Against the service's link server in the test: what Apply sends arrives.
class ZTSheetLinkTest : public GuiServerFixture, public CZTSheetTestEnv {
protected:
    void SetUp() override {
        CZTSheetTestEnv::SetUp();
        GuiServerFixture::SetUp();
    }
    void TearDown() override {
        GuiLinkStop();
        GuiServerFixture::TearDown();
        CZTSheetTestEnv::TearDown();
    }
    // Connects and waits for the configuration.
    bool Connect() {
        Start();
        CQelString error;
        if (!GuiLinkStart(CQelString("127.0.0.1"), m_Port, kTestSecret, &error))
            return false;
        for (int i = 0; i < 500; ++i) {
            {
                CGuiDataLock hold("test");
                if (GuiConfigText.Length() != 0)
                    return true;
            }
            Pump(10);
        }
        return false;
    }
    int Applied() {
        CGuiDataLock hold("test");
        return m_Host.m_Applied;
    }
    // Ends the link server on its thread, as a service that stops.
    static void StopServer(CQelSockThread& thread) {
        {
            CQelGlobalHold hold("test");
            if (g_pGuiServer)
                g_pGuiServer->EndSoon();
        }
        thread.PostCommand(-1, &thread, 0);
        ASSERT_TRUE(thread.WaitFinished(30000));
    }
    // The service starts again: a server on the same port, on a thread of its own.
    void StartServerOn(int32_t port) {
        m_Second.reset(new CQelSockThread());
        new CGuiServer(m_Second->GetSockets(), &g_pGuiServer, port, m_Secret);
        ASSERT_TRUE(m_Second->Start());
    }
    static void StopServer(std::unique_ptr<CQelSockThread>& thread) {
        if (thread)
            StopServer(*thread);
        thread.reset();
    }
    // The second round's link: to the server that started again.
    bool Reconnect() {
        CQelString error;
        if (!GuiLinkStart(CQelString("127.0.0.1"), m_Port, kTestSecret, &error))
            return false;
        for (int i = 0; i < 500; ++i) {
            {
                CGuiDataLock hold("test");
                if (GuiConfigText.Length() != 0)
                    return true;
            }
            Pump(10);
        }
        return false;
    }
    static void PumpUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::unique_ptr<CQelSockThread> m_Second;
    CQelString HostConfig() {
        CGuiDataLock hold("test");
        return m_Host.m_Config;
    }
};

TEST_F(ZTSheetLinkTest, ApplySendsTheWholeDocumentEvenUnmodifiedAndKeepsApplyEnabled) {
    ASSERT_TRUE(Connect());
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(sheet.ConfigParsed());
    EXPECT_EQ(sheet.OnApply(), 1);
    EXPECT_EQ(sheet.LastApplyResult(), CZTSheet::eApplySent);
    for (int i = 0; i < 300 && Applied() == 0; ++i)
        Pump(10);
    EXPECT_EQ(Applied(), 1);
    EXPECT_EQ(HostConfig(), sheet.m_Config.Write(-1, CQelString(""), CQelString(" "), CQelString("\n")));
    EXPECT_TRUE(sheet.GetButton(ePSOD_IdApply)->isEnabled());
    EXPECT_TRUE(m_Boxes.empty());
}

// The status line says that the service took the configuration, once its
// common log says so; until then that it waits for the answer.
TEST_F(ZTSheetLinkTest, ApplyShowsTheServicesAnswerInTheStatusLine) {
    struct CLoggingHost : CFakeGuiHost {
        void SetNewConfig(const CQelString& text) override {
            CFakeGuiHost::SetNewConfig(text);
            LogPrintf(nullptr, "New config is applyed and saved\n");
        }
    } host;
    ZtSetGuiServerHost(&host);
    ASSERT_TRUE(Connect());
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(sheet.StatusText(), "");
    ASSERT_EQ(sheet.OnApply(), 1);
    EXPECT_TRUE(sheet.StatusText().contains("waiting for its answer")) << sheet.StatusText().toStdString();
    for (int i = 0; i < 500 && !sheet.StatusText().contains("took"); ++i)
        Pump(10);
    EXPECT_TRUE(sheet.StatusText().startsWith("The service took the configuration at "))
        << sheet.StatusText().toStdString();
    EXPECT_TRUE(sheet.GetStatusLine()->isVisibleTo(&sheet));
    GuiLinkStop();
    ZtSetGuiServerHost(&m_Host);
}

// A command's reply comes as a posted event: the send returns at once, the
// handler runs from the event loop with the reply of its own request; when
// the link ends first, the waiting command hears eNotSent; without a link
// nothing is sent.
TEST_F(ZTSheetLinkTest, CommandRepliesArriveAsEventsWithoutPolling) {
    ASSERT_TRUE(Connect());
    QObject context;
    std::vector<std::pair<CGuiReplyWait::EResult, std::string>> heard;
    auto handler = [&heard](CGuiReplyWait::EResult r, const CQelXmlDocument& reply) {
        heard.emplace_back(
            r, std::string(reply.GetRootElement().IsNull() ? "" : reply.GetRootElement().GetName().View()));
    };
    CGuiCommand command("JournalsSelectUsers");
    command.Set("Journal", "j1");
    ASSERT_TRUE(GuiSendCommand(command, &context, handler));
    // nothing waited for inside the call; the reply may already have come
    // on the link's thread, which takes it from the waiting ones and posts it
    EXPECT_TRUE(heard.empty());
    for (int i = 0; i < 500 && heard.empty(); ++i)
        Pump(10);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, CGuiReplyWait::eReply);
    EXPECT_EQ(heard[0].second, "JournalsSelectUsersReply");
    EXPECT_EQ(GuiWaitingReplies(), 0);

    // a command the service never answers, then the link ends
    CGuiCommand silent("NoSuchCommand");
    ASSERT_TRUE(GuiSendCommand(silent, &context, handler, 60000));
    GuiLinkStop();
    for (int i = 0; i < 500 && heard.size() < 2; ++i)
        Pump(10);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, CGuiReplyWait::eNotSent);
    EXPECT_EQ(GuiWaitingReplies(), 0);
    CGuiCommand later("JournalsSelectUsers");
    EXPECT_FALSE(GuiSendCommand(later, &context, handler));
    Pump(50);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(ZTSheetLinkTest, ABrokenConfigurationIsNotSentBackByApplyOrExit) {
    ASSERT_TRUE(Connect());
    {
        CGuiDataLock hold("test");
        GuiConfigText = "<Config><Broken></Config>";
    }
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    EXPECT_EQ(sheet.OnApply(), 0);
    sheet.OnOK();
    EXPECT_EQ(sheet.result(), 0);
    Pump(300);
    EXPECT_EQ(Applied(), 0);
    EXPECT_NE(HostConfig().Find("Config Version"), -1);
}

// The service stops while the sheet is open with edits, and starts again on
// the same port: the sheet stays, says in its status line that it connects
// again, and once back asks whether to apply the edits (Yes: they reach
// the service) or to show the service's configuration (No: the sheet ends
// to be made anew); it never applies without asking.
TEST_F(ZTSheetLinkTest, ALostLinkComesBackAndAsksAboutTheEdits) {
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "apply" : "reload");
        ZtClearSheetPages();
        CTestRulePage* rules = nullptr;
        ZtRegisterSheetPage("CFirewallRulesPage", [&rules] { return rules = new CTestRulePage(); });
        m_Boxes.clear();
        m_nAnswer = answer;
        ASSERT_TRUE(answer == IDYES ? Connect() : Reconnect());
        const int applied = Applied();
        auto sheet = std::make_unique<CZTSheet>(nullptr);
        CZtReconnectTarget target;
        target.m_nPort = m_Port;
        target.m_ReadSecret = [](uint8_t secret[32]) {
            std::memcpy(secret, kTestSecret, 32);
            return true;
        };
        sheet->SetReconnectTarget(target);
        ASSERT_TRUE(sheet->Create());
        int pageApplied = 0;
        rules->m_pApplied = &pageApplied;
        rules->SetModified(1);

        if (answer == IDYES)
            StopServer(m_Thread);
        else
            StopServer(m_Second);
        PumpUntil([&] { return sheet->Reconnecting(); }, 10000);
        ASSERT_TRUE(sheet->Reconnecting());
        EXPECT_TRUE(sheet->StatusText().contains("connecting again")) << sheet->StatusText().toStdString();
        EXPECT_TRUE(sheet->GetStatusLine()->isVisibleTo(sheet.get()));
        EXPECT_TRUE(sheet->windowTitle().contains("no link to the service"));
        // an attempt against the stopped service fails with its cause in the
        // status line, which then waits for the second try
        PumpUntil([&] { return sheet->ReconnectAttempts() >= 1 && sheet->StatusText().contains("(try 2)"); },
                  15000);
        EXPECT_EQ(sheet->ReconnectAttempts(), 1);
        EXPECT_TRUE(sheet->StatusText().contains("Connection refused")) << sheet->StatusText().toStdString();
        EXPECT_TRUE(m_Boxes.empty());
        EXPECT_EQ(pageApplied, 0);

        StartServerOn(m_Port);
        PumpUntil([&] { return !sheet->Reconnecting(); }, 30000);
        ASSERT_FALSE(sheet->Reconnecting());
        ASSERT_EQ(m_Boxes.size(), 1u) << "one question once the link is back";
        EXPECT_NE(m_Boxes[0].find("The link to the service is back"), std::string::npos);
        EXPECT_GE(sheet->ReconnectAttempts(), 2);
        EXPECT_FALSE(sheet->windowTitle().contains("no link"));
        if (answer == IDYES) {
            EXPECT_EQ(pageApplied, 1);
            PumpUntil([&] { return Applied() > applied; }, 5000);
            EXPECT_EQ(Applied(), applied + 1);
            EXPECT_TRUE(sheet->StatusText().contains("applied"));
            EXPECT_FALSE(sheet->ReloadWanted());
        } else {
            EXPECT_EQ(pageApplied, 0);
            EXPECT_TRUE(sheet->ReloadWanted());
            EXPECT_EQ(sheet->result(), CZTSheet::kReloadResult);
            Pump(300);
            EXPECT_EQ(Applied(), applied);
        }
        sheet.reset();
        GuiLinkStop();
    }
    StopServer(m_Second);
}

namespace {

// The service's end of the dialog answers: records what reaches it.
class CDialogAnswers : public IZtGuiCommandHost {
public:
    bool KillConnection(int64_t, int32_t) override { return false; }
    bool SetConnectionSpeed(int64_t, int32_t, int32_t, int32_t, int32_t) override { return false; }
    bool StoreDialogResult(int32_t slot, int64_t id, int32_t result, const CQelString*) override {
        CGuiDataLock hold("CDialogAnswers");
        m_Answers.push_back(std::to_string(slot) + " " + std::to_string(id) + " " + std::to_string(result));
        return true;
    }
    bool FlushDailyLogs(int32_t) override { return true; }
    void TableCounts(std::vector<ZtGuiTableCount>&) override {}
    void DumpShapers() override {}
    std::vector<std::string> Answers() {
        CGuiDataLock hold("CDialogAnswers");
        return m_Answers;
    }

private:
    std::vector<std::string> m_Answers;
};

} // namespace

TEST_F(ZTSheetLinkTest, TheServicesDialogRequestIsShownAndItsAnswerReachesTheService) {
    CDialogAnswers answers;
    {
        CGuiDataLock hold("test");
        ZtGuiCommandHooks().m_pHost = &answers;
        m_Host.m_Dialogs =
            "<Dialogs><dialog Id=\"77\" Idx=\"7\" Type=\"0\" Param0=\"from the service\"/></Dialogs>";
    }
    ASSERT_TRUE(Connect());
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    // an adapters event makes the service send its dialog requests with it
    CGuiServer::NotifyAll(0x100, 0);
    for (int i = 0; i < 300 && answers.Answers().empty(); ++i)
        Pump(10);
    EXPECT_EQ(answers.Answers(), (std::vector<std::string>{"7 77 0"}));
    EXPECT_EQ(Count("from the service"), 1);
    // sent again, the same request is not shown or answered again
    CGuiServer::NotifyAll(0x100, 0);
    Pump(300);
    EXPECT_EQ(answers.Answers().size(), 1u);
    EXPECT_EQ(Count("from the service"), 1);
    CGuiDataLock hold("test");
    ZtGuiCommandHooks().m_pHost = nullptr;
}

// The test driver answers a box that has the button ZTGUI_TEST_ANSWER names
// with it, so a scripted Exit with edits applies (Yes), drops them (No) or
// stays (Cancel); without it every box is answered OK, which Exit's
// question takes as Cancel. The report names the answer after the box.
TEST_F(ZTSheetLinkTest, TheTestDriversAnswerDecidesWhatExitDoes) {
    ASSERT_TRUE(Connect());
    QTemporaryDir dir;
    const std::string report = dir.filePath("report.txt").toStdString();
    const struct {
        const char* answer; // null: not set
        int applied;        // at the service
        int result;         // the sheet's, 7 while it stays
        const char* said;   // in the report after the question
    } cases[] = {{"Yes", 1, 0, "[answer]\nYes\n"},
                 {"no", 0, 0, "[answer]\nNo\n"},
                 {"Cancel", 0, 7, "[answer]\nCancel\n"},
                 {nullptr, 0, 7, ""},
                 {"Maybe", 0, 7, "[answer]\nno button Maybe, boxes are answered OK\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "(not set)");
        QFile::remove(QString::fromStdString(report));
        ::setenv("ZTGUI_TEST_REPORT", report.c_str(), 1);
        if (c.answer)
            ::setenv("ZTGUI_TEST_ANSWER", c.answer, 1);
        else
            ::unsetenv("ZTGUI_TEST_ANSWER");
        CZTGuiTestDriver::InstallMessageBoxes();
        ::unsetenv("ZTGUI_TEST_REPORT");
        ::unsetenv("ZTGUI_TEST_ANSWER");
        ZtClearSheetPages();
        CTestRulePage* rules = nullptr;
        ZtRegisterSheetPage("CFirewallRulesPage", [&rules] { return rules = new CTestRulePage(); });
        const int before = Applied();
        CZTSheet sheet(nullptr);
        ASSERT_TRUE(sheet.Create());
        rules->SetModified(1);
        sheet.setResult(7);
        sheet.OnOK();
        if (c.applied != 0)
            PumpUntil([&] { return Applied() > before; }, 5000);
        else
            Pump(200);
        EXPECT_EQ(Applied() - before, c.applied);
        EXPECT_EQ(sheet.result(), c.result);
        QFile file(QString::fromStdString(report));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string text = file.readAll().toStdString();
        EXPECT_NE(text.find("[message]\nThe configuration was changed in this window."), std::string::npos)
            << text;
        if (*c.said != 0)
            EXPECT_NE(text.find(c.said), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("[answer]"), std::string::npos) << text;
    }
    // a box without the chosen button is still answered OK
    EXPECT_TRUE(CZTGuiTestDriver::SetAnswer("yes"));
    EXPECT_EQ(CZTGuiTestDriver::AnswerFor({IDOK}), int(IDOK));
    EXPECT_EQ(CZTGuiTestDriver::AnswerFor({IDYES, IDNO}), int(IDYES));
    EXPECT_FALSE(CZTGuiTestDriver::SetAnswer("later"));
    EXPECT_TRUE(CZTGuiTestDriver::SetAnswer("OK"));
}
