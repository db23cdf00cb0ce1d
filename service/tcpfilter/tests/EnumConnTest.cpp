// Rows of filtered connections for the GUI and the commands on one of them:
// the rows of live connections, KillConn ending exactly one connection and
// refusing a stale identity, the per-connection speed limit, and the display
// names of shapers.

#include <chrono>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "foundation/net/QelTcpShaper.h"
#include "platform/Clock.h"
#include "service/tcpfilter/EnumConn.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

namespace {
using namespace std::chrono_literals;

// Echoes every read back until the peer ends.
void Echo(int fd) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !ZtSendAll(fd, std::string(buf, size_t(n))))
            break;
    }
    ::close(fd);
}

bool EchoOnce(int fd, const std::string& text) {
    if (!ZtSendAll(fd, text))
        return false;
    std::string got;
    char buf[65536];
    while (got.size() < text.size()) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        got.append(buf, size_t(n));
    }
    return got == text;
}

class FilteredConnections : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.RuleName = "Rows rule";
        m_Rule.ProtocolName = "TCP";
        m_Rule.UserId = 7;
        m_Rule.Shaper = "web";
        {
            // an unlimited shaper "web" under both roots, as a configuration makes it
            CQelGlobalHold hold("FilteredConnections::SetUp()");
            CQelShaperThread& trees = g_pQelSocketsLibrary->ShaperThread();
            trees.m_pSendRoot->AddChild(new CQelTcpShaper(CQelString("web"), 1.0, -1));
            trees.m_pRecvRoot->AddChild(new CQelTcpShaper(CQelString("web"), 1.0, -1));
        }
        m_Engine.m_UserNames[7] = CQelString("alice");
        m_Engine.m_DnsNames[0x7f000001] = CQelString("localhost");
        m_nPort = m_Engine.AddRoute(m_Server.m_nPort, m_Rule);
    }

    std::vector<CEnumConn> Rows() {
        std::vector<CEnumConn> rows;
        EnumTcpConnections(&m_Engine.Host(), rows);
        return rows;
    }

    // Waits until n rows show both sides live.
    std::vector<CEnumConn> AwaitLive(size_t n) {
        std::vector<CEnumConn> rows;
        for (int i = 0; i < 500; i++) {
            rows = Rows();
            size_t live = 0;
            for (auto& r : rows)
                live += r.m_IsConnected0 && r.m_IsConnected1;
            if (live == n)
                break;
            std::this_thread::sleep_for(10ms);
        }
        return rows;
    }

    CZtTestServer m_Server{Echo};
    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
    int32_t m_nPort = 0;
};

TEST_F(FilteredConnections, RowsOfLiveConnections) {
    int a = ZtConnectLoopback(m_nPort), b = ZtConnectLoopback(m_nPort);
    ASSERT_TRUE(EchoOnce(a, "first"));
    ASSERT_TRUE(EchoOnce(b, ZtPattern(100000, 1)));
    // the rows' counts follow the relay's statistics, which may lag what the
    // client has already received: wait until the larger transfer shows whole
    std::vector<CEnumConn> rows;
    for (int i = 0; i < 500; i++) {
        rows = AwaitLive(2);
        bool whole = false;
        for (auto& r : rows)
            whole |= r.m_Counts[0] == 100000 && r.m_Counts[1] == 100000;
        if (whole)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(rows.size(), 2u);
    for (const CEnumConn& r : rows) {
        EXPECT_EQ(r.m_IsVisible, 1);
        EXPECT_EQ(r.m_UserId, 7);
        EXPECT_EQ(r.m_Protocol, 6);
        EXPECT_EQ(r.m_RuleName, "Rows rule");
        EXPECT_EQ(r.m_ProtocolName, "TCP");
        EXPECT_EQ(r.m_EndTime, -1);
        EXPECT_GT(r.m_TimeCnt64, 0);
        EXPECT_GE(r.m_hServerSocket, 0);
        EXPECT_EQ(r.m_Blocks[2].ip_b, 0x7f000001u);
        EXPECT_EQ(r.m_Blocks[2].port_b, m_Server.m_nPort);
        // every address is 127.0.0.1: one name, in the first place
        EXPECT_EQ(r.m_DnsNames[0], "localhost");
        for (int i = 1; i < 8; i++)
            EXPECT_EQ(r.m_DnsNames[i].Length(), 0) << i;
        // the client-facing side carries the shapers of the rule
        EXPECT_EQ(r.m_ShaperNames[0], "send.web");
        EXPECT_EQ(r.m_ShaperNames[1], "recv.web");
        EXPECT_EQ(r.m_ShaperNames[2].Length(), 0);
    }
    const CEnumConn& big = rows[0].m_Counts[1] > rows[1].m_Counts[1] ? rows[0] : rows[1];
    EXPECT_EQ(big.m_Counts[0], 100000); // sent to the client
    EXPECT_EQ(big.m_Counts[1], 100000); // received from the client
    ::close(a);
    ::close(b);
}

TEST_F(FilteredConnections, UserShaperNamedAfterTheCopy) {
    {
        // a template under "web" in both trees: each user gets a node of its own
        CQelGlobalHold hold("FilteredConnections");
        CQelShaperThread& trees = g_pQelSocketsLibrary->ShaperThread();
        for (CQelTcpShaper* root : {trees.m_pSendRoot, trees.m_pRecvRoot})
            root->FindChildByName(CQelString("web"))->AddChild(new CQelTcpShaper(CQelString(), -2, 1.0, -1));
    }
    RuleMatchInfo rule = m_Rule;
    rule.Shaper = CQelString("web\x01\x02", 5);
    int a = ZtConnectLoopback(m_Engine.AddRoute(m_Server.m_nPort, rule));
    ASSERT_TRUE(EchoOnce(a, "x"));
    std::vector<CEnumConn> rows = AwaitLive(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].m_ShaperNames[0], "send.web.auto(alice)");
    EXPECT_EQ(rows[0].m_ShaperNames[1], "recv.web.auto(alice)");
    EXPECT_EQ(rows[0].m_ShaperNames[2].Length(), 0);
    // the copy alone holds the chains, not yet the names
    std::vector<CEnumConn> copied;
    CopyTcpConnections(&m_Engine.Host(), copied);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].m_ShaperNames[0].Length(), 0);
    EXPECT_EQ(copied[0].m_DnsNames[0].Length(), 0);
    FinishTcpConnections(&m_Engine.Host(), copied);
    EXPECT_EQ(copied[0].m_ShaperNames[0], "send.web.auto(alice)");
    EXPECT_EQ(copied[0].m_ShaperNames[1], "recv.web.auto(alice)");
    EXPECT_EQ(copied[0].m_DnsNames[0], "localhost");
    EXPECT_EQ(copied[0].m_pShaperLinks, nullptr);
    ::close(a);
}

TEST_F(FilteredConnections, KillConnEndsExactlyOneConnection) {
    int a = ZtConnectLoopback(m_nPort), b = ZtConnectLoopback(m_nPort);
    ASSERT_TRUE(EchoOnce(a, "a"));
    ASSERT_TRUE(EchoOnce(b, "b"));
    std::vector<CEnumConn> rows = AwaitLive(2);
    ASSERT_EQ(rows.size(), 2u);
    const CEnumConn victim = rows[0];
    // a stale identity (another creation stamp) ends nothing
    EXPECT_FALSE(KillTcpConnection(&m_Engine.Host(), victim.m_pRecord, victim.m_hServerSocket,
                                   victim.m_TimeCnt64 + 1));
    EXPECT_FALSE(KillTcpConnection(&m_Engine.Host(), victim.m_pRecord, victim.m_hServerSocket + 1000,
                                   victim.m_TimeCnt64));
    EXPECT_TRUE(
        KillTcpConnection(&m_Engine.Host(), victim.m_pRecord, victim.m_hServerSocket, victim.m_TimeCnt64));

    std::vector<CEnumConn> after;
    for (int i = 0; i < 500; i++) {
        after = Rows();
        int ended = 0;
        for (auto& r : after)
            ended += !r.m_IsConnected0 && !r.m_IsConnected1;
        if (ended == 1)
            break;
        std::this_thread::sleep_for(10ms);
    }
    // the ended connection still shows with its stored counts, the other lives on
    ASSERT_EQ(after.size(), 2u);
    int live = 0;
    for (auto& r : after) {
        if (r.m_pRecord == victim.m_pRecord) {
            EXPECT_FALSE(r.m_IsConnected0 || r.m_IsConnected1);
            EXPECT_NE(r.m_EndTime, -1);
            EXPECT_EQ(r.m_Counts[0], 1);
        } else {
            live += r.m_IsConnected0 && r.m_IsConnected1;
        }
    }
    EXPECT_EQ(live, 1);
    int victimFd = a, otherFd = b;
    {
        // which client was the victim: the one whose stream ended
        pollfd p{a, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            std::swap(victimFd, otherFd);
    }
    EXPECT_TRUE(EchoOnce(otherFd, "still relaying"));
    EXPECT_FALSE(EchoOnce(victimFd, "gone"));
    // a second kill of the ended connection finds nothing live
    EXPECT_FALSE(
        KillTcpConnection(&m_Engine.Host(), victim.m_pRecord, victim.m_hServerSocket, victim.m_TimeCnt64));

    // ten seconds after its end the row is no longer shown
    {
        CQelGlobalHold hold("FilteredConnections");
        victim.m_pRecord->m_nLastUse -= 20000;
    }
    EXPECT_EQ(Rows().size(), 1u);
    ::close(a);
    ::close(b);
}

TEST_F(FilteredConnections, SpeedLimitReachesTheShapedSide) {
    int a = ZtConnectLoopback(m_nPort);
    ASSERT_TRUE(EchoOnce(a, "x"));
    std::vector<CEnumConn> rows = AwaitLive(1);
    ASSERT_EQ(rows.size(), 1u);
    const CEnumConn& r = rows[0];
    EXPECT_FALSE(SetTcpConnectionSpeed(&m_Engine.Host(), r.m_pRecord, r.m_hServerSocket, r.m_TimeCnt64 - 1,
                                       1000000, 500000, 1));
    ASSERT_TRUE(SetTcpConnectionSpeed(&m_Engine.Host(), r.m_pRecord, r.m_hServerSocket, r.m_TimeCnt64,
                                      1000000, 500000, 1));
    {
        CQelGlobalHold hold("FilteredConnections");
        CZTTcpFilterBase* client = r.m_pRecord->m_pClientFilter;
        ASSERT_NE(client, nullptr);
        EXPECT_TRUE(client->m_SendShaper.IsAttached());
        // the first limit reaches the link under the send root, the second the other
        EXPECT_EQ(client->m_SendShaper.m_MaxSpeedLimit, CQelTcpShaper::PerTick(1000000));
        EXPECT_EQ(client->m_RecvShaper.m_MaxSpeedLimit, CQelTcpShaper::PerTick(500000));
        EXPECT_EQ(client->m_SendShaper.m_bFixed, 1);
    }
    // data still flows whole under the limit
    EXPECT_TRUE(EchoOnce(a, ZtPattern(300000, 3)));
    ::close(a);
}

TEST(ShaperDisplayName, ParentsJoinedBeforeTheOwnPart) {
    CZtLoopbackEngine engine;
    engine.m_UserNames[7] = CQelString("alice");
    CQelTcpShaper root(0, CQelString("send"), 1.0, -1, -3);
    CQelTcpShaper web(0, CQelString("web"), 1.0, -1, -3);
    CQelTcpShaper user(1, CQelString("7"), 1.0, -1, 7);
    CQelTcpShaper automatic(2, CQelString("9"), 1.0, -1, 9);
    CQelTcpShaper odd(5, CQelString("odd"), 1.0, -1, -3);
    root.AddChild(&web);
    web.AddChild(&user);
    web.AddChild(&automatic);
    struct Case {
        const CQelTcpShaper* shaper;
        const char* name;
    } cases[] = {
        {nullptr, ""},
        {&root, "send"},
        {&web, "send.web"},
        {&user, "send.web.user(alice)"},
        {&automatic, "send.web.auto(Unknown user Id=9)"},
        {&odd, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(GetShaperDisplayName(c.shaper, &engine).View()), c.name);
    }
    web.RemoveChild(&user);
    web.RemoveChild(&automatic);
    root.RemoveChild(&web);
}
} // namespace

// Records without live filters, as the engine keeps them after their pair
// ended: the rows copy their stored fields, name each address once per row,
// and leave out a record unused for over ten seconds.
class CRecordsOnlyEngine : public CZtLoopbackEngine {
public:
    void ForEachConnection(const std::function<void(CTcpConnInfo2*)>& visit) override {
        for (CTcpConnInfo2* r : m_Records)
            visit(r);
    }
    std::vector<CTcpConnInfo2*> m_Records;
};

TEST(StoredConnectionRows, FieldsNamesAndHiding) {
    CRecordsOnlyEngine engine;
    engine.m_DnsNames[0x0A000005] = CQelString("pc.lan");
    engine.m_DnsNames[0x5DB8D822] = CQelString("example.com");
    engine.m_DnsNames[0x0A000001] = CQelString("gw.lan");
    // the records outlive the host, whose end walks them
    std::vector<std::unique_ptr<CTcpConnInfo2>> records;
    CZtFilterHost host(&engine);
    for (int32_t i = 0; i < 3; i++) {
        auto r = std::make_unique<CTcpConnInfo2>();
        // client 10.0.0.5 to 93.184.216.34:80 through the gateway 10.0.0.1;
        // the second record's server-side rewrite has no address yet
        r->m_Side[0].m_Key = {0x0A000005, 0x5DB8D822, uint16_t(40000 + i), 80};
        r->m_Side[0].m_KeyRewritten = {0x5DB8D822, 0x0A000005, 80, uint16_t(40000 + i)};
        r->m_Side[1].m_Key = {0x0A000001, 0x5DB8D822, uint16_t(50000 + i), 80};
        r->m_Side[1].m_KeyRewritten = {i == 1 ? 0u : 0x5DB8D822, 0x0A000001, 80, uint16_t(50000 + i)};
        r->m_Side[0].m_bDirection = i == 1;
        r->m_Side[1].m_bDirection = 0;
        r->m_Rule.RuleName = "Allow web";
        r->m_Rule.ProtocolName = "HTTP";
        r->m_Rule.UserId = 7 + i;
        r->m_nFirstDirection = i;
        r->m_hServerSocket = 30 + i;
        r->m_nCreationStamp = 1000 + i;
        r->m_nCreationTime = 1'700'000'000 + i;
        r->m_nEndTime = 1'700'000'100 + i;
        r->m_nClientSent = 100 + i;
        r->m_nClientReceived = i == 2 ? -1 : 200 + i;
        r->m_nServerSent = 300 + i;
        r->m_nServerReceived = 400 + i;
        for (int32_t s = 0; s < 2; s++)
            for (int32_t k = 0; k < 10; k++)
                r->m_Stats[s][k] = 10 * s + k;
        // the third was last used 20 s ago: no longer shown
        r->m_nLastUse = PlatformTickCount() - (i == 2 ? 20000 : 0);
        engine.m_Records.push_back(r.get());
        records.push_back(std::move(r));
    }
    std::vector<CEnumConn> rows;
    EnumTcpConnections(&host, rows);
    ASSERT_EQ(rows.size(), 2u);
    for (int32_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const CEnumConn& c = rows[size_t(i)];
        EXPECT_EQ(c.m_pRecord, records[size_t(i)].get());
        EXPECT_EQ(c.m_hServerSocket, 30 + i);
        EXPECT_EQ(c.m_TimeCnt64, 1000 + i);
        EXPECT_EQ(c.m_IsVisible, 1);
        EXPECT_EQ(c.m_IsConnected0 + c.m_IsConnected1, 0);
        EXPECT_EQ(c.m_UserId, 7 + i);
        EXPECT_EQ(c.m_FirstDirection, i);
        EXPECT_EQ(c.m_RuleName, "Allow web");
        EXPECT_EQ(c.m_ProtocolName, "HTTP");
        EXPECT_EQ(c.m_StartTime, 1'700'000'000 + i);
        EXPECT_EQ(c.m_EndTime, 1'700'000'100 + i);
        EXPECT_EQ(c.m_Blocks[3].port_b, 50000 + i);
        // each address named at its first place in the row only
        const char* names[8] = {"pc.lan", "example.com", "", "", "gw.lan", "", "", ""};
        for (int32_t k = 0; k < 8; k++)
            EXPECT_EQ(std::string(c.m_DnsNames[k].View()), names[k]) << k;
        // stored counts, swapped on the side whose direction is set; rates 0
        const int64_t counts0[2] = {100 + i, 200 + i};
        EXPECT_EQ(c.m_Counts[0], counts0[i == 1 ? 1 : 0]);
        EXPECT_EQ(c.m_Counts[1], counts0[i == 1 ? 0 : 1]);
        EXPECT_EQ(c.m_Counts[2], 300 + i);
        EXPECT_EQ(c.m_Counts[3], 400 + i);
        for (int32_t k = 0; k < 4; k++) {
            EXPECT_EQ(c.m_Rates[k], 0) << k;
            EXPECT_EQ(c.m_ShaperNames[k].Length(), 0) << k;
        }
        EXPECT_EQ(c.m_Directions[0], i == 1 ? 0 : 1);
        EXPECT_EQ(c.m_Directions[3], 0);
        // statistics: the third and fourth of each group swap with the direction
        EXPECT_EQ(c.m_Stats[2], i == 1 ? 3 : 2);
        EXPECT_EQ(c.m_Stats[3], i == 1 ? 2 : 3);
        EXPECT_EQ(c.m_Stats[7], i == 1 ? 8 : 7);
        EXPECT_EQ(c.m_Stats[12], 12);
        EXPECT_EQ(c.m_Stats[19], 19);
    }
    // a record whose rewrite has no address: that place stays unnamed
    EXPECT_EQ(rows[1].m_Blocks[3].ip_a, 0u);

    // copied under the lock, named after it: the same rows
    std::vector<CEnumConn> twoSteps;
    CopyTcpConnections(&host, twoSteps);
    ASSERT_EQ(twoSteps.size(), 2u);
    EXPECT_EQ(twoSteps[0].m_DnsNames[0].Length(), 0);
    FinishTcpConnections(&host, twoSteps);
    for (size_t i = 0; i < 2; i++) {
        for (int32_t k = 0; k < 8; k++)
            EXPECT_EQ(twoSteps[i].m_DnsNames[k], rows[i].m_DnsNames[k]) << i << k;
        for (int32_t k = 0; k < 4; k++)
            EXPECT_EQ(twoSteps[i].m_Counts[k], rows[i].m_Counts[k]) << i << k;
        EXPECT_EQ(std::memcmp(twoSteps[i].m_Stats, rows[i].m_Stats, sizeof rows[i].m_Stats), 0);
    }
}
