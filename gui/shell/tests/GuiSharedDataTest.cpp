// The handlers of the running blocks and the shared data they fill.

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelLockHolds.h"
#include "foundation/core/QelWin32Lock.h"
#include "gui/shell/GuiSharedData.h"

namespace {

std::vector<uint32_t> g_Codes;

void Receive(uint32_t code) {
    g_Codes.push_back(code);
}

class CRows : public IGuiLogRowsReceiver {
public:
    void CommonLogRow(const SGuiCommonLogRow& row) override { m_Common.push_back(row); }
    void LogRow(uint32_t type, const CQelXmlNode& row, uint32_t) override {
        m_Other.push_back(std::to_string(type) + ":" + std::string(row.GetAttribute("Name").View()));
    }
    std::vector<SGuiCommonLogRow> m_Common;
    std::vector<std::string> m_Other;
};

uint32_t Ip(const char* text) {
    uint32_t a = 0;
    QelParseIp(text, a);
    return a;
}

class GuiSharedDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        GuiClearSharedData();
        g_Codes.clear();
        SetMainSheetNotifyReceiver(&Receive);
    }
    void TearDown() override {
        SetMainSheetNotifyReceiver(nullptr);
        SetGuiLogRowsReceiver(nullptr);
        GuiClearSharedData();
    }
};

const char* const kState =
    "<FirewallStateInfo Time=\"1000\">"
    "<Adapters>"
    "<adapter Name=\"eth0\" AdapterNumber=\"3\" Mac=\"00:1a:2B:3c:4d:5e\" Ip=\"10.0.0.1\" Mask=\"255.0.0.0\""
    " Status=\"1\" IsWan=\"false\" DestMac=\"11:11:11:11:11:11\" ServerIp=\"1.2.3.4\"/>"
    "<adapter Name=\"ppp0\" Mac=\"00:1a\" IsWan=\"true\" DestMac=\"aa:bb:cc:dd:ee:ff\" ServerIp=\"1.2.3.4\"/>"
    "</Adapters>"
    "<RouteTable><rec DestIp=\"0.0.0.0\" Mask=\"0.0.0.0\" NextHop=\"10.0.0.254\" Metric=\"5\" "
    "Nic=\"eth0\"/></RouteTable>"
    "<LogonIps><LogonIp Id=\"7\" Ip=\"10.0.0.5\" LastActivityTime=\"900\"/>"
    "<LogonIp Id=\"8\" Ip=\"10.0.0.5\"/><LogonIp Id=\"7\" Ip=\"10.0.0.6\"/></LogonIps>"
    "<UsersStat><UserStat Id=\"7\" Balance=\"12.5\" MinBalance=\"-3\" ConnX=\"2\" ConnMax=\"10\"/>"
    "<UserStat Id=\"\" Balance=\"99\" ConnX=\"1\"/><UserStat Id=\"9\" TimeOut=\"2000\"/></UsersStat>"
    "<RulesLimits><RuleLimit Name=\"Web\" ConnX=\"3\" ConnMax=\"4\"/></RulesLimits>"
    "</FirewallStateInfo>";

} // namespace

TEST_F(GuiSharedDataTest, FullStateFillsDocumentListsAndTables) {
    GuiAddNewUser(42, 1.0, 0.0); // from the configuration: a full state replaces it
    ASSERT_TRUE(GuiDispatchBlock(2, kState));
    CGuiDataLock hold("test");
    EXPECT_EQ(GuiStateDocument.GetRootElement().GetName(), "FirewallStateInfo");
    ASSERT_EQ(GuiAdapterList.size(), 2u);
    const CMibIINicInfo& eth = GuiAdapterList.front();
    EXPECT_EQ(eth.GetName(), "eth0");
    EXPECT_EQ(eth.m_nAdapterNumber, 3);
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(eth.m_Mac, mac, 6), 0);
    EXPECT_EQ(eth.m_nIp, Ip("10.0.0.1"));
    // not a WAN adapter: its far end stays zero
    const uint8_t zero[6] = {};
    EXPECT_EQ(std::memcmp(eth.m_DestMac, zero, 6), 0);
    EXPECT_EQ(eth.m_nServerIp, 0u);
    const CMibIINicInfo& ppp = GuiAdapterList.back();
    EXPECT_EQ(ppp.m_nAdapterNumber, -1);
    EXPECT_EQ(std::memcmp(ppp.m_Mac, zero, 6), 0); // a 5-character MAC is not read
    EXPECT_EQ(ppp.m_DestMac[5], 0xFF);
    EXPECT_EQ(ppp.m_nServerIp, Ip("1.2.3.4"));
    ASSERT_EQ(GuiRouteList.size(), 1u);
    EXPECT_EQ(GuiRouteList.front().m_nNextHop, Ip("10.0.0.254"));
    EXPECT_EQ(GuiRouteList.front().m_nMetric, 5);
    EXPECT_EQ(GuiRouteList.front().GetNicName(), "eth0");

    // the second logon from 10.0.0.5 is dropped
    ASSERT_EQ(GuiLogonIps.size(), 2u);
    uint32_t first = 0;
    EXPECT_EQ(GetLogonIpsById(7, &first), 2);
    EXPECT_EQ(first, Ip("10.0.0.5"));
    uint32_t untouched = 1;
    EXPECT_EQ(GetLogonIpsById(8, &untouched), 0);
    EXPECT_EQ(untouched, 1u);
    // the empty id is skipped, the configured user is gone
    EXPECT_EQ(GuiUserAccounts.size(), 2u);
    EXPECT_EQ(GuiUserAccounts.count(42), 0u);
    double balance = 0;
    ASSERT_TRUE(GuiGetBalance(7, &balance));
    EXPECT_DOUBLE_EQ(balance, 12.5);
    EXPECT_DOUBLE_EQ(GuiUserAccounts[7].m_MinBalance, -3.0);
    EXPECT_EQ(GuiUserAccounts[7].m_nTimeOut, -1);
    EXPECT_NE(GuiUserAccounts[9].m_nTimeOut, -1);
    int32_t count = 0, limit = 0, last = 0;
    ASSERT_TRUE(GuiGetConnLimit(7, &count, &limit));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(limit, 10);
    EXPECT_EQ(GuiFirewallInfo.m_Users.size(), 2u);
    ASSERT_TRUE(GuiFirewallInfo.GetRuleLimit("Web", &count, &limit, &last));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(limit, 4);
    EXPECT_EQ(uint32_t(last), GuiUserAccounts[9].m_nTimeOut - 2000u); // the shift alone
    EXPECT_FALSE(GuiFirewallInfo.GetRuleLimit("web", nullptr, nullptr, nullptr));
    EXPECT_EQ(g_Codes, std::vector<uint32_t>{eGuiNotifyState});
}

TEST_F(GuiSharedDataTest, PartialStateChangesOnlyTheLists) {
    ASSERT_TRUE(GuiDispatchBlock(2, kState));
    g_Codes.clear();
    ASSERT_TRUE(GuiDispatchBlock(51, "<FirewallStateInfo><Adapters><adapter Name=\"x\"/></Adapters>"
                                     "<UsersStat/></FirewallStateInfo>"));
    CGuiDataLock hold("test");
    ASSERT_EQ(GuiAdapterList.size(), 1u);
    EXPECT_EQ(GuiAdapterList.front().GetName(), "x");
    EXPECT_TRUE(GuiRouteList.empty());
    EXPECT_EQ(GuiUserAccounts.size(), 2u);
    EXPECT_NE(GuiStateDocument.GetRootElement().FindChild("LogonIps").IsNull(), true);
    EXPECT_TRUE(g_Codes.empty());
    // a state that does not parse changes nothing
    EXPECT_TRUE(GuiDispatchBlock(2, "<FirewallStateInfo"));
    EXPECT_EQ(GuiAdapterList.size(), 1u);
    EXPECT_TRUE(g_Codes.empty());
}

TEST_F(GuiSharedDataTest, RealNameIsCutAtACharacterBoundary) {
    struct Case {
        std::string name;
        size_t kept;
    } cases[] = {
        {std::string(600, 'a'), 511},
        {std::string(510, 'a') + "\xD0\x96" + "tail", 510},     // a 2-byte letter across byte 511
        {std::string(509, 'a') + "\xD0\x96" + "tail", 511},     // ends exactly at 511
        {std::string(509, 'a') + "\xE2\x82\xAC" + "tail", 509}, // a 3-byte sign across
        {"short", 5},
    };
    for (const Case& c : cases) {
        const std::string doc = "<FirewallStateInfo><Adapters><adapter RealName=\"" + c.name +
                                "\"/></Adapters></FirewallStateInfo>";
        ASSERT_TRUE(GuiDispatchBlock(51, doc));
        CGuiDataLock hold("test");
        ASSERT_EQ(GuiAdapterList.size(), 1u);
        EXPECT_EQ(std::string(GuiAdapterList.front().m_RealName), c.name.substr(0, c.kept));
    }
}

TEST_F(GuiSharedDataTest, InlineBlocksDialogsEventsAndUnknownTypes) {
    ASSERT_TRUE(GuiDispatchBlock(52, "first"));
    ASSERT_TRUE(GuiDispatchBlock(52, "second"));
    EXPECT_TRUE(GuiReplyEvent.Wait(0));
    ASSERT_TRUE(GuiDispatchBlock(54, "r2"));
    EXPECT_TRUE(GuiReply2Event.Wait(0));
    ASSERT_TRUE(GuiDispatchBlock(53, "key"));
    ASSERT_TRUE(GuiDispatchBlock(10, "relays"));
    ASSERT_TRUE(GuiDispatchBlock(3, ""));
    ASSERT_TRUE(GuiDispatchBlock(9,
                                 "<ZTNotify><Notify eZTAdapterListChanged=\"true\" eZTRouteChanged=\"true\"/>"
                                 "<Notify eZTRouteChanged=\"yes\"/></ZTNotify>"));
    {
        CGuiDataLock hold("test");
        EXPECT_EQ(GuiCommandReply, "second");
        EXPECT_EQ(GuiReply2Text, "r2");
        EXPECT_EQ(GuiExportedKeyText, "key");
        EXPECT_EQ(GuiCongestionListText, "relays");
        EXPECT_EQ(GuiDialogsText.GetName(), "empty");
    }
    const std::vector<uint32_t> want = {eGuiNotifyExportedKey, eGuiNotifyCongestionList, eGuiNotifyDialogs,
                                        eGuiNotifyAdapters, eGuiNotifyRoutes};
    EXPECT_EQ(g_Codes, want);
    for (uint32_t type : {0u, 1u, 11u, 50u, 55u, 101u, 123u, 124u})
        EXPECT_FALSE(GuiDispatchBlock(type, "")) << type;
}

TEST_F(GuiSharedDataTest, WordsBeforeTheSheetWaitForIt) {
    SetMainSheetNotifyReceiver(nullptr);
    NotifyMainSheet(eGuiNotifyDialogs);
    EXPECT_TRUE(g_Codes.empty());
    SetMainSheetNotifyReceiver(&Receive);
    EXPECT_EQ(g_Codes, std::vector<uint32_t>{eGuiNotifyDialogs});
}

TEST_F(GuiSharedDataTest, LogRowsTimeIsReadIn64Bits) {
    CRows rows;
    SetGuiLogRowsReceiver(&rows);
    ASSERT_TRUE(
        GuiDispatchBlock(4, "<CommonLog><row row=\"1\" time=\"4102444800\" hrt=\"123456789012\" text=\"hi\""
                            " bc=\"255\"/><row row=\"2\"/></CommonLog>"));
    ASSERT_TRUE(GuiDispatchBlock(5, "<DnsLog><row row=\"1\" Name=\"a.example\"/></DnsLog>"));
    ASSERT_TRUE(GuiDispatchBlock(6, "<FtpLog><row"));
    ASSERT_EQ(rows.m_Common.size(), 2u);
    EXPECT_EQ(rows.m_Common[0].m_nTime, int64_t(4102444800)); // 2100-01-01
    EXPECT_EQ(rows.m_Common[0].m_nHrt, int64_t(123456789012));
    EXPECT_EQ(rows.m_Common[0].m_Text, "hi");
    EXPECT_EQ(rows.m_Common[0].m_nBack, 255);
    EXPECT_EQ(rows.m_Common[0].m_nTextColor, -1);
    EXPECT_EQ(rows.m_Common[1].m_nTime, 0);
    EXPECT_EQ(rows.m_Other, std::vector<std::string>{"5:a.example"});
}

// The service's common log tells how it took a configuration the GUI sent;
// the lines reach the sheet as a word even while no log page reads rows.
TEST_F(GuiSharedDataTest, TheCommonLogsApplyLinesReachTheSheet) {
    struct Case {
        const char* text;
        bool notified, accepted;
    };
    const Case cases[] = {
        {"18:01:02 New config is applyed and saved", true, true},
        {"GUI link: the new configuration is refused, the running one stays: Line: 1, Column: 2, Error: x",
         true, false},
        {"some other line", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_Codes.clear();
        GuiClearSharedData();
        ASSERT_TRUE(GuiDispatchBlock(4, std::string("<CommonLog><row row=\"1\" text=\"") + c.text +
                                            "\"/></CommonLog>"));
        const bool notified =
            std::find(g_Codes.begin(), g_Codes.end(), uint32_t(eGuiNotifyApplyAnswer)) != g_Codes.end();
        EXPECT_EQ(notified, c.notified);
        CGuiDataLock hold("test");
        EXPECT_EQ(GuiApplyAccepted, c.accepted);
        EXPECT_EQ(GuiApplyAnswerText.Length() != 0, c.notified);
    }
}

namespace {

// What the link's step hook saw: each step with whether GuiDataLock was
// held then, and whether another thread could take the lock during it.
struct SStepsSeen {
    std::mutex lock;
    std::vector<std::string> steps;
    int heldSteps = 0;
    int taken = 0, missed = 0;
};
SStepsSeen* g_Seen = nullptr;

// Another thread takes GuiDataLock while the step's thread waits for it:
// had the step held the lock, the other thread could not get it before the
// step went on, so the wait would end unanswered.
bool AnotherThreadTakesTheLock() {
    std::mutex m;
    std::condition_variable done;
    bool got = false;
    std::thread other([&] {
        CGuiDataLock hold("test: another thread");
        std::lock_guard<std::mutex> g(m);
        got = true;
        done.notify_one();
    });
    bool answered;
    {
        std::unique_lock<std::mutex> g(m);
        answered = done.wait_for(g, std::chrono::seconds(20), [&] { return got; });
    }
    other.join();
    return answered;
}

void SeeStep(const char* step, uint32_t type) {
    const bool held = g_QelGlobalLock->HeldByCaller();
    const bool taken = AnotherThreadTakesTheLock();
    std::lock_guard<std::mutex> g(g_Seen->lock);
    g_Seen->steps.push_back(std::string(step) + " " + std::to_string(type));
    g_Seen->heldSteps += held ? 1 : 0;
    (taken ? g_Seen->taken : g_Seen->missed)++;
}

std::string LargeState(int users) {
    std::string s =
        "<FirewallStateInfo Time=\"1000\"><Adapters><adapter Name=\"eth0\" Ip=\"10.0.0.1\"/></Adapters>"
        "<RouteTable><rec DestIp=\"0.0.0.0\" Nic=\"eth0\"/></RouteTable><LogonIps>";
    for (int i = 1; i <= users; ++i)
        s += "<LogonIp Id=\"" + std::to_string(i) + "\" Ip=\"10." + std::to_string(i / 65536) + "." +
             std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) + "\" dt=\"5\"/>";
    s += "</LogonIps><UsersStat>";
    for (int i = 1; i <= users; ++i)
        s += "<UserStat Id=\"" + std::to_string(i) + "\" Balance=\"" + std::to_string(i) +
             ".5\" MinBalance=\"-1\" ConnX=\"2\" ConnMax=\"9\"/>";
    s += "</UsersStat><RulesLimits><RuleLimit Name=\"r\" ConnX=\"1\" ConnMax=\"4\"/></RulesLimits>"
         "<VpnInfo VpnRouterIp=\"10.1.77.1\"/>"
         "</FirewallStateInfo>";
    return s;
}

uint64_t HoldsOf(const char* name) {
    for (const CQelLockHoldFigures& f : QelLockHoldFigures())
        if (f.m_Name == name)
            return f.m_Holds;
    return 0;
}

} // namespace

// A large state is parsed and read into its tables while GuiDataLock is
// free (another thread takes it meanwhile); one short hold swaps the tables
// in, and the sheet hears of the state and of the VPN values as before.
TEST_F(GuiSharedDataTest, ALargeStateIsReadWithoutTheLockAndSwappedIn) {
    SStepsSeen seen;
    g_Seen = &seen;
    SetGuiLinkStepHook(&SeeStep);
    QelResetLockHolds();
    ASSERT_TRUE(GuiDispatchBlock(2, LargeState(10000)));
    SetGuiLinkStepHook(nullptr);
    g_Seen = nullptr;
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"parsed 2", "prepared 2"}));
    EXPECT_EQ(seen.heldSteps, 0);
    EXPECT_EQ(seen.taken, 2);
    EXPECT_EQ(seen.missed, 0);
    EXPECT_EQ(HoldsOf("CGuiClient::OnStateGot()"), 1u);
    {
        CGuiDataLock hold("test");
        EXPECT_EQ(GuiStateDocument.GetRootElement().GetName(), "FirewallStateInfo");
        EXPECT_EQ(GuiUserAccounts.size(), 10000u);
        EXPECT_EQ(GuiLogonIps.size(), 10000u);
        EXPECT_EQ(GuiLogonIpIndex.size(), 10000u);
        EXPECT_EQ(GuiFirewallInfo.m_Users.size(), 10000u);
        EXPECT_DOUBLE_EQ(GuiUserAccounts[7777].m_Balance, 7777.5);
        EXPECT_EQ(GuiFirewallInfo.m_Users[42].m_nLimit, 9);
        EXPECT_EQ(GuiAdapterList.size(), 1u);
        EXPECT_EQ(GuiRouteList.size(), 1u);
        EXPECT_EQ(g_VpnRouterIp, Ip("10.1.77.1"));
    }
    EXPECT_EQ(g_Codes, (std::vector<uint32_t>{eGuiNotifyState, eGuiNotifyVpnNetwork}));
    // a second state replaces the tables whole
    ASSERT_TRUE(GuiDispatchBlock(2, LargeState(3)));
    CGuiDataLock hold("test");
    EXPECT_EQ(GuiUserAccounts.size(), 3u);
    EXPECT_EQ(GuiLogonIpIndex.size(), 3u);
    EXPECT_EQ(GuiFirewallInfo.m_Users.size(), 3u);
}

namespace {

// Each row with whether GuiDataLock was held for it.
class COrderedRows : public IGuiLogRowsReceiver {
public:
    void CommonLogRow(const SGuiCommonLogRow& row) override {
        m_Calls.push_back(std::string(row.m_Text.View()));
        m_bAllHeld = m_bAllHeld && g_QelGlobalLock->HeldByCaller();
    }
    void LogRow(uint32_t type, const CQelXmlNode& row, uint32_t) override {
        m_Calls.push_back(std::to_string(type) + ":" + std::string(row.GetAttribute("Name").View()));
        m_bAllHeld = m_bAllHeld && g_QelGlobalLock->HeldByCaller();
    }
    void EndOfLogBlock(uint32_t type, uint32_t) override { m_Calls.push_back("end " + std::to_string(type)); }
    std::vector<std::string> m_Calls;
    bool m_bAllHeld = true;
    bool m_bBatchHeld = false;
};
COrderedRows* g_OrderedRows = nullptr;

// Between two holds of a log block's rows, the lock is free.
void MarkBatch(const char* step, uint32_t) {
    if (std::string(step) != "batch")
        return;
    g_OrderedRows->m_Calls.push_back("|");
    g_OrderedRows->m_bBatchHeld = g_OrderedRows->m_bBatchHeld || g_QelGlobalLock->HeldByCaller();
}

} // namespace

// A block of many rows reaches the log pages in order, in batches of a
// bounded number of rows per hold (the lock free between them), its end
// once after the last row; the
// apply line in the middle still reaches the sheet; a block without rows
// still ends.
TEST_F(GuiSharedDataTest, LogRowsArriveInOrderInBoundedBatches) {
    COrderedRows rows;
    SetGuiLogRowsReceiver(&rows);
    const int count = 10 * kGuiLogRowsPerHold + 3;
    struct Case {
        uint32_t type;
        const char* attribute;
        const char* prefix;
    } cases[] = {{4, "text", ""}, {5, "Name", "5:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        rows.m_Calls.clear();
        g_Codes.clear();
        std::string block = "<log>";
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            const std::string text =
                i == count / 2 ? std::string("New config is applyed and saved") : "row " + std::to_string(i);
            block += std::string("<row ") + c.attribute + "=\"" + text + "\"/>";
            expected.push_back(c.prefix + text);
        }
        block += "</log>";
        expected.push_back("end " + std::to_string(c.type));
        QelResetLockHolds();
        g_OrderedRows = &rows;
        SetGuiLinkStepHook(&MarkBatch);
        ASSERT_TRUE(GuiDispatchBlock(c.type, block));
        SetGuiLinkStepHook(nullptr);
        // the rows between two batch marks were handed over in one hold
        std::vector<std::string> calls;
        size_t batches = 1, run = 0, longest = 0;
        for (const std::string& call : rows.m_Calls) {
            if (call == "|") {
                EXPECT_GT(run, 0u) << "a hold hands over a row at least";
                ++batches;
                run = 0;
                continue;
            }
            calls.push_back(call);
            longest = std::max(longest, ++run);
        }
        EXPECT_EQ(calls, expected);
        EXPECT_LE(longest, size_t(kGuiLogRowsPerHold) + 1) << "the rows and the block's end";
        EXPECT_GE(batches, size_t((count + kGuiLogRowsPerHold - 1) / kGuiLogRowsPerHold));
        EXPECT_EQ(HoldsOf("CGuiClient::OnLogGot()"), batches);
        EXPECT_TRUE(rows.m_bAllHeld);
        EXPECT_FALSE(rows.m_bBatchHeld);
        EXPECT_EQ(g_Codes.size(), c.type == 4 ? 1u : 0u);
    }
    rows.m_Calls.clear();
    ASSERT_TRUE(GuiDispatchBlock(6, "<log/>"));
    EXPECT_EQ(rows.m_Calls, (std::vector<std::string>{"end 6"}));
}

TEST(GuiAttrReaders, MacNeedsSeventeenCharacters) {
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse("<a full=\"01-23-45-67-89-AB\" short=\"01:23:45:67:89:A\" bad=\"zz:23:45:67:89:ab\""
                          " n=\" -12x\" big=\"9223372036854775807\" ip=\"1.2.3\" t=\"True\"/>"));
    const CQelXmlNode e = doc.GetRootElement();
    uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(XmlGetAttrMac(e, "short", mac));
    EXPECT_EQ(mac[0], 9);
    EXPECT_FALSE(XmlGetAttrMac(e, "absent", mac));
    ASSERT_TRUE(XmlGetAttrMac(e, "full", mac));
    EXPECT_EQ(mac[0], 0x01);
    EXPECT_EQ(mac[5], 0xAB);
    ASSERT_TRUE(XmlGetAttrMac(e, "bad", mac));
    EXPECT_EQ(mac[0], 0);
    EXPECT_EQ(mac[1], 0x23);
    int32_t n = 0;
    ASSERT_TRUE(XmlGetAttrInt(e, "n", &n));
    EXPECT_EQ(n, -12);
    int64_t big = 0;
    ASSERT_TRUE(XmlGetAttrInt64(e, "big", &big));
    EXPECT_EQ(big, INT64_MAX);
    uint32_t ip = 5;
    EXPECT_FALSE(XmlGetAttrIp(e, "ip", &ip));
    EXPECT_EQ(ip, 5u);
    bool b = false;
    EXPECT_FALSE(XmlGetAttrBool(e, "t", &b));
}
