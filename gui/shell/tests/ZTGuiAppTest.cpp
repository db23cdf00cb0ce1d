// The GUI's start-up and connect dialog: the command line, the attempts
// against a loopback port nothing listens on, and a connect to the
// service's own link server in the test.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "tests/support/Loopback.h"
#include "gui/shell/ConnectDialog.h"
#include "gui/shell/GuiLinkClient.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/shell/RichEditMessageBox.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ZTGuiApp.h"
#include "gui/shell/ZTSheet.h"
#include "gui/shell/tests/LanguageFile.h"
#include "service/guilink/server/tests/GuiServerFixture.h"

TEST(ConnectCommandLine, Switches) {
    struct Case {
        std::vector<std::string> words;
        int32_t tries, timeout;
        bool minimize;
        const char* host;
        int32_t port;
    } cases[] = {
        {{"ZTGui"}, 50, 180, false, "127.0.0.1", 10010},
        {{"ZTGui", "/tries=2"}, 2, 180, false, "127.0.0.1", 10010},
        {{"ZTGui", "/Tries=0", "/TIMEOUT=7"}, 0, 7, false, "127.0.0.1", 10010},
        {{"ZTGui", "/tries=x", "/timeout="}, 50, 180, false, "127.0.0.1", 10010},
        {{"ZTGui", "/tries=3", "/tries=4"}, 4, 180, false, "127.0.0.1", 10010},
        {{"ZTGui", "/MINIMIZE"}, 50, 180, true, "127.0.0.1", 10010},
        {{"ZTGui", "/minimized"}, 50, 180, false, "127.0.0.1", 10010},
        {{"ZTGui", "/CONNECT", "gw.example"}, 50, 180, false, "gw.example", 10010},
        {{"ZTGui", "/connect", "10.0.0.1:4000"}, 50, 180, false, "10.0.0.1", 4000},
        {{"ZTGui", "/connect", "10.0.0.1", "4001", "/tries=1"}, 1, 180, false, "10.0.0.1", 4001},
        {{"ZTGui", "/connect", "10.0.0.1", "70000"}, 50, 180, false, "10.0.0.1", 10010},
        {{"ZTGui", "/connect", "/minimize"}, 50, 180, true, "/minimize", 10010},
        {{"ZTGui", "/connect"}, 50, 180, false, "127.0.0.1", 10010},
        {{"ZTGui", "/connect", "a", "/connect", "b"}, 50, 180, false, "a", 10010},
        {{"/connect", "ignored"}, 50, 180, false, "127.0.0.1", 10010}, // the program word
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words)
            joined += w + " ";
        SCOPED_TRACE(joined);
        const SConnectOptions o = ParseConnectCommandLine(c.words);
        EXPECT_EQ(o.m_nTries, c.tries);
        EXPECT_EQ(o.m_nTimeout, c.timeout);
        EXPECT_EQ(o.m_bMinimize, c.minimize);
        EXPECT_STREQ(o.m_Host.CStr(), c.host);
        EXPECT_EQ(o.m_nPort, c.port);
    }
}

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The start-up with its modal steps replaced: message boxes are counted
// with their texts, the sheet runs a test's body instead of a loop.
class ZTGuiAppTest : public GuiServerFixture {
protected:
    void SetUp() override {
        GuiServerFixture::SetUp();
        GuiClearSharedData();
        g_ZTGuiReadSecret = [](uint8_t secret[32], std::string*) {
            std::memcpy(secret, kTestSecret, 32);
            return true;
        };
        g_ConnectSvcAttemptObserver = [this] { m_Attempts.push_back(NowMs()); };
        g_RichEditMessageBoxRunner = [this](CRichEditMessageBox& box) {
            m_Boxes.push_back(box.Control()->toPlainText().toStdString());
            return int(IDOK);
        };
        g_ZTGuiRunSheet = [this](CZTSheet& sheet) {
            ++m_Sheets;
            if (m_SheetBody)
                m_SheetBody(sheet);
            return 1;
        };
    }
    void TearDown() override {
        GuiLinkStop();
        g_ConnectSvcAttemptObserver = nullptr;
        g_ZTGuiRunSheet = [](CZTSheet& sheet) { return sheet.DoModal(); };
        GuiClearSharedData();
        GuiServerFixture::TearDown();
    }
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& b : m_Boxes)
            n += b == text;
        return n;
    }
    // Boxes whose text starts with the first line given.
    int CountStarting(const std::string& text) const {
        int n = 0;
        for (const auto& b : m_Boxes)
            n += b.compare(0, text.size(), text) == 0;
        return n;
    }
    static void PumpUntil(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    std::vector<int64_t> m_Attempts;
    std::vector<std::string> m_Boxes;
    int m_Sheets = 0;
    std::function<void(CZTSheet&)> m_SheetBody;
};

TEST_F(ZTGuiAppTest, TwoTriesAgainstAClosedPortThenNotStartedAndTheSheet) {
    const std::string address = "127.0.0.1:" + std::to_string(ZtFreeLoopbackPort());
    bool linkAtSheet = true;
    m_SheetBody = [&](CZTSheet& sheet) {
        CGuiDataLock hold("test");
        linkAtSheet = GuiLinkThread != nullptr || GuiLinkClient != nullptr;
        // the failed attempts' ends are no lost link
        sheet.OnZTNotify(eGuiNotifyLinkLost);
    };
    const int64_t start = NowMs();
    EXPECT_EQ(CZTApp().Run({"ZTGui", "/connect", address, "/tries=2"}), 0);
    ASSERT_EQ(m_Attempts.size(), 2u);
    // the first attempt 3 s after the dialog opened, the next 3 s after the first failed
    EXPECT_GE(m_Attempts[0] - start, 2500);
    EXPECT_GE(m_Attempts[1] - m_Attempts[0], 2500);
    EXPECT_LT(m_Attempts[1] - m_Attempts[0], 15000);
    // the service is not running, and the box says how the GUI knows
    EXPECT_EQ(Count("Zeltrane firewall service is not started.\nConnection refused by " + address +
                    ": the Zeltrane firewall service is not running."),
              1);
    EXPECT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(m_Sheets, 1);
    EXPECT_FALSE(linkAtSheet);
    EXPECT_TRUE(CGuiLogCatch::Has("Zeltrane firewall service is not started."));
}

TEST_F(ZTGuiAppTest, TriesZeroMakesNoAttempt) {
    EXPECT_EQ(
        CZTApp().Run({"ZTGui", "/connect", "127.0.0.1:" + std::to_string(ZtFreeLoopbackPort()), "/tries=0"}),
        0);
    EXPECT_TRUE(m_Attempts.empty());
    EXPECT_EQ(Count("Zeltrane firewall service is not started."), 1);
    EXPECT_EQ(m_Sheets, 1);
}

// A lost link is told once, in the status line rather than a box that
// waits for a button, and the sheet the start-up made connects again to
// the same service without a new connect dialog.
TEST_F(ZTGuiAppTest, ConnectsToTheServiceAndALostLinkComesBack) {
    Start();
    CQelString config;
    int lostMessages = -1;
    QString lostStatus, backStatus;
    bool back = false;
    m_SheetBody = [&](CZTSheet& sheet) {
        {
            CGuiDataLock hold("test");
            config = GuiConfigText;
            EXPECT_NE(GuiLinkClient, nullptr);
        }
        // the link ends: its word reaches the sheet through the event queue
        GuiLinkStop();
        PumpUntil([&] { return sheet.Reconnecting(); });
        lostStatus = sheet.StatusText();
        NotifyMainSheet(eGuiNotifyLinkLost);
        PumpUntil([&] { return !sheet.Reconnecting(); }, 30000);
        back = !sheet.Reconnecting();
        backStatus = sheet.StatusText();
        lostMessages = sheet.LinkLostMessages();
    };
    EXPECT_EQ(CZTApp().Run({"ZTGui", "/connect", "127.0.0.1", std::to_string(m_Port), "/tries=1"}), 0);
    EXPECT_EQ(m_Attempts.size(), 1u); // the connect dialog's; the sheet made the next
    EXPECT_EQ(config, m_Host.m_Config);
    EXPECT_EQ(lostMessages, 1);
    EXPECT_TRUE(lostStatus.contains("The link to the service is lost; connecting again"))
        << lostStatus.toStdString();
    EXPECT_TRUE(back);
    EXPECT_EQ(backStatus.toStdString(), "Connected to the service again.");
    EXPECT_TRUE(m_Boxes.empty());
    EXPECT_EQ(m_Sheets, 1); // the same configuration: the sheet stays as it is
}

TEST_F(ZTGuiAppTest, AnUnreadableSecretSaysWhyAndOpensTheSheet) {
    g_ZTGuiReadSecret = [](uint8_t*, std::string* error) {
        *error = "missing";
        return false;
    };
    EXPECT_EQ(CZTApp().Run({"ZTGui"}), 0);
    EXPECT_TRUE(m_Attempts.empty());
    // the box says why and how a person gets access; the service may well run
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(CountStarting("The GUI link secret cannot be read: missing\n\nOnly administrators"), 1);
    EXPECT_NE(m_Boxes[0].find("usermod -a -G zeltrane-admin NAME"), std::string::npos);
    EXPECT_NE(m_Boxes[0].find("GuiLinkSecret.txt"), std::string::npos);
    EXPECT_EQ(CountStarting("Zeltrane firewall service is not started."), 0);
    EXPECT_EQ(m_Sheets, 1);
}

// The real link server with another secret: the service runs, so the box
// names the authentication failure and how to get access, never a service
// that is not started.
TEST_F(ZTGuiAppTest, AWrongSecretNamesTheAuthenticationFailureAndTheGroup) {
    Start();
    g_ZTGuiReadSecret = [](uint8_t secret[32], std::string*) {
        std::memcpy(secret, kTestSecret, 32);
        secret[31] ^= 0x80;
        return true;
    };
    EXPECT_EQ(CZTApp().Run({"ZTGui", "/connect", "127.0.0.1:" + std::to_string(m_Port), "/tries=1"}), 0);
    ASSERT_EQ(m_Boxes.size(), 1u);
    EXPECT_EQ(
        CountStarting("No link to the Zeltrane firewall service.\nAuthentication failed: the service at "
                      "127.0.0.1:" +
                      std::to_string(m_Port) + " refused this GUI's link secret.\n\nOnly administrators"),
        1)
        << m_Boxes[0];
    EXPECT_NE(m_Boxes[0].find("zeltrane-admin"), std::string::npos);
    EXPECT_EQ(CountStarting("Zeltrane firewall service is not started."), 0);
    EXPECT_TRUE(CGuiLogCatch::Has("Authentication failed"));
}

TEST_F(ZTGuiAppTest, EnterDoesNothingAndCancelLeavesNoLink) {
    Start();
    int result = -1;
    bool visibleAfterEnter = false;
    g_ZTGuiRunConnect = [&](CConnectSvcDlg& dlg) {
        dlg.show();
        PumpUntil([&] { return !m_Attempts.empty(); });
        QTest::keyClick(&dlg, Qt::Key_Return);
        visibleAfterEnter = dlg.isVisible();
        dlg.reject(); // Escape: Cancel
        result = dlg.result();
        return result;
    };
    EXPECT_EQ(CZTApp().Run({"ZTGui", "/connect", "127.0.0.1:" + std::to_string(m_Port)}), 0);
    g_ZTGuiRunConnect = [](CConnectSvcDlg& dlg) { return dlg.exec(); };
    EXPECT_EQ(m_Attempts.size(), 1u);
    EXPECT_TRUE(visibleAfterEnter);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Count("Connecting to the Zeltrane firewall service was cancelled."), 1);
    CGuiDataLock hold("test");
    EXPECT_EQ(GuiLinkThread, nullptr);
    EXPECT_EQ(GuiLinkClient, nullptr);
}

// The connect dialog's and the link client's texts come from the language
// file: a refused connection's error, wrapped in the dialog's text, shows
// in the translated progress text whose format puts its places in another
// order.
TEST_F(ZTGuiAppTest, TheConnectDialogShowsItsTextsFromTheLanguageFile) {
    CScratchFolder home;
    WriteGuiLanguageFile(
        home,
        "<File FileName=\"ConnectSvcDlg\">"
        "<String Src=\"Connecting to Zeltrane firewall service at %1...\" TR=\"Verbinde mit %1...\"/>"
        "<String Src=\"Cancel\" TR=\"Abbrechen\"/>"
        "<String Src=\"%1&#10;Try: %2 of %3, timeout %4...\" TR=\"Versuch %2/%3 (%4 s)&#10;%1\"/>"
        "<String Src=\"Last connect error: %1&#10;&#10;The Zeltrane firewall service runs as the systemd "
        "unit "
        "ZTSvc.service: &quot;systemctl status ZTSvc&quot; shows whether it runs and &quot;systemctl start "
        "ZTSvc&quot; (or &quot;ZTSvc /start&quot;) starts it. The service does not start while the "
        "driver's "
        "binding list Bindings.txt in the program folder binds no network interface; its log "
        "(&quot;journalctl -u ZTSvc&quot;) says why it stopped.&#10;\" TR=\"Letzter Fehler: %1\"/>"
        "</File>"
        "<File FileName=\"GuiClient\">"
        "<String Src=\"Connection refused by %1: the Zeltrane firewall service is not running\" "
        "TR=\"Keine Verbindung zu %1\"/>"
        "</File>");
    const int port = ZtFreeLoopbackPort();
    QString title, progress, cancel;
    g_ZTGuiRunConnect = [&](CConnectSvcDlg& dlg) {
        dlg.show();
        PumpUntil([&] { return dlg.ProgressText().contains("Letzter Fehler"); }, 15000);
        title = dlg.windowTitle();
        progress = dlg.ProgressText();
        for (QPushButton* button : dlg.findChildren<QPushButton*>())
            if (button->isVisible())
                cancel = button->text();
        dlg.reject();
        return dlg.result();
    };
    CZTApp().Run({"ZTGui", "/connect", "127.0.0.1:" + std::to_string(port), "/tries=3"});
    g_ZTGuiRunConnect = [](CConnectSvcDlg& dlg) { return dlg.exec(); };
    EXPECT_EQ(title.toStdString(), "Verbinde mit 127.0.0.1:" + std::to_string(port) + "...");
    EXPECT_TRUE(QRegularExpression("^Versuch [12]/3 \\(1[0-9]{2} s\\)\n").match(progress).hasMatch())
        << progress.toStdString();
    EXPECT_TRUE(progress.endsWith(QString("\nLetzter Fehler: Keine Verbindung zu 127.0.0.1:%1").arg(port)))
        << progress.toStdString();
    EXPECT_EQ(cancel.toStdString(), "Abbrechen");
}
