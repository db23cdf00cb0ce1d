// The VPN role page (fill and write of every control, the stored password,
// the commands and the custom network's reply, the key files), the VPN
// users page (merging, grey stale rows by pixel probe, sorting, the tools as
// argument vectors, the clipboard), and the login and server-key dialogs.
#include <algorithm>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "gui/framework/EditLineDlg.h"
#include "gui/rulepages/tests/ListPagesTestSupport.h"
#include "gui/settingspages/FirewallVpnRolePage.h"
#include "gui/settingspages/SettingsPages.h"
#include "gui/settingspages/SettingsPagesHooks.h"
#include "gui/settingspages/VpnAcceptRsaPublicKeyDlg.h"
#include "gui/settingspages/VpnLoginDlg.h"
#include "gui/settingspages/VpnUsersListPage.h"
#include "gui/shell/GuiLinkCommands.h"
#include "gui/shell/GuiSharedData.h"
#include "gui/shell/RichText.h"
#include "gui/shell/ShellHelpers.h"
#include "gui/shell/tests/ZTSheetFixture.h"
#include "service/config/VpnPassword.h"
#include "service/guilink/wire/GuiLinkBlocks.h"

using zt_test::Attrs;
using zt_test::CModalScript;
using zt_test::Str;

namespace {

std::vector<std::string> g_Sent;
std::vector<std::vector<std::string>> g_Started;
std::vector<std::string> g_Urls;
std::vector<std::string> g_Log;
QString g_Chosen;

class VpnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        GuiClearSharedData();
        GuiDeriveVpnValues(); // once per process: the tests set the values below
        SetNetwork(0x0A010000, 16);
        g_Sent.clear();
        g_Started.clear();
        g_Urls.clear();
        g_Log.clear();
        g_ZtPagesCommandSender = [](const CQelString& text) {
            g_Sent.push_back(Str(text));
            return true;
        };
        g_ZtPagesLog = [](const CQelString& line) { g_Log.push_back(Str(line)); };
        m_OldLauncher = g_ProcessLauncher;
        g_ProcessLauncher = [](const std::vector<std::string>& argv, int* pid) {
            g_Started.push_back(argv);
            *pid = 0;
            return true;
        };
        m_OldOpener = g_UrlOpener;
        g_UrlOpener = [](const QString& url) {
            g_Urls.push_back(url.toStdString());
            return true;
        };
        m_OldChooser = g_FileChooser;
        g_FileChooser = [](QWidget*, const CFileChooserRequest&, QString& chosen) {
            chosen = g_Chosen;
            return !g_Chosen.isEmpty();
        };
    }
    void TearDown() override {
        m_pRole.reset();
        m_pUsers.reset();
        g_ZtPagesCommandSender = nullptr;
        g_ZtPagesLog = nullptr;
        g_ProcessLauncher = m_OldLauncher;
        g_UrlOpener = m_OldOpener;
        g_FileChooser = m_OldChooser;
        g_Chosen.clear();
        GuiClearSharedData();
    }
    static void SetNetwork(uint32_t network, int prefix) {
        CGuiDataLock hold("VpnFixture");
        const uint32_t mask = ~uint32_t(0) << (32 - prefix);
        g_VpnMask = mask;
        g_VpnFirstIp = network + 1;
        g_VpnLastIp = (network | ~mask) - 3;
        g_VpnClientIp = (network | ~mask) - 2;
        g_VpnRouterIp = 0;
    }
    void OpenRole(const char* config) {
        m_Doc = zt_test::Parse(config);
        m_pRole = std::make_unique<CFirewallVpnRolePage>(&m_Doc);
        m_pRole->CreatePage(QRect(0, 0, 900, 700), nullptr);
    }
    CQelXmlNode Role() { return m_Doc.GetRootElement().FindChild("VpnRole"); }
    std::vector<std::string> Ranges() {
        std::vector<std::string> out;
        for (int i = 0; i < m_pRole->LanRange()->count(); ++i)
            out.push_back(m_pRole->LanRange()->itemText(i).toStdString());
        return out;
    }

    CQelXmlDocument m_Doc;
    std::unique_ptr<CFirewallVpnRolePage> m_pRole;
    std::unique_ptr<CVpnUsersListPage> m_pUsers;
    QelProcessLauncher m_OldLauncher = nullptr;
    QelUrlOpener m_OldOpener = nullptr;
    QelFileChooser m_OldChooser = nullptr;
};

const char* const kRole = R"(<ZeltraneConfig>
  <Adapters><Adapter name="eth0"/><Adapter name="vpn0"/></Adapters>
  <VpnRole Type="VPN Client" VpnAdapter="vpn0" LanIpRangeToVpnBridge="10.1.3.0-10.1.3.255" Login="gw"
           Password="STORED-FORM-KEPT" ServerIp="192.0.2.1:8000" SavePassword="true" VpnGatewayIp="10.1.000.005">
    <RsaPublicKey n="" e=""/>
  </VpnRole>
</ZeltraneConfig>)";

TEST_F(VpnFixture, RolePageFillsAndWritesEveryControl) {
    // the stored attributes first, so the written ones keep the order the page writes
    OpenRole(R"(<ZeltraneConfig><Adapters><Adapter name="eth0"/><Adapter name="vpn0"/></Adapters>
      <VpnRole Password="STORED-FORM-KEPT" Type="VPN Client" VpnAdapter="vpn0" VpnGatewayIp="10.1.000.005"
               LanIpRangeToVpnBridge="10.1.3.0-10.1.3.255" Login="gw" ServerIp="192.0.2.1:8000" SavePassword="true"/>
      </ZeltraneConfig>)");
    EXPECT_TRUE(m_pRole->Role(3)->isChecked());
    EXPECT_EQ(m_pRole->Adapter()->currentText().toStdString(), "vpn0");
    EXPECT_EQ(m_pRole->LanRange()->currentText().toStdString(), "10.1.3.0-10.1.3.255");
    EXPECT_EQ(m_pRole->Login()->text().toStdString(), "gw");
    EXPECT_EQ(m_pRole->Password()->text().toStdString(), kVpnPasswordPlaceholder);
    EXPECT_TRUE(m_pRole->SavePassword()->isChecked());
    EXPECT_EQ(m_pRole->Gateway()->text().toStdString(), "10.1.0.5");
    EXPECT_EQ(Str(Role().GetAttribute("VpnGatewayIp")), "10.1.0.5") << "normalised at once";
    const std::vector<std::string> blocks = Ranges();
    ASSERT_EQ(blocks.size(), 16u);
    EXPECT_EQ(blocks[1], "10.1.1.0-10.1.1.255");
    EXPECT_EQ(blocks[15], "10.1.15.0-10.1.15.255");

    m_pRole->OnApply();
    EXPECT_EQ(Attrs(Role()), "VpnRole Password=STORED-FORM-KEPT Type=VPN Client VpnAdapter=vpn0 "
                             "VpnGatewayIp=10.1.0.5 LanIpRangeToVpnBridge=10.1.3.0-10.1.3.255 Login=gw "
                             "ServerIp=192.0.2.1:8000 SavePassword=true")
        << "the placeholder keeps the stored password byte for byte";

    m_pRole->Role(1)->setChecked(true);
    m_pRole->Adapter()->setCurrentIndex(0);
    m_pRole->LanRange()->setEditText("None");
    m_pRole->Gateway()->setText("none");
    m_pRole->SavePassword()->setChecked(false);
    m_pRole->OnApply();
    EXPECT_EQ(Str(Role().GetAttribute("Type")), "Primary VPN Server");
    EXPECT_EQ(Str(Role().GetAttribute("VpnAdapter")), "<None>");
    EXPECT_EQ(Str(Role().GetAttribute("LanIpRangeToVpnBridge")), "");
    EXPECT_EQ(Str(Role().GetAttribute("VpnGatewayIp")), "");
    EXPECT_EQ(Str(Role().GetAttribute("SavePassword")), "false");
}

TEST_F(VpnFixture, RolePageReadsOddValuesAsTheDefaults) {
    OpenRole(
        R"(<ZeltraneConfig><VpnRole Type="vpn client" VpnAdapter="gone" VpnGatewayIp="192.168.1.1"/></ZeltraneConfig>)");
    EXPECT_TRUE(m_pRole->Role(0)->isChecked()) << "letter case counts";
    EXPECT_EQ(m_pRole->Adapter()->currentText().toStdString(), "<None>");
    EXPECT_EQ(m_pRole->Gateway()->text().toStdString(), "None") << "outside the VPN network";
    EXPECT_EQ(m_pRole->Password()->text().toStdString(), "") << "no stored password, no placeholder";
    m_pRole->OnApply();
    EXPECT_EQ(Str(Role().GetAttribute("Type")), "StandAlone router");
    bool found = true;
    Role().GetAttribute("NewPassword", &found);
    EXPECT_FALSE(found) << "an untouched empty password sends nothing";
}

TEST_F(VpnFixture, LanBlocksFollowTheNetwork) {
    const struct {
        uint32_t network;
        int prefix;
        size_t entries; // with "None"
        const char* last;
    } cases[] = {{0x0A010000, 16, 16, "10.1.15.0-10.1.15.255"},
                 {0x0A010000, 20, 15, "10.1.14.0-10.1.14.255"},
                 {0xC0A80500, 24, 1, "None"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        SetNetwork(c.network, c.prefix);
        OpenRole(R"(<ZeltraneConfig><VpnRole/></ZeltraneConfig>)");
        const std::vector<std::string> blocks = Ranges();
        EXPECT_EQ(blocks.size(), c.entries);
        EXPECT_EQ(blocks.back(), c.last);
    }
}

TEST_F(VpnFixture, ATypedPasswordReachesTheServiceForm) {
    OpenRole(kRole);
    m_pRole->Password()->setText(QString::fromLatin1(kVpnPasswordPlaceholder));
    m_pRole->OnApply();
    EXPECT_EQ(Str(Role().GetAttribute("Password")), "STORED-FORM-KEPT");
    m_pRole->Password()->setText("n3w pass");
    m_pRole->OnApply();
    EXPECT_EQ(Str(Role().GetAttribute("Password")), "STORED-FORM-KEPT") << "the GUI never enciphers";
    EXPECT_EQ(Str(Role().GetAttribute("NewPassword")), "n3w pass");
    // what the service's configuration store makes of it
    ASSERT_TRUE(ZtTakeNewVpnPassword(Role()));
    EXPECT_EQ(DecodeVpnPassword(std::string(Role().GetAttribute("Password").View())), "n3w pass");
    EXPECT_FALSE(ZtTakeNewVpnPassword(Role()));
    // an emptied field stores an empty password
    m_pRole->Password()->setText("");
    m_pRole->OnApply();
    EXPECT_EQ(Str(Role().GetAttribute("NewPassword")), "");
}

TEST_F(VpnFixture, CustomNetworkCommandAndItsReplyMatchedByRequestId) {
    OpenRole(kRole);
    const struct {
        const char* typed;
        const char* network; // null: nothing sent
        const char* mask;
        const char* prefix;
    } cases[] = {{"192.168.5.7/30", "192.168.5.0", "255.255.255.0", "24"},
                 {"10.9.8.7", "10.9.8.0", "255.255.255.0", "24"},
                 {"10.20.30.40/16", "10.20.0.0", "255.255.0.0", "16"},
                 {"10.9.8.7 /16", nullptr, nullptr, nullptr},
                 {"0.0.0.0/16", nullptr, nullptr, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        g_Sent.clear();
        CModalScript script;
        script.Expect<CEditLineDlg>([&](CEditLineDlg& d) { d.ValueEdit()->setText(c.typed); });
        m_pRole->OnSetVpnNetwork();
        if (c.network == nullptr) {
            EXPECT_TRUE(g_Sent.empty());
            continue;
        }
        ASSERT_EQ(g_Sent.size(), 1u);
        CQelXmlDocument sent = zt_test::Parse(g_Sent[0].c_str());
        const CQelXmlNode command = sent.GetRootElement().FindChild("SetCustomVPNNetworkAndMask");
        EXPECT_EQ(Str(command.GetAttribute("Network")), c.network);
        EXPECT_EQ(Str(command.GetAttribute("Mask")), c.mask);
        EXPECT_EQ(Str(command.GetAttribute("MaskNum")), c.prefix);
        EXPECT_EQ(command.GetAttribute("ReqId"), m_pRole->ReqId());
        const std::string text = Str(command.GetAttribute("FileText"));
        EXPECT_EQ(text.rfind(std::string(c.network) + "/" + c.prefix + "\r\n;examples:", 0), 0u) << text;
        EXPECT_NE(text.find("vpn.txt to all"), std::string::npos);
        EXPECT_EQ(text.find("C:\\"), std::string::npos) << "the hint names this program's folder";
    }
    // the replies come as the link delivers them, as posted events: one of
    // another request is not this page's, and the wait goes on
    EXPECT_TRUE(m_pRole->WaitingForReply());
    const auto deliver = [](const CQelString& text) {
        ASSERT_TRUE(GuiDispatchBlock(eGuiBlockCommandReply2, std::string(text.View())));
        QCoreApplication::sendPostedEvents();
    };
    CModalScript script;
    deliver("<SetCustomVPNNetworkAndMaskReply ReqId=\"other\" Status=\"OK\"/>");
    EXPECT_TRUE(m_pRole->WaitingForReply());
    EXPECT_TRUE(script.messages.empty());
    // a reply to an earlier request that a later one replaced shows nothing
    const CQelString earlier = m_pRole->ReqId();
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("10.3.0.0/16"); });
    m_pRole->OnSetVpnNetwork();
    ASSERT_NE(m_pRole->ReqId(), earlier);
    deliver(CQelString::Format("<SetCustomVPNNetworkAndMaskReply ReqId=\"%S\" Status=\"OK\"/>", earlier));
    EXPECT_TRUE(m_pRole->WaitingForReply());
    EXPECT_TRUE(script.messages.empty());
    // its own reply shows the outcome
    for (const char* status : {"OK", "Failed"}) {
        script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("10.2.0.0/16"); });
        m_pRole->OnSetVpnNetwork();
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(m_pRole->WaitingForReply()) << "no reply yet";
        deliver(
            CQelString::Format("<SetCustomVPNNetworkAndMaskReply ReqId=\"%S\" Status=\"%s\" ErrorText=\"\"/>",
                               m_pRole->ReqId(), status));
        EXPECT_FALSE(m_pRole->WaitingForReply());
        EXPECT_EQ(Str(m_pRole->ReqId()), "----");
    }
    ASSERT_EQ(script.messages.size(), 2u);
    EXPECT_EQ(script.messages[0].rfind("The file \"vpn.txt\"", 0), 0u);
    EXPECT_EQ(script.messages[1], "The error occured.");
    // the link's end ends the wait without a message (the sheet says the link is lost)
    script.Expect<CEditLineDlg>([](CEditLineDlg& d) { d.ValueEdit()->setText("10.4.0.0/16"); });
    m_pRole->OnSetVpnNetwork();
    ASSERT_TRUE(m_pRole->WaitingForReply());
    {
        CGuiDataLock hold("VpnFixture");
        GuiFailWaitingReplies();
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(m_pRole->WaitingForReply());
    EXPECT_EQ(script.messages.size(), 2u);
}

TEST_F(VpnFixture, KeysAreGeneratedExportedAndImported) {
    OpenRole(kRole);
    m_pRole->OnGenerateKeys();
    m_pRole->OnExportPublicKey();
    ASSERT_EQ(g_Sent.size(), 2u);
    EXPECT_NE(g_Sent[0].find("<GenerateRsaVpnKeys/>"), std::string::npos);
    EXPECT_NE(g_Sent[1].find("<ExportServerPublicKey ReqId=\"" + Str(m_pRole->ReqId()) + "\" />"),
              std::string::npos)
        << g_Sent[1];

    QTemporaryDir dir;
    g_Chosen = dir.filePath("key.txt");
    const std::string exported =
        "<?xml version=\"1.0\"?>\n<Export><RsaPublicKey n=\"C0FFEE01\" e=\"010001\"/></Export>\n";
    m_pRole->OnExportedKey(CQelString(exported.c_str()));
    QFile saved(g_Chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), exported) << "written exactly as received";
    saved.close();

    g_Sent.clear();
    m_pRole->OnImportPublicKey(); // the exported file imports
    ASSERT_EQ(g_Sent.size(), 1u);
    EXPECT_NE(g_Sent[0].find("<ImportPublicKey n=\"C0FFEE01\" e=\"010001\" />"), std::string::npos)
        << g_Sent[0];
    EXPECT_EQ(Attrs(Role().FindChild("RsaPublicKey")), "RsaPublicKey n=C0FFEE01 e=010001");

    const char* refused[] = {"<Export><RsaPublicKey n=\"xyz\" e=\"010001\"/></Export>",
                             "<Export><RsaPublicKey n=\"C0FFEE01\"/></Export>",
                             "<Export><Deeper><RsaPublicKey n=\"C0FFEE01\" e=\"03\"/></Deeper></Export>"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        std::ofstream(g_Chosen.toStdString(), std::ios::trunc) << text;
        g_Sent.clear();
        CModalScript script;
        m_pRole->OnImportPublicKey();
        EXPECT_TRUE(g_Sent.empty());
        ASSERT_EQ(script.messages.size(), 1u);
        EXPECT_EQ(script.messages[0], "There is no public key in this file");
    }
    std::ofstream(g_Chosen.toStdString(), std::ios::trunc) << "<Export><broken";
    CModalScript script;
    m_pRole->OnImportPublicKey();
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].rfind("Error in key file \"" + g_Chosen.toStdString() + "\"\nLine: ", 0), 0u)
        << script.messages[0];
}

TEST_F(VpnFixture, ExportFileNameFromTheLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(Str(CFirewallVpnRolePage::PublicKeyFileName(1267779787)), "PublicKey  5.03.2010 09_03_07.txt");
}

TEST_F(VpnFixture, StateRefreshShowsTheVpnValues) {
    OpenRole(kRole);
    {
        CGuiDataLock hold("VpnFixture");
        ASSERT_TRUE(GuiStateDocument.Parse(CQelString(
            R"(<FirewallStateInfo><VpnInfo VpnRouterIp="10.1.0.1" VpnClientIp="10.1.0.7" VpnSubnetMask="255.255.0.0"
                VpnConnectStatus="Connected" ServerFingerprint="AB:CD" ClientFingerprint="&lt;no key&gt;"/></FirewallStateInfo>)")));
        CMibIINicInfo vpn;
        vpn.m_Name = "vpn0";
        vpn.m_nIp = 0x0A010008;
        GuiAdapterList.push_back(vpn);
    }
    m_pRole->OnTimer(1);
    EXPECT_EQ(m_pRole->Status()->text().toStdString(), "Connected");
    EXPECT_EQ(m_pRole->ServerFingerprint()->text().toStdString(), "AB:CD");
    EXPECT_EQ(m_pRole->ClientFingerprint()->text().toStdString(), "<no key>");
    EXPECT_EQ(m_pRole->Ip()->text().toStdString(), "10.1.0.7 - error") << "the adapter holds another address";
    EXPECT_EQ(m_pRole->Mask()->text().toStdString(), "255.255.0.0");
    m_pRole->ShowVpnNetwork();
    EXPECT_EQ(m_pRole->Gateway()->text().toStdString(), "10.1.0.1");
}

TEST_F(VpnFixture, LoginAndKeyDialogsAnswerTheirResults) {
    const struct {
        const char* typed; // null: the field untouched
        bool ok;
        int result;
        const char* password;
    } logins[] = {{nullptr, true, 0, "given"},
                  {"", true, 0, ""},
                  {kVpnPasswordPlaceholder, true, 0, "given"},
                  {"typed", true, 0, "typed"},
                  {"typed", false, 1, "unchanged"}};
    for (const auto& c : logins) {
        SCOPED_TRACE(c.typed ? c.typed : "(untouched)");
        CModalScript script;
        script.Expect<CVpnLoginDlg>(
            [&](CVpnLoginDlg& d) {
                EXPECT_EQ(d.PasswordEdit()->text().toStdString(), kVpnPasswordPlaceholder);
                EXPECT_TRUE(d.ServerEdit()->isReadOnly());
                d.UserEdit()->setText("me");
                if (c.typed != nullptr)
                    d.PasswordEdit()->setText(c.typed);
            },
            c.ok);
        CQelString login("unchanged"), password("unchanged");
        EXPECT_EQ(ZtRunVpnLoginDialog(nullptr, "user", "given", "192.0.2.1", login, password), c.result);
        EXPECT_EQ(Str(password), c.password);
        EXPECT_EQ(Str(login), c.ok ? "me" : "unchanged");
    }
    for (int button = 0; button < 3; ++button) {
        SCOPED_TRACE(button);
        CModalScript script;
        script.dialogs.push_back([button](QDialog* d) {
            auto* key = dynamic_cast<CVpnAcceptRsaPublicKeyDlg*>(d);
            EXPECT_EQ(key->FingerprintEdit()->text().toStdString(), "12:34");
            EXPECT_TRUE(key->SaveButton()->isDefault());
            (button == 0   ? key->SaveButton()
             : button == 1 ? key->AcceptButton()
                           : key->CancelButton())
                ->click();
            return key->result();
        });
        EXPECT_EQ(ZtRunVpnAcceptKeyDialog(nullptr, "12:34"), button);
    }
}

// ---- the VPN users page

class VpnUsersFixture : public VpnFixture {
protected:
    void SetUp() override {
        VpnFixture::SetUp();
        m_pUsers = std::make_unique<CVpnUsersListPage>();
        m_pUsers->CreatePage(QRect(0, 0, 700, 300), nullptr);
        m_pUsers->show();
    }
    void Report(const char* users) {
        m_pUsers->OnVpnUsersList(CQelString(
            (std::string("<FirewallStateInfo><VpnInfo>") + users + "</VpnInfo></FirewallStateInfo>")
                .c_str()));
    }
    std::string Rows() {
        std::string out;
        for (int r = 0; r < m_pUsers->Data().GetRowCount(); ++r) {
            CVpnUsersListData::CData d;
            m_pUsers->Data().GetRow(r, &d);
            out += Str(d.m_Name) + ":" + std::to_string(d.m_nId) + (d.m_bStale ? "(grey)" : "") + " ";
        }
        return out;
    }
    // The darkest grey level of a cell's pixels: the text's colour.
    int Darkest(int row) {
        CQelMultiLineList* list = m_pUsers->List();
        list->SetCurSel(-1, false);
        list->Tick();
        list->Refresh(true);
        const QImage image = list->grab().toImage();
        QRect cell;
        list->GetCellRect(row, 0, &cell, nullptr, false, nullptr);
        int darkest = 255;
        for (int y = cell.top(); y < cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.right(); ++x)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return darkest;
    }
};

TEST_F(VpnUsersFixture, ReportsMergeByIdAndStalePeersTurnGrey) {
    Report(R"(<VpnUser Id="1" Ip="10.1.0.10" Name="alice" IpLanRanges="192.168.1.0-192.168.1.255"/>
              <VpnUser Id="2" Ip="10.1.0.9" Name="bob"/>)");
    EXPECT_EQ(Rows(), "alice:1 bob:2 ");
    EXPECT_LT(Darkest(1), 100) << "a reported peer is drawn in the normal colour";
    Report(R"(<VpnUser Id="1" Ip="10.1.0.10" Name="alice"/><VpnUser Id="3" Ip="10.1.0.11" Name="bob"/>)");
    EXPECT_EQ(Rows(), "alice:1 bob:2(grey) bob:3 ") << "a new id is a new row, the old one stays grey";
    EXPECT_GE(Darkest(1), 128) << "no pixel darker than the grey text";
    EXPECT_LT(Darkest(0), 100);
    Report("");
    EXPECT_EQ(Rows(), "alice:1(grey) bob:2(grey) bob:3(grey) ");
    Report(R"(<VpnUser Id="2" Ip="10.1.0.9" Name="bob"/>)");
    EXPECT_EQ(Rows(), "alice:1(grey) bob:2 bob:3(grey) ") << "back in its old row";
    EXPECT_EQ(CVpnUsersListData::CellText(CVpnUsersListData::CData{}, 2).toStdString(), "") << "no address";

    // a text that does not parse takes the state document
    {
        CGuiDataLock hold("VpnUsersFixture");
        ASSERT_TRUE(GuiStateDocument.Parse(CQelString(
            R"(<FirewallStateInfo><VpnInfo><VpnUser Id="3" Ip="10.1.0.11" Name="bob"/></VpnInfo></FirewallStateInfo>)")));
    }
    m_pUsers->OnVpnUsersList(CQelString(""));
    EXPECT_EQ(Rows(), "alice:1(grey) bob:2(grey) bob:3 ");
}

TEST_F(VpnUsersFixture, SortsByNameIdAndAddressKeepingTheSelection) {
    Report(R"(<VpnUser Id="5" Ip="10.1.0.10" Name="carol"/><VpnUser Id="2" Ip="10.1.0.9" Name="Zed"/>
              <VpnUser Id="9" Ip="10.1.0.100" Name="alice"/>)");
    m_pUsers->List()->SetCurSel(2, false); // alice
    m_pUsers->SortByColumn(0);
    EXPECT_EQ(Rows(), "Zed:2 alice:9 carol:5 ") << "bytes: upper case first";
    EXPECT_EQ(m_pUsers->List()->GetCurSel(), 1);
    m_pUsers->SortByColumn(1);
    EXPECT_EQ(Rows(), "Zed:2 carol:5 alice:9 ");
    m_pUsers->SortByColumn(2);
    EXPECT_EQ(Rows(), "Zed:2 carol:5 alice:9 ") << "10.1.0.9 before 10.1.0.10 before 10.1.0.100";
    EXPECT_EQ(m_pUsers->List()->GetCurSel(), 2);
    m_pUsers->SortByColumn(3);
    EXPECT_EQ(Rows(), "Zed:2 carol:5 alice:9 ") << "the LAN column does not sort";
}

TEST_F(VpnUsersFixture, ToolsStartAsArgumentVectorsAndCopiesGoToTheClipboard) {
    QTemporaryDir bin;
    auto tool = [&](const char* name) {
        const std::string path = bin.filePath(name).toStdString();
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), 0755);
    };
    tool("x-terminal-emulator");
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", bin.path().toUtf8().constData(), 1);
    Report(R"(<VpnUser Id="1" Ip="10.1.0.9" Name="alice"/>)");
    CVpnUsersListData::CData peer;
    m_pUsers->Data().GetRow(0, &peer);
    using P = CVpnUsersListPage;
    for (int32_t c :
         {P::eCmdPing, P::eCmdFtp, P::eCmdWeb, P::eCmdPortal, P::eCmdShares, P::eCmdRemoteDesktop})
        m_pUsers->DoCommand(c, peer);
    const std::vector<std::vector<std::string>> started{{"x-terminal-emulator", "-e", "ping", "10.1.0.9"},
                                                        {"x-terminal-emulator", "-e", "ftp", "10.1.0.9"}};
    EXPECT_EQ(g_Started, started);
    EXPECT_EQ(g_Urls,
              (std::vector<std::string>{"http://10.1.0.9/", "http://10.1.0.9:10000/", "smb://10.1.0.9/"}));
    ASSERT_FALSE(g_Log.empty());
    EXPECT_EQ(g_Log.back(), "No remote desktop client is installed (xfreerdp, remmina)");
    tool("xfreerdp");
    m_pUsers->DoCommand(P::eCmdRemoteDesktop, peer);
    EXPECT_EQ(g_Started.back(), (std::vector<std::string>{"xfreerdp", "/v:10.1.0.9"}));
    setenv("PATH", savedPath.c_str(), 1);

    const struct {
        int32_t command;
        const char* text;
    } copies[] = {{P::eCmdCopyIp, "10.1.0.9"}, {P::eCmdCopyName, "alice"}, {P::eCmdCopyDnsName, "alice.vpn"}};
    for (const auto& c : copies) {
        m_pUsers->DoCommand(c.command, peer);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.text);
    }
    // the menu: every entry on a row, none below the rows
    CModalScript script;
    m_pUsers->OnContextMenu(5);
    EXPECT_TRUE(script.menusShown.empty());
    m_pUsers->OnContextMenu(0);
    ASSERT_EQ(script.menusShown.size(), 1u);
    EXPECT_EQ(script.menusShown[0].size(), 10u);
    EXPECT_EQ(script.menusShown[0][9].caption.toStdString(), "copy dns name alice.vpn to clipboard");
}

} // namespace

namespace {

class VpnSheetFixture : public ZTSheetFixture {};

// The main sheet hands every new state to the VPN users page, and its
// dialog requests open the two VPN dialogs.
TEST_F(VpnSheetFixture, EveryStateReachesTheUsersPage) {
    RegisterSettingsPages();
    {
        CGuiDataLock hold("VpnSheetFixture");
        GuiConfigText = "<ZeltraneConfig><VpnRole><RsaPublicKey/></VpnRole></ZeltraneConfig>";
    }
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    auto* users = dynamic_cast<CVpnUsersListPage*>(sheet.FindPageByClass("CVpnUsersListPage"));
    ASSERT_NE(users, nullptr);
    EXPECT_NE(dynamic_cast<CFirewallVpnRolePage*>(sheet.FindPageByClass("CFirewallVpnRolePage")), nullptr);
    const char* states[] = {
        R"(<FirewallStateInfo><VpnInfo><VpnUser Id="1" Name="a"/></VpnInfo></FirewallStateInfo>)",
        R"(<FirewallStateInfo><VpnInfo><VpnUser Id="2" Name="b"/></VpnInfo></FirewallStateInfo>)",
    };
    for (const char* state : states) {
        {
            CGuiDataLock hold("VpnSheetFixture");
            ASSERT_TRUE(GuiStateDocument.Parse(CQelString(state)));
        }
        sheet.OnZTNotify(eGuiNotifyState);
    }
    ASSERT_EQ(users->Data().GetRowCount(), 2);
    CVpnUsersListData::CData first;
    users->Data().GetRow(0, &first);
    EXPECT_EQ(first.m_bStale, 1) << "the second state made the first peer stale";
    EXPECT_TRUE(bool(g_ZtVpnAcceptKeyDialog));
    EXPECT_TRUE(bool(g_ZtVpnLoginDialog));
}

std::vector<uint32_t> g_Codes;

// A state whose VPN router address changed makes the link post notification
// 14, and the sheet has the role page show the router as its gateway.
TEST_F(VpnSheetFixture, ANewVpnRouterReachesTheRolePagesGateway) {
    RegisterSettingsPages();
    {
        CGuiDataLock hold("VpnSheetFixture");
        GuiConfigText =
            "<ZeltraneConfig><VpnRole VpnGatewayIp=\"None\"><RsaPublicKey/></VpnRole></ZeltraneConfig>";
    }
    CZTSheet sheet(nullptr);
    ASSERT_TRUE(sheet.Create());
    auto* role = dynamic_cast<CFirewallVpnRolePage*>(sheet.FindPageByClass("CFirewallVpnRolePage"));
    ASSERT_NE(role, nullptr);
    sheet.SetActivePage(role, -1);
    ASSERT_NE(role->Gateway(), nullptr);
    g_Codes.clear();
    SetMainSheetNotifyReceiver([](uint32_t code) { g_Codes.push_back(code); });
    auto Feed = [&](const char* router) {
        g_Codes.clear();
        const std::string state =
            std::string("<FirewallStateInfo><VpnInfo VpnRouterIp=\"") + router +
            "\" VpnClientIp=\"10.9.0.7\" VpnSubnetMask=\"255.255.0.0\"/></FirewallStateInfo>";
        GuiDispatchBlock(2, state);
        for (uint32_t code : g_Codes)
            sheet.OnZTNotify(code);
        return std::count(g_Codes.begin(), g_Codes.end(), uint32_t(eGuiNotifyVpnNetwork));
    };
    EXPECT_EQ(Feed("10.9.0.1"), 1);
    EXPECT_EQ(role->Gateway()->text().toStdString(), "10.9.0.1");
    role->Gateway()->setText(QStringLiteral("10.9.0.2"));
    EXPECT_EQ(Feed("10.9.0.1"), 0) << "the same values again post nothing";
    EXPECT_EQ(role->Gateway()->text().toStdString(), "10.9.0.2") << "and leave the edit alone";
    EXPECT_EQ(Feed("10.9.0.3"), 1);
    EXPECT_EQ(role->Gateway()->text().toStdString(), "10.9.0.3");
    SetMainSheetNotifyReceiver(nullptr);
}

} // namespace
