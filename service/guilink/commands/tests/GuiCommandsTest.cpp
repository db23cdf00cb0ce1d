// The command interpreter against fakes of the GUI connection and of the
// subsystems it calls (GuiCommandsFake.h), with the real accounts, journals
// and ARP tables: documents run in order, argument defaults, the balance and
// logout commands, the dialog slot rules, the state-mask switch, the journal
// selections, the VPN, web and DHCP commands with and without their
// subsystem, the VPN network file and the table dump.

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "service/accounts/Journals.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/frame/Arp.h"
#include "service/guilink/commands/tests/GuiCommandsFake.h"
#include "service/httpcache/ConfigHttpCaches.h"
#include "service/httpcache/HttpDiskCacheBase.h"
#include "tests/support/LogLines.h"
#include "tests/support/ScratchFolder.h"

namespace {

std::string Doc(const std::string& body) {
    return "<GuiCommands>" + body + "</GuiCommands>";
}

double Balance(int32_t user) {
    double b = 0;
    GetBalance(user, &b, nullptr);
    return b;
}

std::vector<uint32_t> Logons() {
    std::vector<uint32_t> out;
    for (CLogonIp* l = m_LogonIpsList.GetHead(); l; l = m_LogonIpsList.GetNext(l))
        out.push_back(l->m_Ip);
    return out;
}

TEST(GuiCommands, CommandsRunInDocumentOrderAndUnknownChildrenAreSkipped) {
    CGuiCommandScene scene;
    scene.Run(Doc("<KillConn p=\"11\" s=\"2\"/><NoSuchCommand p=\"1\"/><killconn p=\"3\" s=\"3\"/>"
                  "<SetConnSpeedLimit p=\"11\" s=\"2\" SendSpeedLimit=\"5000\" bHard=\"true\"/>"));
    ASSERT_EQ(scene.m_Host.m_Calls.size(), 2u);
    EXPECT_EQ(scene.m_Host.m_Calls[0], "kill 11 2");
    EXPECT_EQ(scene.m_Host.m_Calls[1], "speed 11 2 5000 -2 1");
    EXPECT_TRUE(scene.m_Link.m_Blocks.empty());

    // a text that does not parse does nothing and answers nothing
    scene.Run("<GuiCommands><KillConn p=\"1\" s=\"1\"/>");
    scene.Run("");
    EXPECT_EQ(scene.m_Host.m_Calls.size(), 2u);
    EXPECT_TRUE(scene.m_Link.m_Blocks.empty());
}

TEST(GuiCommands, ConnectionArgumentsTakeTheirDefaults) {
    struct Case {
        const char* attributes;
        const char* call;
    } cases[] = {
        {"p=\"-5\" s=\" 7abc\" bHard=\"false\" ReceiveSpeedLimit=\"100\"", "speed -5 7 -2 100 0"},
        {"p=\"12x\" s=\"x\" bHard=\"TRUE\"", "speed 0 0 -2 -2 -1"},
        {"p=\" 12\" SendSpeedLimit=\"+9\"", "speed 0 0 9 -2 -1"},
        {"p=\"9223372036854775807\" s=\"-1\" bHard=\"\"", "speed 9223372036854775807 -1 -2 -2 -1"},
        {"p=\"9223372036854775808\" bHard=\"true \"", "speed 0 0 -2 -2 -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        CGuiCommandScene scene;
        scene.Run(Doc(std::string("<SetConnSpeedLimit ") + c.attributes + "/>"));
        ASSERT_EQ(scene.m_Host.m_Calls.size(), 1u);
        EXPECT_EQ(scene.m_Host.m_Calls[0], c.call);
    }
    // without a host the connection commands do nothing
    CFakeGuiLink link;
    ZtGuiRunCommands(link, Doc("<KillConn p=\"1\" s=\"1\"/>"));
    EXPECT_TRUE(link.m_Blocks.empty());
}

TEST(GuiCommands, BalanceCommandsActOnlyWhenBothNumbersRead) {
    CGuiCommandScene scene;
    ASSERT_TRUE(AddNewUser(1, 100, 0));
    const char* unchanged[] = {
        "<AddBalance UserId=\"1\" Value=\"abc\"/>", "<AddBalance Value=\"5\"/>",
        "<AddBalance UserId=\"x1\" Value=\"5\"/>",  "<AddBalance UserId=\"1\" Value=\"nan\"/>",
        "<AddBalance UserId=\"1\" Value=\"inf\"/>", "<AddBalance UserId=\"1\"/>",
    };
    for (const char* command : unchanged) {
        SCOPED_TRACE(command);
        scene.Run(Doc(command));
        EXPECT_EQ(Balance(1), 100);
    }
    scene.Run(Doc("<AddBalance UserId=\" 1\" Value=\" 2.5kg\"/><AddBalance UserId=\"1\" Value=\"-0.5\"/>"));
    EXPECT_EQ(Balance(1), 102);

    double minimum = 0;
    scene.Run(Doc("<SetMinimumBalance UserId=\"1\" Value=\"\"/>"));
    GetBalance(1, nullptr, &minimum);
    EXPECT_EQ(minimum, 0);
    scene.Run(Doc("<SetMinimumBalance UserId=\"1\" Value=\"-20\"/>"));
    GetBalance(1, nullptr, &minimum);
    EXPECT_EQ(minimum, -20);
}

TEST(GuiCommands, LogoutCommands) {
    CGuiCommandScene scene;
    ASSERT_TRUE(AddNewUser(1, 100, 0));
    ASSERT_TRUE(AddNewUser(2, 100, 0));
    constexpr uint32_t a = 0x0A000002, b = 0x0A000003, c = 0x0A000004;
    ASSERT_TRUE(LoginUser(1, a, 1700000000, 1000, nullptr));
    ASSERT_TRUE(LoginUser(2, b, 1700000000, 1000, nullptr));
    ASSERT_TRUE(LoginUser(1, c, 1700000000, 1000, nullptr));

    scene.Run(Doc("<LogoutUserById Id=\"x\"/><LogoutByIp Ip=\"10.0.0.3x\"/><LogoutUserById/>"));
    EXPECT_EQ(Logons().size(), 3u);
    scene.Run(Doc("<LogoutUserById Id=\"1\"/>"));
    EXPECT_EQ(Logons(), std::vector<uint32_t>{b});
    scene.Run(Doc("<LogoutByIp Ip=\"10.0.0.3\"/>"));
    EXPECT_TRUE(Logons().empty());

    ASSERT_TRUE(LoginUser(1, a, 1700000000, 1000, nullptr));
    ASSERT_TRUE(LoginUser(2, b, 1700000000, 1000, nullptr));
    scene.Run(Doc("<LogoutAllUsers/>"));
    EXPECT_TRUE(Logons().empty());
    scene.Run(Doc("<LogoutAllUsers/>")); // an empty list: nothing to do
    EXPECT_TRUE(Logons().empty());
}

TEST(GuiCommands, DialogResultReachesTheSlotOnlyWithAnAnswer) {
    struct Case {
        const char* attributes;
        const char* call; // empty: the slot is not asked
    } cases[] = {
        {"Idx=\"3\" Id=\"77\" Result=\"0\" Result0=\"a\" Result6=\"g\"",
         "dialog 3 77 0 [a] [] [] [] [] [] [g]"},
        {"Idx=\"255\" Id=\"-4\" Result=\"-2\"", "dialog 255 -4 -2 [] [] [] [] [] [] []"},
        {"Idx=\"3\" Id=\"77\" Result=\"1\"", ""},
        {"Idx=\"3\" Id=\"77\"", ""},
        {"Idx=\"256\" Id=\"77\" Result=\"0\"", ""},
        {"Idx=\"-1\" Id=\"77\" Result=\"0\"", ""},
        {"Id=\"77\" Result=\"0\"", ""},
        {"Idx=\"0\" Id=\"7z\" Result=\"0\"", "dialog 0 0 0 [] [] [] [] [] [] []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        CGuiCommandScene scene;
        scene.Run(Doc(std::string("<DialogResult ") + c.attributes + "/>"));
        if (*c.call) {
            ASSERT_EQ(scene.m_Host.m_Calls.size(), 1u);
            EXPECT_EQ(scene.m_Host.m_Calls[0], c.call);
        } else {
            EXPECT_TRUE(scene.m_Host.m_Calls.empty());
        }
    }
}

TEST(GuiCommands, RetriveConnectionsInfoPushesTheStateOnlyWhenTheMaskChanges) {
    CGuiCommandScene scene;
    scene.Run(Doc("<RetriveConnectionsInfo TCP=\"on\"/>"));
    EXPECT_EQ(scene.m_Link.m_Mask, 0x9u);
    EXPECT_EQ(scene.m_Link.m_Pushes, 1);
    scene.Run(Doc("<RetriveConnectionsInfo TCP=\"on\"/>"));
    EXPECT_EQ(scene.m_Link.m_Pushes, 1);
    scene.Run(Doc("<RetriveConnectionsInfo TCP=\"ON\" LocalTCP=\"\"/>"));
    EXPECT_EQ(scene.m_Link.m_Mask, 0x9u);
    EXPECT_EQ(scene.m_Link.m_Pushes, 1);
    scene.Run(Doc("<RetriveConnectionsInfo LocalTCP=\"on\"/>"));
    EXPECT_EQ(scene.m_Link.m_Mask, 0x89u);
    scene.Run(Doc("<RetriveConnectionsInfo TCP=\"off\" LocalTCP=\"off\"/>"));
    EXPECT_EQ(scene.m_Link.m_Mask, 0x1u);
    EXPECT_EQ(scene.m_Link.m_Pushes, 3);
    EXPECT_TRUE(scene.m_Link.m_Blocks.empty());
}

class CFakeJournalEnv : public IZtJournalEnv {
public:
    CFakeJournalEnv() { ZtSetJournalEnv(this); }
    ~CFakeJournalEnv() override { ZtSetJournalEnv(nullptr); }
    void GetTrafficCost(const CQelString&, int64_t, int64_t*, double* in, double* out) override {
        *in = *out = 0;
    }
    CQelString ProgramFolder() override { return CQelString(m_Folder.Path().c_str()); }
    int64_t TimeNow() override { return m_Now; }
    CScratchFolder m_Folder{CScratchFolder::eNone};
    int64_t m_Now = 1700000000;
};

class GuiJournalCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_Clock.m_Wall = 1700000100;
        PlatformSetClock(&m_Clock);
    }
    void TearDown() override {
        g_pJournals = nullptr;
        PlatformSetClock(nullptr);
    }
    // A journal "web" with traffic of users 1 and 2 in the open period.
    void MakeJournals() {
        AddNewUser(1, 100, 0);
        AddNewUser(2, 100, 0);
        m_Journals = std::make_unique<CJournals>();
        ASSERT_TRUE(m_Journals->Create("web", 300));
        m_Journals->Add("web", 1, 0x0A000002, 1000, 10, true);
        m_Journals->Add("web", 1, 0x0A000002, 500, 5, true);
        m_Journals->Add("web", 2, 0x0A000003, 7, 70, true);
        g_pJournals = m_Journals.get();
    }

    CPlatformFakeClock m_Clock;
    CGuiCommandScene m_Scene;
    CFakeJournalEnv m_Env;
    std::unique_ptr<CJournals> m_Journals;
};

TEST_F(GuiJournalCommands, SelectUsersWithoutTimesAnswersForNowWithTheRequestId) {
    m_Scene.Run(Doc("<JournalsSelectUsers Journal=\"web\" ReqId=\"12345\"/>"));
    ASSERT_EQ(m_Scene.m_Link.m_Blocks.size(), 1u);
    EXPECT_EQ(m_Scene.m_Link.m_Blocks[0].first, 52u);
    EXPECT_EQ(m_Scene.m_Link.m_Blocks[0].second.rfind("<JournalsSelectUsersReply Journal=\"web\" "
                                                      "StartTime=\"1700000100\" EndTime=\"1700000100\" "
                                                      "ReqId=\"12345\"",
                                                      0),
              0u)
        << m_Scene.m_Link.m_Blocks[0].second;
    CQelXmlDocument doc;
    CQelXmlElement root = m_Scene.m_Link.Reply(0, doc);
    ASSERT_FALSE(root.IsNull());
    EXPECT_TRUE(root.GetFirstChild().IsNull()); // no journals object: no rows
}

TEST_F(GuiJournalCommands, SelectUsersListsEveryUserOfThePeriod) {
    MakeJournals();
    m_Scene.Run(Doc("<JournalsSelectUsers Journal=\"web\" StartTime=\"1699990000\" EndTime=\"1700000200\" "
                    "ReqId=\"r1\"/><JournalsSelectUsers Journal=\"other\" ReqId=\"r2\"/>"));
    ASSERT_EQ(m_Scene.m_Link.m_Blocks.size(), 2u);
    CQelXmlDocument doc;
    CQelXmlElement root = m_Scene.m_Link.Reply(0, doc);
    EXPECT_EQ(root.GetAttribute("StartTime"), "1699990000");
    std::map<std::string, std::string> rows;
    for (CQelXmlNode r = root.FindChild("rec"); !r.IsNull(); r = r.NextWithSameName())
        rows[r.GetAttribute("Id").CStr()] =
            std::string(r.GetAttribute("In").CStr()) + "/" + r.GetAttribute("Out").CStr();
    EXPECT_EQ(rows, (std::map<std::string, std::string>{{"1", "1500/15"}, {"2", "7/70"}}));
    CQelXmlDocument doc2;
    CQelXmlElement other = m_Scene.m_Link.Reply(1, doc2);
    EXPECT_EQ(other.GetAttribute("ReqId"), "r2");
    EXPECT_TRUE(other.FindChild("rec").IsNull());
}

TEST_F(GuiJournalCommands, SelectYmdhReadsTheRequestedUsers) {
    MakeJournals();
    m_Scene.Run(Doc("<JournalsSelectYMDH Journal=\"web\" StartTime=\"1699990000\" EndTime=\"1700000200\" "
                    "Mode=\"hours\" ReqId=\"q\"><user Id=\"2\"/><user Id=\"zz\"/></JournalsSelectYMDH>"));
    ASSERT_EQ(m_Scene.m_Link.m_Blocks.size(), 1u);
    CQelXmlDocument doc;
    CQelXmlElement root = m_Scene.m_Link.Reply(0, doc);
    EXPECT_EQ(root.GetName(), "JournalsSelectYMDHReply");
    EXPECT_EQ(root.GetAttribute("Mode"), "hours");
    EXPECT_EQ(root.GetAttribute("ReqId"), "q");
    int rows = 0;
    bool total = false;
    for (CQelXmlNode r = root.FindChild("rec"); !r.IsNull(); r = r.NextWithSameName(), rows++) {
        EXPECT_EQ(r.GetAttribute("Id"), "2");
        EXPECT_EQ(r.GetAttribute("Ip"), "10.0.0.3");
        EXPECT_EQ(r.GetAttribute("In"), "7");
        total = total || r.GetAttribute("t") == "0";
    }
    EXPECT_GE(rows, 2); // the hour's row and the user's total
    EXPECT_TRUE(total);
}

class CCountingCache : public CHttpDiskCacheBase {
public:
    CCountingCache() : CHttpDiskCacheBase(CQelXmlElement()) {}
    void Prune() override { g_Prunes++; }
    void Cleanup() override { g_Cleanups++; }
    int32_t Release() override {
        g_Releases++;
        return CHttpDiskCacheBase::Release();
    }
    static inline int g_Prunes = 0, g_Cleanups = 0, g_Releases = 0;
};

TEST(GuiCommands, CacheAndArpCommands) {
    CGuiCommandScene scene;
    CCountingCache* cache = new CCountingCache;
    ZtSetHttpCacheLookup([cache](const CQelString& name) -> CHttpDiskCacheBase* {
        if (name != "main")
            return nullptr;
        cache->AddRef();
        return cache;
    });
    scene.Run(Doc("<PruneHttpCache Name=\"main\"/><CleanupHttpCache Name=\"main\"/>"
                  "<PruneHttpCache Name=\"other\"/><CleanupHttpCache/>"));
    EXPECT_EQ(CCountingCache::g_Prunes, 1);
    EXPECT_EQ(CCountingCache::g_Cleanups, 1);
    EXPECT_EQ(CCountingCache::g_Releases, 2);
    ZtSetHttpCacheLookup(nullptr);
    cache->Release();

    g_ArpTable[0x0A000002] = {1, 2, 3, 4, 5, 6};
    g_ArpTimeAndTypeTable[0x0A000002] = 0;
    g_ArpTable[0x0A000003] = {1, 2, 3, 4, 5, 7};
    g_ArpTimeAndTypeTable[0x0A000003] = 5;
    scene.Run(Doc("<RemoveArpRecord Ip=\"10.0.0.2\"/><RemoveArpRecord Ip=\"10.0.0\"/>"));
    EXPECT_EQ(g_ArpTable.count(0x0A000002), 0u);
    EXPECT_EQ(g_ArpTimeAndTypeTable.count(0x0A000002), 0u);
    EXPECT_EQ(g_ArpTable.size(), 1u);
    scene.Run(Doc("<CleanupArpTable/>"));
    EXPECT_TRUE(g_ArpTable.empty());
    EXPECT_TRUE(g_ArpTimeAndTypeTable.empty());
}

std::vector<std::pair<int32_t, std::string>> g_Notes;
void RecordNote(int32_t code, const CQelString& text) {
    g_Notes.emplace_back(code, text.CStr());
}

TEST(GuiCommands, SubsystemCommandsGoThroughTheirHooks) {
    CGuiCommandScene scene;
    ZTNotifyHook before = QelSetZTNotifyHook(&RecordNote);
    g_Notes.clear();
    scene.Run(Doc("<CheckForUpdates/><BatchSetBalances/><GenerateRsaVpnKeys/>"
                  "<ImportPublicKey n=\"AB\" e=\"03\"/><ExportServerPublicKey ReqId=\"9\"/>"
                  "<SendMessageToUser Message=\"hello\"/><SendMessageToUser UserId=\"4\" Message=\"hi\"/>"
                  "<DHCP Command=\"Renew\" Adapter=\"eth1\"/><DHCP Command=\"Release\" Adapter=\"eth2\"/>"
                  "<DHCP Command=\"renew\" Adapter=\"eth1\"/><DHCP Command=\"Renew\"/>"));
    QelSetZTNotifyHook(before);
    EXPECT_EQ(g_Notes, (std::vector<std::pair<int32_t, std::string>>{{33, ""}}));
    EXPECT_EQ(scene.m_Vpn.m_Calls, (std::vector<std::string>{"generate", "import AB 03"}));
    EXPECT_EQ(scene.m_Web.m_Calls, (std::vector<std::string>{"-1 hello", "4 hi"}));
    EXPECT_EQ(scene.m_Dhcp.m_Calls, (std::vector<std::string>{"/renew2 eth1", "/release eth2"}));
    ASSERT_EQ(scene.m_Link.m_Blocks.size(), 1u);
    EXPECT_EQ(scene.m_Link.m_Blocks[0].first, 53u);
    const std::string& text = scene.m_Link.m_Blocks[0].second;
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u) << text;
    CQelXmlDocument doc;
    CQelXmlElement root = scene.m_Link.Reply(0, doc);
    EXPECT_EQ(root.GetName(), "Export");
    EXPECT_EQ(root.FindChild("RsaPublicKey").GetAttribute("n"), "C0FFEE");
    EXPECT_EQ(text.find("ReqId"), std::string::npos);

    // a VPN without a key set, and no subsystems at all: nothing sent, nothing done
    scene.m_Vpn.m_bHasKey = false;
    scene.Run(Doc("<ExportServerPublicKey/>"));
    ZtGuiCommandHooks() = {};
    scene.Run(Doc("<ExportServerPublicKey/><GenerateRsaVpnKeys/><ImportPublicKey n=\"1\" e=\"1\"/>"
                  "<SendMessageToUser Message=\"x\"/><DHCP Command=\"Renew\" Adapter=\"eth1\"/>"
                  "<DialogResult Idx=\"1\" Id=\"1\" Result=\"0\"/><Top30Traffic/>"));
    EXPECT_EQ(scene.m_Link.m_Blocks.size(), 2u); // only the report's answer
    EXPECT_EQ(scene.m_Vpn.m_Calls.size(), 2u);
    EXPECT_EQ(scene.m_Web.m_Calls.size(), 2u);
}

TEST(GuiCommands, VpnNetworkFileIsWrittenOrTheFailureAnswered) {
    CScratchFolder home;
    CGuiCommandScene scene;
    scene.Run(Doc("<SetCustomVPNNetworkAndMask Network=\"10.8.0.0\" Mask=\"255.255.0.0\" MaskNum=\"16\" "
                  "FileText=\"; our VPN&#10;10.8.0.0/16&#10;\" ReqId=\"71\"/>"));
    ASSERT_EQ(scene.m_Link.m_Blocks.size(), 1u);
    EXPECT_EQ(scene.m_Link.m_Blocks[0].first, 54u);
    CQelXmlDocument doc;
    CQelXmlElement root = scene.m_Link.Reply(0, doc);
    EXPECT_EQ(root.GetName(), "SetCustomVPNNetworkAndMaskReply");
    EXPECT_EQ(root.GetAttribute("ReqId"), "71");
    EXPECT_EQ(root.GetAttribute("Status"), "OK");
    EXPECT_EQ(home.ReadFile("vpn.txt"), "; our VPN\n10.8.0.0/16\n");

    // a program folder that cannot hold a file (its parent is a file: refused
    // to root as well); the old file elsewhere stays
    std::ofstream(home.File("plain")) << "x";
    setenv("ZELTRANE_HOME", home.File("plain/sub").c_str(), 1);
    scene.Run(Doc("<SetCustomVPNNetworkAndMask FileText=\"1.2.3.0/24\" ReqId=\"72\"/>"));
    setenv("ZELTRANE_HOME", home.Path().c_str(), 1);
    ASSERT_EQ(scene.m_Link.m_Blocks.size(), 2u);
    CQelXmlDocument doc2;
    CQelXmlElement fail = scene.m_Link.Reply(1, doc2);
    EXPECT_EQ(fail.GetAttribute("Status"), "FAIL");
    EXPECT_EQ(fail.GetAttribute("ReqId"), "72");
    EXPECT_GT(fail.GetAttribute("ErrorText").Length(), 0);
    EXPECT_EQ(home.ReadFile("vpn.txt"), "; our VPN\n10.8.0.0/16\n");
}

TEST(GuiCommands, DeveloperTestsDumpTheTablesOncePerTest) {
    CGuiCommandScene scene;
    CZtLogLines::Start();
    scene.Run(Doc("<Developer_s_tests><Test No=\"1\"/><Test No=\"x\"/></Developer_s_tests>"));
    QelSetLogSink(nullptr);
    const std::string all = CZtLogLines::All();
    EXPECT_EQ(CZtLogLines::Count("Developer's test 1 - done"), 2);
    EXPECT_NE(all.find("\nGlobal Tables:\ng_ArpTable.GetItemCount() = 3\nm_LogonIps.GetItemCount() = 2\n"
                       "\nGlobal Lists:\ngAllConnectionsList.GetItemCount() = 7\nshaper tree\n"),
              std::string::npos)
        << all;
    EXPECT_TRUE(scene.m_Link.m_Blocks.empty());
}

} // namespace

namespace {

// The accounts behind the configuration's batch: balances by user number.
class CBatchAccounts : public IZtAccounts {
public:
    int32_t TryToAutoLoginByIp(uint32_t) override { return -1; }
    void AddNewUser(int32_t id, double balance, double) override { m_Balance[id] = balance; }
    bool SetIdleTimeout(int32_t, int32_t) override { return true; }
    bool GetBalance(int32_t id, double* balance, double*) override {
        auto it = m_Balance.find(id);
        if (it == m_Balance.end())
            return false;
        *balance = it->second;
        return true;
    }
    bool AddBalance(int32_t id, double amount) override {
        m_Balance[id] += amount;
        return true;
    }
    void ClearMacUsers() override {}
    void AddMacUser(const uint8_t*, int32_t) override {}
    std::map<int32_t, double> m_Balance;
};

} // namespace

TEST(GuiCommands, BatchSetBalancesRunsTheBatchTask) {
    CScratchFolder home;
    CBatchAccounts accounts;
    ZtConfigHooks().m_pAccounts = &accounts;
    CConfig config;
    ASSERT_TRUE(config.SetConfig(CQelString("<Config><UsersLists>"
                                            "<User Login=\"a\" Id=\"1\" BatchSetBalanceValue=\"100\"/>"
                                            "<User Login=\"b\" Id=\"2\"/>"
                                            "<User Login=\"c\" Id=\"3\" BatchSetBalanceValue=\"-2.5\"/>"
                                            "</UsersLists></Config>"),
                                 nullptr, true));
    accounts.m_Balance = {{1, 30}, {2, 5}, {3, 7}};
    CGuiCommandScene scene;
    ZTNotifyHook before = QelSetZTNotifyHook(&RecordNote);
    g_Notes.clear();
    CZtLogLines::Start();
    // without a configuration nothing changes and the error is logged
    scene.Run(Doc("<BatchSetBalances/>"));
    EXPECT_TRUE(g_Notes.empty());
    EXPECT_EQ(CZtLogLines::Count("config object is null"), 1);
    g_pConfig = &config;
    scene.Run(Doc("<BatchSetBalances/>"));
    g_pConfig = nullptr;
    QelSetZTNotifyHook(before);
    QelSetLogSink(nullptr);
    ZtConfigHooks().m_pAccounts = nullptr;
    EXPECT_DOUBLE_EQ(accounts.m_Balance[1], 100);
    EXPECT_DOUBLE_EQ(accounts.m_Balance[2], 5);
    EXPECT_DOUBLE_EQ(accounts.m_Balance[3], -2.5);
    // the balances are saved as after the scheduled task
    EXPECT_EQ(g_Notes, (std::vector<std::pair<int32_t, std::string>>{{34, ""}}));
    EXPECT_EQ(CZtLogLines::Count("Starting task BatchSetBalances"), 2);
    EXPECT_EQ(CZtLogLines::Count("Batch set for 2 user balances is performed"), 1) << CZtLogLines::All();
}

// The journals' commands read StartTime and EndTime as whole 64-bit numbers.
TEST_F(GuiJournalCommands, SpansBeyond2038AreReadWhole) {
    const struct {
        const char* start;
        const char* end;
    } cases[] = {{"1699990000", "1700000200"}, {"2147483648", "2208988800"}, {"4102444800", "4133980799"}};
    for (const auto& c : cases) {
        m_Scene.m_Link.m_Blocks.clear();
        m_Scene.Run(
            Doc((std::string("<JournalsSelectUsers Journal=\"web\" StartTime=\"") + c.start +
                 "\" EndTime=\"" + c.end + "\" ReqId=\"a\"/><JournalsSelectYMDH Journal=\"web\" Mode=\"h\" " +
                 "StartTime=\"" + c.start + "\" EndTime=\"" + c.end + "\" ReqId=\"b\"/>")
                    .c_str()));
        ASSERT_EQ(m_Scene.m_Link.m_Blocks.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            CQelXmlDocument doc;
            CQelXmlElement root = m_Scene.m_Link.Reply(i, doc);
            EXPECT_EQ(root.GetAttribute("StartTime"), c.start) << i;
            EXPECT_EQ(root.GetAttribute("EndTime"), c.end) << i;
        }
    }
}
