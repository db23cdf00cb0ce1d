// UDP through the in-process gateway: a translated echo and its answer with
// the client's address restored, ageing of the flow, the rules' deny and
// default drops, malformed datagrams, own source addresses from the wire,
// the TTL, the ARP request for an unknown next hop and the datagrams held
// until its answer, DHCP bypassing the rules, an exhausted translation pool,
// a user that changed, a port forwarded to a LAN server, broadcast copies
// and the journal charges.
#include "service/engine/ip/Udp.h"

#include "service/engine/frame/ArpQueue.h"
#include "service/engine/core/Journals.h"
#include "service/engine/tests/FlowLab.h"

namespace {

using namespace flowlab;

class UdpPath : public FlowLab {
protected:
    void SetUp() override {
        Start();
        ZeSetProtocolHandler(17, DoUdp);
    }
    void TearDown() override {
        ZeSetProtocolHandler(17, nullptr);
        ZtConfigHooks().m_pAccounts = nullptr;
        FlowLab::TearDown();
    }
    std::vector<CZeltrane_Packet0> FromClient(uint16_t dp, uint8_t ttl = 64, const char* text = "hello") {
        return Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, dp, text), ttl));
    }
};

TEST_F(UdpPath, EchoThroughNatAndBack) {
    auto out = FromClient(7);
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& q = out[0];
    EXPECT_EQ(uint32_t(q.m_Header.m_Adapter), kWan);
    EXPECT_EQ(q.m_Header.m_Status & ZT_PKT_UP, 0u); // sent down to the server's wire
    EXPECT_EQ(Src(q), kWanIp);
    EXPECT_EQ(Dst(q), kServer);
    uint16_t natPort = Port(q, 0);
    EXPECT_GE(natPort, 30000);
    EXPECT_EQ(Port(q, 1), 7);
    EXPECT_EQ(q.m_Frame[14 + 8], 63);
    EXPECT_EQ(memcmp(q.m_Frame, kServerMac, 6), 0);
    EXPECT_EQ(memcmp(q.m_Frame + 6, kWanMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(q));
    EXPECT_EQ(memcmp(q.m_Frame + 42, "hello", 5), 0);
    EXPECT_TRUE(m_Log.Has("Allow udp route connection 10.77.1.2:40000 --> 10.77.2.2:7"));
    EXPECT_EQ(g_pFirewall->m_UdpPortPool.InUse(), 1);

    // The answer finds the flow and reaches the client with its own address.
    out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 17, Udp(7, natPort, "again")));
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& a = out[0];
    EXPECT_EQ(uint32_t(a.m_Header.m_Adapter), kLan);
    EXPECT_EQ(Src(a), kServer);
    EXPECT_EQ(Dst(a), kClient);
    EXPECT_EQ(Port(a, 0), 7);
    EXPECT_EQ(Port(a, 1), 40000);
    EXPECT_EQ(memcmp(a.m_Frame, kClientMac, 6), 0);
    EXPECT_EQ(memcmp(a.m_Frame + 6, kLanMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(a));
    EXPECT_TRUE(m_Log.Has("Allow reverse dynamic rule udp send/route connection"));

    // 30 s after the last datagram the flow is gone and its port is back;
    // the server's next datagram is a new flow that no rule allows.
    m_Clock.AdvanceMs(kUdpAgeMs - 1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 1u);
    m_Clock.AdvanceMs(1);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 0u);
    EXPECT_EQ(g_pFirewall->m_UdpPortPool.InUse(), 0);
    out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 17, Udp(7, natPort)));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(m_Log.Has("Reject udp recv connection 10.77.2.2:7 --> 10.77.2.1:"));
}

// The rules judge a new flow without the global lock. A datagram of the same
// flow judged in that while opens it; the first one then follows that flow
// (the same translation, one record), as it would have, had the two been
// judged in turn.
TEST_F(UdpPath, ADatagramOfAFlowOpenedMeanwhileFollowsIt) {
    const std::string doc = WithAlwaysActiveRule(Document(kRules), "out");
    ASSERT_TRUE(g_pConfig->SetConfig(CQelString(doc.c_str()), nullptr, true));
    CClockWithStep clock(m_Clock);
    PlatformSetClock(&clock);
    int copies = 0;
    // another packet thread, while this one waits for the rules
    clock.StepOnAnotherThread([&] {
        ++copies;
        Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, 7, "first")));
    });
    auto out = FromClient(7, 64, "second");
    PlatformSetClock(&m_Clock);
    EXPECT_EQ(copies, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(memcmp(out[0].m_Frame + 42, "first", 5), 0);
    EXPECT_EQ(memcmp(out[1].m_Frame + 42, "second", 6), 0);
    EXPECT_EQ(Port(out[0], 0), Port(out[1], 0));
    EXPECT_EQ(Src(out[1]), kWanIp);
    EXPECT_FALSE(m_Log.Has("Error adding hash"));
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 1u);
    EXPECT_EQ(g_pFirewall->m_UdpPortPool.InUse(), 1);
}

TEST_F(UdpPath, RefusalsDropSilentlyAndSayWhy) {
    struct Case {
        const char* name;
        uint16_t port;
        uint8_t ttl;
        const char* line;
        EZeDropReason reason;
    } cases[] = {
        {"deny rule", 9998, 64, "Deny udp route connection 10.77.1.2:40000 --> 10.77.2.2:9998",
         eZeDropUdpRefused},
        {"default rule", 1234, 64, "Reject udp route connection 10.77.1.2:40000 --> 10.77.2.2:1234",
         eZeDropUdpRefused},
        {"ttl 1", 7, 1, "TTL expired in udp connection 10.77.1.2:40000 --> 10.77.2.2:7", eZeDropTtlExpired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearConnectionRecords();
        m_Log.Clear();
        uint64_t before = ZeDropCounter(c.reason);
        EXPECT_TRUE(FromClient(c.port, c.ttl).empty());
        EXPECT_TRUE(m_Log.Has(c.line));
        EXPECT_EQ(ZeDropCounter(c.reason), before + 1);
        if (c.reason == eZeDropUdpRefused) {
            EXPECT_TRUE(m_Log.Has("deny/reject udp: 10.77.1.2:40000 --> 10.77.2.2:"));
        }
    }
}

TEST_F(UdpPath, MalformedAndOwnSourceDatagrams) {
    auto f = Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, 7));
    ZtPut16(f.data() + 34 + 4, 200); // longer than the datagram
    EXPECT_TRUE(Pass(kLan, true, f).empty());
    EXPECT_EQ(ZeDropCounter(eZeDropUdpMalformed), 1u);
    // One of the router's own addresses as the source of a received unicast.
    EXPECT_TRUE(Pass(kLan, true, Frame(kLanMac, kClientMac, kLanIp, kServer, 17, Udp(40000, 7))).empty());
    EXPECT_TRUE(m_Log.Has("Deny incoming udp packet =10.77.1.1:40000 --> 10.77.2.2:7 (with our local Ip)"));
    EXPECT_TRUE(m_Log.Has("deny/reject udp: 10.77.1.1:40000 --> 10.77.2.2:7"));
    EXPECT_EQ(ZeDropCounter(eZeDropOwnSource), 1u);
}

TEST_F(UdpPath, UnknownNextHopIsAskedByArpFirst) {
    g_ArpTable.erase(kServer);
    g_ArpTimeAndTypeTable.erase(kServer);
    auto out = FromClient(7);
    ASSERT_EQ(out.size(), 1u);
    const uint8_t* a = out[0].m_Frame;
    EXPECT_EQ(ZtGet16(a + 12), 0x0806);
    EXPECT_EQ(ZtGet16(a + 20), 1);       // a request
    EXPECT_EQ(ZtGet32(a + 28), kWanIp);  // from the router's address on that side
    EXPECT_EQ(ZtGet32(a + 38), kServer); // for the next hop
    EXPECT_EQ(uint32_t(out[0].m_Header.m_Adapter), kWan);
    EXPECT_TRUE(m_Log.Has("UDP: Resolving 10.77.2.2..."));
    // Once the answer is learnt the next datagram passes.
    CheckArpUpdate(kServer, kServerMac);
    out = FromClient(7);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ZtGet16(out[0].m_Frame + 12), 0x0800);
    EXPECT_EQ(memcmp(out[0].m_Frame, kServerMac, 6), 0);
}

// The first datagrams towards a next hop nobody asked for yet wait while the
// gateway asks by ARP, and leave in order once the answer comes, also when
// the housekeeping round ended the request's note in between; nothing is
// lost.
TEST_F(UdpPath, FirstDatagramsWaitForTheNextHopsAnswer) {
    g_ArpTable.erase(kServer);
    g_ArpTimeAndTypeTable.erase(kServer);
    const char* texts[] = {"one", "two", "three"};
    for (const char* t : texts) {
        auto out = FromClient(7, 64, t);
        if (t == texts[0]) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(ZtGet16(out[0].m_Frame + 12), 0x0806) << "the datagram's frame asks for the next hop";
            EXPECT_EQ(ZtGet32(out[0].m_Frame + 38), kServer);
        } else {
            EXPECT_TRUE(out.empty()) << "asked already";
        }
    }
    EXPECT_EQ(g_ArpQueue.Frames(), 3u);
    m_Clock.AdvanceMs(500);
    ArpStartRound(PlatformTickCount());
    auto out = Pass(kWan, true, ArpReply(kServerMac, kServer, kWanMac, kWanIp));
    ASSERT_EQ(out.size(), 4u) << "the answer goes on, then the three datagrams";
    EXPECT_EQ(ZtGet16(out[0].m_Frame + 12), 0x0806);
    EXPECT_TRUE(m_Log.Has("Added Arp entry for 10.77.2.2"));
    uint16_t natPort = Port(out[1], 0);
    for (size_t i = 1; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        const CZeltrane_Packet0& q = out[i];
        EXPECT_EQ(uint32_t(q.m_Header.m_Adapter), kWan);
        EXPECT_EQ(q.m_Header.m_Status & ZT_PKT_UP, 0u);
        EXPECT_EQ(memcmp(q.m_Frame, kServerMac, 6), 0);
        EXPECT_EQ(memcmp(q.m_Frame + 6, kWanMac, 6), 0);
        EXPECT_EQ(Src(q), kWanIp);
        EXPECT_EQ(Dst(q), kServer);
        EXPECT_EQ(Port(q, 0), natPort);
        EXPECT_TRUE(ChecksumsVerify(q));
        EXPECT_EQ(memcmp(q.m_Frame + 42, texts[i - 1], strlen(texts[i - 1])), 0);
    }
    EXPECT_EQ(g_ArpQueue.Frames(), 0u);
    EXPECT_EQ(ZeDropCounter(eZeDropArpQueueFull) + ZeDropCounter(eZeDropArpGaveUp), 0u);
    // The next datagram goes at once.
    out = FromClient(7, 64, "four");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(ZtGet16(out[0].m_Frame + 12), 0x0800);
}

// A next hop that never answers: it is asked once a second, its datagrams
// wait a bounded time and go, counted, and an answer that comes later is
// not taken; a flood of them holds no more than a few per next hop.
TEST_F(UdpPath, HeldDatagramsAreBoundedAndGiveUp) {
    g_ArpTable.erase(kServer);
    g_ArpTimeAndTypeTable.erase(kServer);
    size_t asked = 0;
    for (size_t i = 0; i < CArpQueue::kFramesPerAddress + 4; ++i) {
        asked += FromClient(7).size();
        m_Clock.AdvanceMs(100);
    }
    EXPECT_EQ(asked, 2u) << "a request at the first datagram and a second after a second";
    EXPECT_EQ(g_ArpQueue.Frames(), CArpQueue::kFramesPerAddress);
    EXPECT_EQ(ZeDropCounter(eZeDropArpQueueFull), 4u);
    m_Clock.AdvanceMs(CArpQueue::kGiveUpMs);
    ArpStartRound(PlatformTickCount());
    EXPECT_EQ(g_ArpQueue.Frames(), 0u);
    EXPECT_EQ(ZeDropCounter(eZeDropArpGaveUp), CArpQueue::kFramesPerAddress);
    EXPECT_TRUE(m_Log.Has("ARP: 10.77.2.2 did not answer, 1 held frame(s) dropped"));
    auto out = Pass(kWan, true, ArpReply(kServerMac, kServer, kWanMac, kWanIp));
    EXPECT_EQ(out.size(), 1u) << "only the answer itself goes on";
    EXPECT_EQ(g_ArpTable.count(kServer), 0u);
}

TEST_F(UdpPath, DhcpPassesWithoutRules) {
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto f = Frame(all, kClientMac, 0, 0xFFFFFFFF, 17, Udp(68, 67, "discover"));
    auto out = Pass(kLan, true, f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(memcmp(out[0].m_Frame, f.data(), f.size()), 0);
    EXPECT_TRUE(m_Log.Has("Auto pass dhcp: 0.0.0.0:68 --> 255.255.255.255:67"));
}

// Only DHCP that stays on its own link skips the rules: a datagram between
// the DHCP ports that the host would forward to another link, or one the
// host forwards onto this one, is judged like any other.
TEST_F(UdpPath, OnlyDhcpOnItsOwnLinkSkipsTheRules) {
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        bool up;
        uint32_t src, dst;
        bool bypass;
    } cases[] = {
        {"a client's broadcast", true, 0, 0xFFFFFFFF, true},
        {"a renewal to the gateway", true, kClient, kLanIp, true},
        {"to the link's directed broadcast", true, kClient, 0x0A4D01FF, true},
        {"the gateway's answer to the link", false, kLanIp, kClient, true},
        {"the host's own discover", false, 0, 0xFFFFFFFF, true},
        {"from the LAN to a server beyond the gateway", true, kClient, kServer, false},
        {"forwarded by the host onto the link", false, kServer, kClient, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Log.Clear();
        const uint8_t* dstMac = c.dst == 0xFFFFFFFF ? all : c.up ? kLanMac : kClientMac;
        const uint8_t* srcMac = c.up ? kClientMac : kLanMac;
        Pass(kLan, c.up, Frame(dstMac, srcMac, c.src, c.dst, 17, Udp(68, 67, "dhcp")));
        EXPECT_EQ(m_Log.Has("Auto pass dhcp"), c.bypass);
    }
}

TEST_F(UdpPath, ExhaustedPoolRefusesTheFlow) {
    CPortPool& pool = g_pFirewall->m_UdpPortPool;
    while (pool.Alloc() != -1) {
    }
    EXPECT_TRUE(FromClient(7).empty());
    EXPECT_TRUE(
        m_Log.Has("udp: no free port in the translation pool, connection 10.77.1.2:40000 --> 10.77.2.2:7"));
    EXPECT_TRUE(m_Log.Has("Can't apply allowing rule. Rejecting udp route connection"));
    EXPECT_TRUE(m_Log.Has("udp algorithm explanation: no free port in the UDP translation pool"));
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 0u);
}

struct Accounts : IZtAccounts {
    int32_t m_User = -1;
    int32_t TryToAutoLoginByIp(uint32_t) override { return m_User; }
    void AddNewUser(int32_t, double, double) override {}
    bool SetIdleTimeout(int32_t, int32_t) override { return false; }
    bool GetBalance(int32_t, double*, double*) override { return false; }
    bool AddBalance(int32_t, double) override { return false; }
    void ClearMacUsers() override {}
    void AddMacUser(const uint8_t*, int32_t) override {}
};

TEST_F(UdpPath, UserChangeForgetsTheFlow) {
    Accounts accounts;
    ZtConfigHooks().m_pAccounts = &accounts;
    accounts.m_User = 5;
    ASSERT_EQ(FromClient(7).size(), 1u);
    accounts.m_User = 6;
    EXPECT_TRUE(FromClient(7).empty());
    EXPECT_TRUE(m_Log.Has("UserId was changed from 5 to 6 - dropping packet"));
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 0u);
    EXPECT_EQ(FromClient(7).size(), 1u); // a new flow for the new user
}

} // namespace

namespace {

using namespace flowlab;

// A port of the gateway's WAN address forwarded to a LAN server.
const char kRedirectRules[] = R"(
 <Rule Name="forward" SourceAdapter="all" DestinationAdapter="all" SourceIp="any" DestinationIp="fw"
       Users="None,All" Action="Allow" RedirectToIp="10.77.1.2" RedirectToPort="7"><Protocol Name="dns"/></Rule>)";

class UdpRedirect : public FlowLab {
protected:
    void SetUp() override {
        Start(kRedirectRules);
        ZeSetProtocolHandler(17, DoUdp);
        g_ArpTable[kClient] = {kClientMac[0], kClientMac[1], kClientMac[2],
                               kClientMac[3], kClientMac[4], kClientMac[5]};
        g_ArpTimeAndTypeTable[kClient] = 0;
    }
    void TearDown() override {
        ZeSetProtocolHandler(17, nullptr);
        FlowLab::TearDown();
    }
};

TEST_F(UdpRedirect, PortOfTheGatewayGoesToTheLanServerAndTheAnswerComesFromTheGateway) {
    auto out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 17, Udp(41000, 53)));
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& q = out[0];
    EXPECT_EQ(uint32_t(q.m_Header.m_Adapter), kLan);
    EXPECT_EQ(q.m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_EQ(Src(q), kServer); // no translation of the source
    EXPECT_EQ(Dst(q), kClient);
    EXPECT_EQ(Port(q, 0), 41000);
    EXPECT_EQ(Port(q, 1), 7);
    EXPECT_EQ(memcmp(q.m_Frame, kClientMac, 6), 0);
    EXPECT_EQ(memcmp(q.m_Frame + 6, kLanMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(q));
    out = Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(7, 41000, "answer")));
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& a = out[0];
    EXPECT_EQ(uint32_t(a.m_Header.m_Adapter), kWan);
    EXPECT_EQ(Src(a), kWanIp); // as the server asked it
    EXPECT_EQ(Port(a, 0), 53);
    EXPECT_EQ(Dst(a), kServer);
    EXPECT_EQ(Port(a, 1), 41000);
    EXPECT_EQ(memcmp(a.m_Frame, kServerMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(a));
}

} // namespace

namespace {

using namespace flowlab;

const char kBroadcastRules[] = R"(
 <Rule Name="names" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any" Users="None,All"
       Action="Allow" BroadcastRetranslateTo="wanside"><Protocol Name="netbios"/></Rule>)";

class UdpBroadcast : public FlowLab {
protected:
    void SetUp() override {
        Start(kBroadcastRules);
        ZeSetProtocolHandler(17, DoUdp);
    }
    void TearDown() override {
        ZeSetProtocolHandler(17, nullptr);
        FlowLab::TearDown();
    }
};

TEST_F(UdpBroadcast, ReachesTheStackAndIsCopiedToTheListedAdapter) {
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto out = Pass(kLan, true, Frame(all, kClientMac, kClient, 0xFFFFFFFF, 17, Udp(137, 137, "name")));
    ASSERT_EQ(out.size(), 2u);
    // Up to the router's stack on the adapter it came from, as it came.
    EXPECT_NE(out[0].m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_EQ(uint32_t(out[0].m_Header.m_Adapter), kLan);
    EXPECT_EQ(memcmp(out[0].m_Frame + 6, kClientMac, 6), 0);
    EXPECT_EQ(Dst(out[0]), 0xFFFFFFFFu);
    // A copy down the WAN side to its directed broadcast, from its own MAC.
    const CZeltrane_Packet0& c = out[1];
    EXPECT_EQ(c.m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_EQ(uint32_t(c.m_Header.m_Adapter), kWan);
    EXPECT_EQ(Src(c), kClient);
    EXPECT_EQ(Dst(c), 0x0A4D02FFu);
    EXPECT_EQ(memcmp(c.m_Frame, all, 6), 0);
    EXPECT_EQ(memcmp(c.m_Frame + 6, kWanMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(c));
    EXPECT_TRUE(
        m_Log.Has("Broadcast retranslation: 10.77.1.2:137 --> 10.77.2.255:137 on adapter wan MTU=1500"));
    // Broadcasts never make a record.
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 0u);
    EXPECT_EQ(g_hUdpRRedirs.GetCount(), 0u);
}

} // namespace

namespace {

using namespace flowlab;

struct Journals : IZeJournals {
    struct Entry {
        std::string name;
        uint32_t address, first, second;
        uint8_t direction;
    };
    std::vector<Entry> m_Entries;
    int32_t GetId(const CQelString&) override { return -1; }
    void Add(const CQelString& name, int32_t, uint32_t address, uint32_t first, uint32_t second,
             uint8_t direction) override {
        m_Entries.push_back({std::string(name.View()), address, first, second, direction});
    }
    void AddById(int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint8_t, const char*, int32_t) override {}
    void UserIdActivity(int32_t) override {}
};

const char kJournalRules[] = R"(
 <Rule Name="deny9998" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any"
       Users="None,All" Action="Deny" Journal="j1"><Protocol Name="blocked"/></Rule>
 <Rule Name="out" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any"
       Users="None,All" Action="Allow" NAT="yes" Journal="j1"><Protocol Name="echo"/></Rule>)";

class UdpJournals : public FlowLab {
protected:
    void SetUp() override {
        Start(kJournalRules);
        ZeSetProtocolHandler(17, DoUdp);
        ZeSetJournals(&m_Journals);
    }
    void TearDown() override {
        ZeSetJournals(nullptr);
        ZeSetProtocolHandler(17, nullptr);
        FlowLab::TearDown();
    }
    Journals m_Journals;
};

TEST_F(UdpJournals, ForwardedAndRefusedDatagramsAreCharged) {
    // Allowed: the rule's journal counts the datagram as it leaves.
    auto f = Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, 7));
    ASSERT_EQ(Pass(kLan, true, f).size(), 1u);
    ASSERT_EQ(m_Journals.m_Entries.size(), 1u);
    EXPECT_EQ(m_Journals.m_Entries[0].name, "j1");
    EXPECT_EQ(m_Journals.m_Entries[0].address, kClient);
    EXPECT_EQ(m_Journals.m_Entries[0].second, uint32_t(f.size() - 14));
    // Denied by a rule whose journal counts leaving frames: nothing.
    EXPECT_TRUE(Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, 9998))).empty());
    EXPECT_EQ(m_Journals.m_Entries.size(), 1u);
    // Refused by the default rule: "Unknown" with the datagram's bytes.
    f = Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, 1234));
    EXPECT_TRUE(Pass(kLan, true, f).empty());
    ASSERT_EQ(m_Journals.m_Entries.size(), 2u);
    EXPECT_EQ(m_Journals.m_Entries[1].name, "Unknown");
    EXPECT_EQ(m_Journals.m_Entries[1].second, uint32_t(f.size() - 14));
    // No route to its destination: "Unknown" too, the datagram refused before
    // any rule, and no record left.
    const uint64_t refused = ZeDropCounter(eZeDropUdpRefused);
    f = Frame(kLanMac, kClientMac, kClient, 0x0A630001, 17, Udp(40000, 7));
    EXPECT_TRUE(Pass(kLan, true, f).empty());
    EXPECT_TRUE(m_Log.Has("udp: No route to host 10.99.0.1"));
    ASSERT_EQ(m_Journals.m_Entries.size(), 3u);
    EXPECT_EQ(m_Journals.m_Entries[2].name, "Unknown");
    EXPECT_EQ(m_Journals.m_Entries[2].address, kClient);
    EXPECT_EQ(m_Journals.m_Entries[2].first, uint32_t(f.size() - 14));
    EXPECT_EQ(ZeDropCounter(eZeDropUdpRefused), refused + 1);
    EXPECT_EQ(g_UdpConnInfo1RemoveList.GetCount(), 1u) << "only the allowed flow's record";
}

} // namespace
