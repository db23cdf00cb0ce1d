// Next-hop selection over a fixed set of interfaces and routes: routed and
// translated flows, a rule gateway through a dial-up line or off the
// attached networks, an output adapter with and without a usable gateway,
// broadcasts and multicasts, the splitter's kept source port, an exhausted
// translation pool, the ICMP form and the TCP client side.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "service/engine/frame/Arp.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/NextHop.h"
#include "service/records/base/ZeltranePacket.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/OwnAddress.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr uint32_t kLanIp = 0x0A4D0101;    // 10.77.1.1/24, adapter 5
constexpr uint32_t kClient = 0x0A4D0102;   // 10.77.1.2
constexpr uint32_t kWanIp = 0x0A4D0201;    // 10.77.2.1/24, adapter 6
constexpr uint32_t kUpstream = 0x0A4D02FE; // 10.77.2.254, the default route's next hop
constexpr uint32_t kPppIp = 0x64400002;    // 100.64.0.2/32 on a dial-up line, adapter 7
constexpr uint32_t kPppPeer = 0x64400001;
constexpr uint32_t kFar = 0x08080808;
const uint8_t kLanMac[6] = {2, 0, 0, 0, 1, 1}, kWanMac[6] = {2, 0, 0, 0, 2, 1},
              kPppMac[6] = {2, 0, 0, 0, 3, 1};
const uint8_t kPppDest[6] = {2, 0, 0, 0, 3, 2}, kClientMac[6] = {2, 0, 0, 0, 1, 2};
const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class NextHop : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ArpResetTables(PlatformTickCount());
        ZeClearMibII();
        AddNic(1, "lan", kLanIp, 0xFFFFFF00, kLanMac, 5, false);
        AddNic(2, "wan", kWanIp, 0xFFFFFF00, kWanMac, 6, false);
        AddNic(3, "ppp", kPppIp, 0xFFFFFFFF, kPppMac, 7, true);
        AddRoute(0x0A4D0100, 0xFFFFFF00, kLanIp, 0);
        AddRoute(0x0A4D0200, 0xFFFFFF00, kWanIp, 1);
        AddRoute(0, 0, kUpstream, 1);
        AddRoute(kPppPeer, 0xFFFFFFFF, kPppIp, 2);
        AddRoute(0xC6336400, 0xFFFFFF00, 0xC0000201,
                 1); // 198.51.100.0/24 via a next hop on no attached network
        m_Firewall = std::make_unique<CFirewall>();
        g_pFirewall = m_Firewall.get();
    }
    void TearDown() override {
        ClearConnectionRecords();
        g_pFirewall = nullptr;
        m_Firewall.reset();
        ZeClearMibII();
        PlatformSetClock(nullptr);
    }
    void AddNic(uint32_t index, const char* name, uint32_t ip, uint32_t mask, const uint8_t* mac,
                uint32_t adapter, bool wan) {
        auto nic = std::make_unique<CMibII::NicInfo>();
        nic->m_Index = index;
        nic->m_Ip = ip;
        nic->m_Mask = mask;
        memcpy(nic->m_Mac, mac, 6);
        strcpy(nic->m_RealName, name);
        nic->m_IsWan = wan;
        if (wan)
            memcpy(nic->m_DestMac, kPppDest, 6);
        auto& node = m_Nodes.emplace_back(std::make_unique<ZTAdapterNode>());
        node->m_Info.m_AdapterIndex = adapter;
        memcpy(node->m_Info.m_CurrentMac, mac, 6);
        memcpy(node->m_Info.m_Name, name, strlen(name) + 1); // the engine keeps the UTF-8 name there
        node->m_pNic = nic.get();
        nic->m_UserPtr = node.get();
        ZeTestOwnAddress(ip, nic.get());
        g_MibII.m_hIndex2If[index] = nic.get();
        g_MibII.m_NicList.push_back(std::move(nic));
    }
    void AddRoute(uint32_t dest, uint32_t mask, uint32_t via, int nic) {
        auto r = std::make_unique<CMibII::RouteRec>();
        r->m_Dest = dest;
        r->m_Mask = mask;
        r->m_NextHop = via;
        r->m_NicInfo = g_MibII.m_NicList[size_t(nic)].get();
        r->m_IfIndex = r->m_NicInfo->m_Index;
        g_MibII.m_RoutingTable.push_back(std::move(r));
    }
    // A UDP frame from src to dst (received on adapter 5 unless fromStack).
    CZeltrane_Packet Frame(uint32_t src, uint32_t dst, bool fromStack = false,
                           const uint8_t* dstMac = kLanMac) {
        CZeltrane_Packet p{};
        p.m_Header.m_Adapter = 5;
        p.m_Header.m_Status = fromStack ? 0 : ZT_PKT_UP;
        p.m_Header.m_Length = 14 + 28;
        memcpy(p.m_Frame, dstMac, 6);
        memcpy(p.m_Frame + 6, fromStack ? kLanMac : kClientMac, 6);
        ZtPut16(p.m_Frame + 12, 0x0800);
        uint8_t* ip = p.Ip();
        ip[0] = 0x45;
        ip[8] = 64;
        ip[9] = 17;
        ZtPut32(ip + 12, src);
        ZtPut32(ip + 16, dst);
        return p;
    }
    CUdpConnInfo1* Udp(uint32_t src, uint32_t dst, bool fromStack = false) {
        auto* r = new CUdpConnInfo1;
        r->k0 = {src, dst, 40000, 53};
        r->k1 = {dst, src, 53, 40000};
        r->m_bK0InS = fromStack;
        r->m_Kind = fromStack ? 0 : 2;
        r->m_Match.Verdict = 0;
        m_Udp.emplace_back(r);
        return r;
    }

    CPlatformFakeClock m_Clock;
    CScratchFolder m_Home;
    std::vector<std::unique_ptr<ZTAdapterNode>> m_Nodes;
    std::unique_ptr<CFirewall> m_Firewall;
    std::vector<std::unique_ptr<CUdpConnInfo1>> m_Udp;
    CLogCapture m_Log;
};

TEST_F(NextHop, RoutedFlowsWithAndWithoutTranslation) {
    struct Case {
        const char* name;
        bool nat;
        uint32_t natIp;
        uint32_t x; // expected k1.ip_b
    } cases[] = {
        {"plain", false, 0, kClient},
        {"nat to the interface", true, 0, kWanIp},
        {"nat to a given address", true, 0x0A4D0233, 0x0A4D0233},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUdpConnInfo1* r = Udp(kClient, kFar);
        r->m_Match.NatSet = c.nat;
        r->m_Match.NatIpValid = c.natIp != 0;
        r->m_Match.NatIp = c.natIp;
        CZeltrane_Packet p = Frame(kClient, kFar);
        CQelString why;
        ASSERT_TRUE(SelectNextHop(*r, p, why)) << why.CStr();
        EXPECT_EQ(r->m_DstAdapter, 6);
        EXPECT_EQ(r->m_NextHop, kUpstream);
        EXPECT_EQ(r->m_OwnIp, kWanIp);
        EXPECT_TRUE(r->m_bResolveNextHop && r->m_bSrcMacSet);
        EXPECT_EQ(memcmp(r->m_SrcMac, kWanMac, 6), 0);
        EXPECT_EQ(r->m_bK1InS, 0);
        EXPECT_EQ(r->m_bJournalAlt, 1);
        EXPECT_EQ(r->k1.ip_a, kFar);
        EXPECT_EQ(r->k1.ip_b, c.x);
        EXPECT_EQ(r->k1.port_a, 53);
        if (c.nat) {
            EXPECT_GE(r->m_NatPort, 30000);
            EXPECT_EQ(r->k1.port_b, uint16_t(r->m_NatPort));
        } else {
            EXPECT_EQ(r->m_NatPort, -1);
            EXPECT_EQ(r->k1.port_b, 40000);
        }
    }
}

TEST_F(NextHop, RuleGatewayThroughADialUpLine) {
    CUdpConnInfo1* r = Udp(kClient, kFar);
    r->m_Match.GatewayIp = kPppPeer;
    CZeltrane_Packet p = Frame(kClient, kFar);
    CQelString why;
    ASSERT_TRUE(SelectNextHop(*r, p, why)) << why.CStr();
    EXPECT_EQ(r->m_DstAdapter, 7);
    EXPECT_EQ(r->m_Match.XmitToAdapterSet, 1);
    EXPECT_EQ(memcmp(r->m_NextHopMac, kPppDest, 6), 0);
    EXPECT_EQ(memcmp(r->m_SrcMac, kPppMac, 6), 0);
    EXPECT_EQ(r->m_NextHop, 0u);
}

TEST_F(NextHop, GatewayOffTheAttachedNetworks) {
    CQelString why;
    CUdpConnInfo1* r = Udp(kClient, kFar);
    r->m_Match.GatewayIp = 0xC6336401; // routed through 192.0.2.1, which is no attached network
    CZeltrane_Packet p = Frame(kClient, kFar);
    EXPECT_FALSE(SelectNextHop(*r, p, why));
    EXPECT_EQ(why,
              CQelString("XmitGatewayIp == 198.51.100.1 && adapter for next hop(192.0.2.1) route is NULL\n"));
    // With an output adapter that does not exist the gateway shows as ignored.
    r = Udp(kClient, kFar);
    r->m_Match.GatewayIp = 0xC6336401;
    r->m_Match.XmitToAdapterSet = 1;
    r->m_Match.XmitToAdapter = "nosuch";
    why = CQelString();
    EXPECT_FALSE(SelectNextHop(*r, p, why));
    EXPECT_NE(
        strstr(why.CStr(), "XmitGatewayIp == (ignored) && GetAdapterByName(XmitToAdapter==nosuch) == NULL"),
        nullptr)
        << why.CStr();
    // With one that exists the flow leaves there.
    r = Udp(kClient, kFar);
    r->m_Match.GatewayIp = 0xC6336401;
    r->m_Match.XmitToAdapterSet = 1;
    r->m_Match.XmitToAdapter = "wan";
    ASSERT_TRUE(SelectNextHop(*r, p, why));
    EXPECT_EQ(r->m_DstAdapter, 6);
    EXPECT_EQ(r->m_NextHop, kUpstream);
}

TEST_F(NextHop, LimitedBroadcastFromTheLan) {
    CQelString why;
    CUdpConnInfo1* r = Udp(kClient, 0xFFFFFFFF);
    r->m_Match.NatSet = 1;
    CZeltrane_Packet p = Frame(kClient, 0xFFFFFFFF, false, kAll);
    EXPECT_FALSE(SelectNextHop(*r, p, why));
    EXPECT_TRUE(m_Log.Has("Can't apply NAT for receiving (not routed) connections"));
    EXPECT_NE(strstr(why.CStr(), "NAT is used && no specific IP"), nullptr);
    r = Udp(kClient, 0xFFFFFFFF);
    r->m_Match.NatSet = 1;
    r->m_Match.NatIpValid = 1;
    r->m_Match.NatIp = kLanIp;
    ASSERT_TRUE(SelectNextHop(*r, p, why)) << why.CStr();
    EXPECT_EQ(r->m_bK1InS, 1); // delivered up to the router's stack
    EXPECT_EQ(r->m_bJournalAlt, 0);
    EXPECT_EQ(r->m_DstAdapter, 5);
    EXPECT_EQ(memcmp(r->m_NextHopMac, kAll, 6), 0);
    EXPECT_EQ(memcmp(r->m_SrcMac, kLanMac, 6), 0);
}

TEST_F(NextHop, MulticastOfTheRoutersStack) {
    constexpr uint32_t kGroup = 0xEF010203; // 239.1.2.3
    const uint8_t groupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
    CQelString why;
    CUdpConnInfo1* r = Udp(kLanIp, kGroup, true);
    CZeltrane_Packet p = Frame(kLanIp, kGroup, true, groupMac);
    ASSERT_TRUE(SelectNextHop(*r, p, why)) << why.CStr();
    EXPECT_EQ(r->m_DstAdapter, 5);
    EXPECT_EQ(r->m_bResolveNextHop, 0);
    EXPECT_EQ(r->m_bSrcMacSet, 0);
    r = Udp(kLanIp, kGroup, true);
    r->m_Match.XmitToAdapterSet = 1;
    r->m_Match.XmitToAdapter = "wan";
    ASSERT_TRUE(SelectNextHop(*r, p, why)) << why.CStr();
    EXPECT_EQ(r->m_DstAdapter, 6);
    EXPECT_EQ(memcmp(r->m_NextHopMac, groupMac, 6), 0);
    EXPECT_EQ(r->k1.ip_b, kWanIp); // the source becomes the adapter's address
}

TEST_F(NextHop, SplitterMemberOfAOneWayProtocolKeepsTheSourcePort) {
    CQelString why;
    CUdpConnInfo1* r = Udp(kClient, kFar);
    r->m_Match.NatSet = 1;
    r->m_Match.SplitterIndex = 0;
    r->m_Match.Bidirectional = 0;
    CZeltrane_Packet p = Frame(kClient, kFar);
    ASSERT_TRUE(SelectNextHop(*r, p, why));
    EXPECT_EQ(r->k1.ip_b, kWanIp);
    EXPECT_EQ(r->k1.port_b, 40000);
    EXPECT_EQ(r->m_NatPort, -1);
}

// A full pool answers -1: the flow is refused and logged, never given port
// 65535; once a port is free again flows are translated as before.
TEST_F(NextHop, ExhaustedTranslationPoolsRefuseTheFlow) {
    CPortPool& udp = g_pFirewall->m_UdpPortPool;
    std::vector<int32_t> taken;
    for (int32_t v; (v = udp.Alloc()) != -1;)
        taken.push_back(v);
    ASSERT_EQ(taken.size(), size_t(udp.High() - udp.Low() + 1));
    CQelString why;
    CUdpConnInfo1* r = Udp(kClient, kFar);
    r->m_Match.NatSet = 1;
    CZeltrane_Packet p = Frame(kClient, kFar);
    EXPECT_FALSE(SelectNextHop(*r, p, why));
    EXPECT_EQ(r->m_NatPort, -1);
    EXPECT_NE(r->k1.port_b, 65535);
    EXPECT_TRUE(
        m_Log.Has("udp: no free port in the translation pool, connection 10.77.1.2:40000 --> 8.8.8.8:53"));
    EXPECT_NE(strstr(why.CStr(), "no free port"), nullptr);
    udp.Free(taken.back());
    r = Udp(kClient, kFar);
    r->m_Match.NatSet = 1;
    ASSERT_TRUE(SelectNextHop(*r, p, why));
    EXPECT_EQ(r->m_NatPort, taken.back());

    CPortPool& icmp = g_pFirewall->m_IcmpIdPool;
    while (icmp.Alloc() != -1) {
    }
    CIcmpConnInfo1 ping(true);
    ping.k0 = {kClient, kFar, 7, 1};
    ping.m_Match.NatSet = 1;
    p.Ip()[9] = 1;
    EXPECT_FALSE(SelectIcmpNextHop(ping, p));
    EXPECT_EQ(ping.m_NatPort, -1);
    EXPECT_TRUE(m_Log.Has("icmp: no free identifier in the translation pool"));
}

TEST_F(NextHop, IcmpKeysAndTranslation) {
    CZeltrane_Packet p = Frame(kClient, kFar);
    p.Ip()[9] = 1;
    CIcmpConnInfo1 plain(true);
    plain.k0 = {kClient, kFar, 7, 1};
    plain.m_Kind = 2;
    ASSERT_TRUE(SelectIcmpNextHop(plain, p));
    EXPECT_EQ(plain.k1.ip_a, kFar);
    EXPECT_EQ(plain.k1.ip_b, kClient);
    EXPECT_EQ(plain.k1.port_a, 7); // identifier and sequence stay in place
    EXPECT_EQ(plain.k1.port_b, 1);
    EXPECT_EQ(plain.m_DstAdapter, 6);
    CIcmpConnInfo1 nat(true);
    nat.k0 = {kClient, kFar, 7, 1};
    nat.m_Kind = 2;
    nat.m_Match.NatSet = 1;
    ASSERT_TRUE(SelectIcmpNextHop(nat, p));
    EXPECT_EQ(nat.k1.ip_b, kWanIp);
    EXPECT_EQ(nat.k1.port_a, 7);
    EXPECT_EQ(nat.k1.port_b, uint16_t(nat.m_NatPort));
    EXPECT_GE(nat.m_NatPort, 0);
}

TEST_F(NextHop, TcpClientSideIsPointedAtTheFilterServers) {
    // From the router's stack: "send", to port 10002 on the same source.
    CZeltrane_Packet p = Frame(kLanIp, kFar, true);
    p.Ip()[9] = 6;
    CTcpConnInfo2 send;
    CTcpHashKey k{kLanIp, kFar, 40000, 80};
    ASSERT_TRUE(send.FindConnAdapters(p, k, 3, "SYN"));
    EXPECT_STREQ(send.m_pKindText, "send");
    EXPECT_EQ(send.m_Side1.k1.ip_a, kLanIp);
    EXPECT_EQ(send.m_Side1.k1.ip_b, kFar);
    EXPECT_EQ(send.m_Side1.k1.port_a, kZeSendFilterPort);
    EXPECT_EQ(send.m_Side1.k1.port_b, uint16_t(send.m_ProxyPort));
    EXPECT_EQ(send.m_Ttl, 63);
    EXPECT_EQ(send.m_Match.UserId, 3);
    // From the LAN to the Internet: "route", from the LAN adapter's address.
    p = Frame(kClient, kFar);
    p.Ip()[9] = 6;
    CTcpConnInfo2 route;
    k = {kClient, kFar, 40000, 80};
    ASSERT_TRUE(route.FindConnAdapters(p, k, -1, "SYN"));
    EXPECT_STREQ(route.m_pKindText, "route");
    EXPECT_EQ(route.m_Side1.k1.ip_a, kLanIp);
    EXPECT_EQ(route.m_Side1.k1.ip_b, kClient);
    EXPECT_EQ(route.m_Side1.k1.port_a, kZeRecvFilterPort);
    EXPECT_EQ(route.m_Side1.m_bK1Up, 0);
    EXPECT_EQ(route.m_Match.DestinationAdapterName, CQelString("wan"));
    // To one of the router's addresses: "recv".
    CTcpConnInfo2 recv;
    k = {kClient, kWanIp, 40000, 22};
    ASSERT_TRUE(recv.FindConnAdapters(p, k, -1, "SYN"));
    EXPECT_STREQ(recv.m_pKindText, "recv");
    // An interface without an address refuses.
    g_MibII.m_NicList[0]->m_Ip = 0;
    CTcpConnInfo2 none;
    EXPECT_FALSE(none.FindConnAdapters(p, k, -1, "SYN"));
    EXPECT_TRUE(
        m_Log.Has("local ip address is not found for adapter lan, conn: 10.77.1.2:40000 --> 10.77.2.1:22"));
}

} // namespace
