// The dialog offscreen against the landed web server: the list and its
// menu, a key load, a logon with its green name cell, a gateway message
// shown as the text it is, the login dialog after a refused logon, Save,
// and adding and removing rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <fstream>

#include "client/AddEditConnDlg.h"
#include "client/ClientConfig.h"
#include "client/ZTClientDlg.h"
#include "client/ZTLogin.h"
#include "client/ZTMsgUdpServ.h"
#include "client/tests/ClientFolder.h"
#include "client/tests/ClientPeers.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "gui/framework/MessageBoxText.h"
#include "gui/shell/RichEditMessageBox.h"
#include "client/ZTHttpAuth.h"
#include "gui/shell/RichText.h"
#include <QTextEdit>
#include "gui/shell/RichText.h"
#include "service/web/WebMessages.h"

namespace {

struct SBox {
    std::string m_Caption, m_Text;
};

class ClientDialogTest : public ::testing::Test {
protected:
    ClientDialogTest() {
        InstallRichEditMessageBox(CQelString("Zeltrane client application"));
        g_RichEditMessageBoxRunner = [this](CRichEditMessageBox& box) {
            m_Boxes.push_back({box.windowTitle().toStdString(), box.Control()->toPlainText().toStdString()});
            return int(IDOK);
        };
        g_UrlOpener = [](const QString& url) {
            s_Opened.push_back(url.toStdString());
            return true;
        };
        CZTHttpAuth::SetMessagePort(0);
        const std::string port = std::to_string(m_Server.Port());
        std::ofstream(m_Folder.File("ZTClient.xml"))
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Config>\n <Connections>\n"
               "  <Connection Name=\"Office\" Address=\"127.0.0.1\" Port=\"" +
                   port +
                   "\" Login=\"alice\" Password=\"secret\" StartupPage=\"http://www.zeltrane.lab/\"/>\n"
                   "  <Connection Name=\"Spare\" Address=\"127.0.0.1\" Port=\"" +
                   port + "\" Login=\"carol\" Password=\"wrong\"/>\n </Connections>\n</Config>\n";
    }
    ~ClientDialogTest() override {
        m_Dialog.reset();
        g_RichEditMessageBoxRunner = nullptr;
        ResetMessageBoxHooks();
        CZTHttpAuth::SetMessagePort(kZTMessagePort);
        CZTClientDlg::s_LoginRunner = [](CZTLogin& d) { return d.DoModal(); };
        CZTClientDlg::s_EditRunner = [](CAddEditConnDlg& d) { return d.DoModal(); };
    }
    CZTClientDlg& Open(std::vector<std::string> words = {}) {
        m_Dialog = std::make_unique<CZTClientDlg>(words);
        EXPECT_TRUE(m_Dialog->InitDialog());
        m_Dialog->show();
        return *m_Dialog;
    }
    // Runs the event loop until done, at most 30 s.
    bool Until(const std::function<bool()>& done) {
        for (int i = 0; i < 3000 && !done(); i++) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
        QApplication::processEvents();
        return done();
    }
    bool BoxSaying(const std::string& text) {
        for (const SBox& b : m_Boxes)
            if (b.m_Text.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool LoggedOn() {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        return m_Dialog->m_pSession && m_Dialog->m_pSession->IsLoggedOn() && m_Dialog->m_pReceiver;
    }
    // The colour inside the name cell of a row, as painted.
    QRgb NameCellColour(int row) {
        CQelMultiLineList* list = m_Dialog->List();
        list->Tick();
        QRect cell;
        if (!list->GetCellRect(row, 0, &cell, nullptr, false, nullptr))
            return 0;
        const QImage image = list->grab().toImage();
        return image.pixel(cell.left() + 3, cell.top() + 3) & 0xFFFFFF;
    }

    static inline std::vector<std::string> s_Opened;
    CClientFolder m_Folder;
    CQelSocketsLibrary m_Library;
    CPortalServer m_Server;
    std::vector<SBox> m_Boxes;
    std::unique_ptr<CZTClientDlg> m_Dialog;
};

TEST_F(ClientDialogTest, TheListShowsTheConnectionsAndTheirCommands) {
    CZTClientDlg& d = Open();
    ASSERT_EQ(d.Data().RowCount(), 2);
    EXPECT_EQ(std::string(d.Data().CellText(0, 0).View()), "Office");
    EXPECT_EQ(std::string(d.Data().CellText(0, 1).View()), "alice"); // a plain value is used as it is
    EXPECT_EQ(std::string(d.Data().CellText(1, 2).View()), "127.0.0.1");
    EXPECT_EQ(std::string(d.Data().CellText(0, 4).View()), "http://www.zeltrane.lab/");
    EXPECT_EQ(d.Data().GetColumnWidth(0), 200);
    EXPECT_EQ(d.Data().GetColumnWidth(4), 225);
    using C = CZTClientDlg;
    const std::vector<int32_t> row = {C::eCmdConnect, C::eCmdConnectAs, C::eCmdUpdateKeys,
                                      C::eCmdEdit,    C::eCmdRemove,    C::eCmdAdd};
    EXPECT_EQ(d.MenuCommands(0), row);
    EXPECT_EQ(d.MenuCommands(-1), std::vector<int32_t>{C::eCmdAdd});
    // without a tray, minimising only minimises
    d.showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(d.isVisible());
    d.showNormal();
    // the geometry: the status line between the list and the buttons, nothing overlapping
    EXPECT_LT(d.List()->geometry().bottom(), d.Status()->geometry().top());
    EXPECT_TRUE(d.rect().contains(d.Status()->geometry()));
}

TEST_F(ClientDialogTest, KeysLoadThenTheLogonShowsGreenAndMessagesAsText) {
    ASSERT_TRUE(m_Server.Started());
    CZTClientDlg& d = Open();
    // without a key the gateway's key never matches
    d.RunCommand(CZTClientDlg::eCmdConnect, 0);
    ASSERT_TRUE(Until([&] { return BoxSaying("Server RSA key mismatch"); }));
    d.RunCommand(CZTClientDlg::eCmdUpdateKeys, 0);
    ASSERT_TRUE(Until([&] { return BoxSaying("New public key is loaded"); }));
    EXPECT_EQ(std::string(d.Data().Row(0).GetAttribute(CQelString("n")).View()), m_Server.N());
    EXPECT_EQ(m_Server.m_Users.m_nLoginCalls, 0);

    d.RunCommand(CZTClientDlg::eCmdConnect, 0);
    ASSERT_TRUE(Until([&] { return LoggedOn(); }));
    ASSERT_TRUE(Until([&] { return d.Status()->text().contains(", login is successful"); }));
    EXPECT_EQ(m_Server.m_Users.LogonOf(kClientLoopback), 7);
    EXPECT_EQ(NameCellColour(0), CConnectionsListData::kLoggedOn & 0xFFFFFF);
    EXPECT_NE(NameCellColour(1), CConnectionsListData::kLoggedOn & 0xFFFFFF);
    ASSERT_TRUE(Until([&] { return !s_Opened.empty(); }));
    EXPECT_EQ(s_Opened.back(), "http://www.zeltrane.lab/");
    using C = CZTClientDlg;
    EXPECT_EQ(d.MenuCommands(0),
              (std::vector<int32_t>{C::eCmdConnect, C::eCmdConnectAs, C::eCmdDisconnect, C::eCmdUpdateKeys,
                                    C::eCmdEdit, C::eCmdRemove, C::eCmdAdd}));
    EXPECT_EQ(d.MenuCommands(1).size(), 6u);

    // a message with markup shows as the text it is
    std::string datagram;
    int32_t port = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        datagram = ZwUserMessageDatagram("<b>maintenance</b> at 10", d.m_pSession->Counter(),
                                         d.m_pSession->SessionKey());
        port = d.m_pReceiver->BoundPort();
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(kClientLoopback);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    ASSERT_TRUE(Until([&] { return BoxSaying("<b>maintenance</b> at 10"); }))
        << (m_Boxes.empty() ? std::string() : m_Boxes.back().m_Caption + ": " + m_Boxes.back().m_Text);
    EXPECT_EQ(m_Boxes.back().m_Caption, "Message from server");
    EXPECT_NE(m_Boxes.back().m_Text.find("received message from server:"), std::string::npos);

    d.Disconnect();
    ASSERT_TRUE(Until([&] { return BoxSaying("Connection closed"); }));
    EXPECT_FALSE(d.HasSession());
    ASSERT_TRUE(Until([&] { return m_Server.m_Users.LogonOf(kClientLoopback) == -1; }));
}

TEST_F(ClientDialogTest, ARefusedLogonOpensTheLoginDialogAndSaveForgetsTheRunsPair) {
    ASSERT_TRUE(m_Server.Started());
    CZTClientDlg& d = Open();
    d.Data().Row(1).SetAttribute(CQelString("n"), CQelString(m_Server.N().c_str()));
    d.Data().Row(1).SetAttribute(CQelString("e"), CQelString(m_Server.E().c_str()));
    int logins = 0;
    CZTClientDlg::s_LoginRunner = [&](CZTLogin& login) {
        logins++;
        EXPECT_EQ(login.User()->text().toStdString(), "carol");
        login.User()->setText("alice");
        login.Password()->setText("secret");
        return login.OnOK() ? 0 : 1; // "Save password" left unticked
    };
    d.RunCommand(CZTClientDlg::eCmdConnect, 1);
    ASSERT_TRUE(Until([&] { return LoggedOn(); }));
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(std::string(d.Data().CellText(1, 1).View()), "alice"); // the run's pair
    d.SaveConfig();
    bool found = true;
    d.Data().Row(1).GetAttribute(CQelString("NewLogin"), &found);
    EXPECT_FALSE(found);
    std::ifstream in(m_Folder.File("ZTClient.xml"));
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("NewLogin"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos) << "a plain value is protected by Save";
    EXPECT_EQ(std::string(d.Data().CellText(1, 1).View()), "carol");
}

TEST_F(ClientDialogTest, ConnectAsUserEndsTheRunningSessionFirstAndALoginThatCannotBeProtectedStaysOpen) {
    ASSERT_TRUE(m_Server.Started());
    CZTClientDlg& d = Open();
    d.Data().Row(0).SetAttribute(CQelString("n"), CQelString(m_Server.N().c_str()));
    d.Data().Row(0).SetAttribute(CQelString("e"), CQelString(m_Server.E().c_str()));
    d.RunCommand(CZTClientDlg::eCmdConnect, 0);
    ASSERT_TRUE(Until([&] { return LoggedOn(); }));
    size_t closedBoxes = 0;
    bool closedFirst = false;
    CZTClientDlg::s_LoginRunner = [&](CZTLogin& login) {
        closedFirst = BoxSaying("Connection closed");
        // no secret can be had: the dialog shows why and stays open
        ::setenv("ZELTRANE_CLIENT_HOME", "/proc/zt-no-such-folder", 1);
        login.User()->setText("bob");
        const bool stored = login.OnOK();
        m_Folder.Use();
        EXPECT_FALSE(stored);
        closedBoxes = m_Boxes.size();
        return 1;
    };
    d.RunCommand(CZTClientDlg::eCmdConnectAs, 0);
    ASSERT_TRUE(Until([&] { return closedBoxes > 0; }));
    EXPECT_TRUE(closedFirst) << "the running session ends with its message before the login dialog";
    EXPECT_TRUE(BoxSaying("could not be protected"));
    EXPECT_FALSE(d.HasSession());
    bool found = true;
    d.Data().Row(0).GetAttribute(CQelString("NewLogin"), &found);
    EXPECT_FALSE(found);
}

TEST_F(ClientDialogTest, RowsAreAddedEditedAndRemoved) {
    CZTClientDlg& d = Open();
    CZTClientDlg::s_EditRunner = [](CAddEditConnDlg& edit) {
        EXPECT_EQ(edit.Field(CAddEditConnDlg::eIdPort)->text().toStdString(), "10000");
        edit.Field(CAddEditConnDlg::eIdName)->setText("Home");
        edit.Field(CAddEditConnDlg::eIdAddress)->setText("gw.lab");
        edit.Field(CAddEditConnDlg::eIdPort)->setText("");
        edit.OnOK();
        return 0;
    };
    d.RunCommand(CZTClientDlg::eCmdAdd, -1);
    ASSERT_EQ(d.Data().RowCount(), 3);
    EXPECT_EQ(std::string(d.Data().CellText(2, 0).View()), "Home");
    bool found = true;
    d.Data().Row(2).GetAttribute(CQelString("Port"), &found);
    EXPECT_FALSE(found) << "an empty port field removes Port";
    // removing the middle row moves the last one up
    d.RunCommand(CZTClientDlg::eCmdRemove, 1);
    ASSERT_EQ(d.Data().RowCount(), 2);
    EXPECT_EQ(std::string(d.Data().CellText(1, 0).View()), "Home");
    EXPECT_EQ(d.Config().ConnectionList().size(), 2u);
    EXPECT_EQ(std::string(d.Config().ConnectionList()[1].GetAttribute(CQelString("Name")).View()), "Home");
}

TEST_F(ClientDialogTest, StartConnectsTheNamedRow) {
    ASSERT_TRUE(m_Server.Started());
    std::ofstream(m_Folder.File("ZTClient.xml"), std::ios::trunc)
        << "<Config><Connections><Connection Name=\"Office\" Address=\"127.0.0.1\" Port=\"" +
               std::to_string(m_Server.Port()) + "\" Login=\"alice\" Password=\"secret\" n=\"" +
               m_Server.N() + "\" e=\"" + m_Server.E() + "\"/></Connections></Config>";
    Open({"-x", "/START", "Office"});
    ASSERT_TRUE(Until([&] { return LoggedOn(); }));
}

} // namespace
