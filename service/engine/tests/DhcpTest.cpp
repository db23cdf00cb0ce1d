// The DHCP servers and the VPN DHCP responder over an in-process device:
// offers from the pool after an unanswered ARP probe, reservations,
// addresses found in use, renewals, NAKs and their options, the choice of
// server by adapter, malformed requests, the cap on waiting requests under
// a flood of made-up MACs, and a bounded mutation run over the parser.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/dnsdhcp/Dhcp.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/dnsdhcp/DhcpServer.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/UdpFrames.h"
#include "service/engine/tests/OwnAddress.h"

namespace {

constexpr uint32_t kLan = 5, kLan2 = 6, kVpn = 8;
constexpr uint32_t kGateway = 0x0A4D0101;  // 10.77.1.1
constexpr uint32_t kGateway2 = 0x0A4E0101; // 10.78.1.1
constexpr uint32_t kFirst = 0x0A4D0164;    // 10.77.1.100
constexpr uint32_t kLast = 0x0A4D0166;     // 10.77.1.102
const uint8_t kGatewayMac[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kClientMac[6] = {0x02, 0, 0, 0, 0, 0x07};
const uint8_t kOtherMac[6] = {0x02, 0, 0, 0, 0, 0x66};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::vector<uint8_t> DhcpMessage(int32_t type, const uint8_t* mac, uint32_t ciaddr, uint32_t requested,
                                 uint32_t serverId = 0, bool broadcast = false) {
    std::vector<uint8_t> d(240, 0);
    d[0] = 1;
    d[1] = 1;
    d[2] = 6;
    ZtPut32(d.data() + 4, 0x11223344);
    if (broadcast)
        ZtPut16(d.data() + 10, 0x8000);
    ZtPut32(d.data() + 12, ciaddr);
    memcpy(d.data() + 28, mac, 6);
    ZtPut32(d.data() + 236, 0x63825363);
    d.insert(d.end(), {53, 1, uint8_t(type)});
    if (requested) {
        d.insert(d.end(), {50, 4, 0, 0, 0, 0});
        ZtPut32(d.data() + d.size() - 4, requested);
    }
    if (serverId) {
        d.insert(d.end(), {54, 4, 0, 0, 0, 0});
        ZtPut32(d.data() + d.size() - 4, serverId);
    }
    d.push_back(255);
    return d;
}

std::map<int, std::vector<uint8_t>> OptionsOf(const std::vector<uint8_t>& d,
                                              std::vector<int>* order = nullptr) {
    std::map<int, std::vector<uint8_t>> o;
    for (size_t i = 240; i < d.size() && d[i] != 255;) {
        if (d[i] == 0) {
            ++i;
            continue;
        }
        if (i + 1 >= d.size() || i + 2 + d[i + 1] > d.size())
            break;
        o[d[i]] = std::vector<uint8_t>(d.begin() + long(i) + 2, d.begin() + long(i) + 2 + d[i + 1]);
        if (order)
            order->push_back(d[i]);
        i += 2 + d[i + 1];
    }
    return o;
}

uint32_t U32(const std::vector<uint8_t>& v) {
    return v.size() >= 4 ? ZtGet32(v.data()) : 0;
}

class DhcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pZeltraneApi = &m_Device;
        ZeClearMibII();
        AddNic(m_Node, kLan, "LAN", kGateway);
        AddNic(m_Node2, kLan2, "LAN2", kGateway2);
        AddNic(m_VpnNode, kVpn, "VPN", 0x0A01FFFD);
        ZeSetVpnNetwork(0x0A010000, 16);
    }
    void TearDown() override {
        ZeDeleteDhcpServers();
        ZeClearMibII();
        g_pZeltraneApi = nullptr;
        g_VpnAdapterNumber = -4;
        g_VpnRouterIp = 0;
    }
    void AddNic(ZTAdapterNode& node, uint32_t adapter, const char* name, uint32_t ip) {
        node.m_Info.m_AdapterIndex = adapter;
        strcpy(reinterpret_cast<char*>(node.m_Info.m_Name), name);
        auto nic = std::make_unique<CMibII::NicInfo>();
        memcpy(nic->m_Mac, kGatewayMac, 6);
        nic->m_Mac[4] = uint8_t(adapter);
        nic->m_Ip = ip;
        nic->m_Mask = 0xFFFFFF00;
        nic->m_UserPtr = &node;
        ZeTestOwnAddress(ip, nic.get());
        g_MibII.m_NicList.push_back(std::move(nic));
    }
    ZtDhcpServerSettings Settings(const char* adapter, uint32_t first, uint32_t last) {
        ZtDhcpServerSettings s;
        s.m_AdapterName = adapter;
        s.m_FirstIp = first;
        s.m_LastIp = last;
        s.m_SubnetMask = 0xFFFFFF00;
        s.m_RouterIp = 0xFFFFFFFF;
        s.m_DnsIp[0] = 0xFFFFFFFF;
        s.m_DomainName = "lan.example";
        return s;
    }
    void Serve(std::vector<ZtDhcpServerSettings> servers) { ZeDhcpServersHook().SetServers(servers); }

    // The request from the client on the adapter; DoDhcp's answer.
    bool Send(uint32_t adapter, const std::vector<uint8_t>& dhcp, const uint8_t* mac = kClientMac,
              uint32_t status = ZT_PKT_UP, uint16_t srcPort = 68, uint16_t dstPort = 67) {
        CQelWin32Locker lock(g_QelGlobalLock, "DhcpTest");
        lock.Lock(-1);
        CZTIpPacket* d =
            MakeDatagram(adapter, status, UdpFrame(kBroadcast, mac, 0, 0xFFFFFFFF, srcPort, dstPort, dhcp));
        lock.UnLock();
        if (!d)
            return false;
        bool taken = DoDhcp(m_Device, *d);
        lock.Lock(-1);
        ZtThePacketPool().FreeIpPacket(d);
        lock.UnLock();
        return taken;
    }
    void ArpReply(uint32_t sender, const uint8_t* mac) {
        CQelWin32Locker lock(g_QelGlobalLock, "DhcpTest");
        lock.Lock(-1);
        ZeDhcpOnArpReply(sender, mac);
        lock.UnLock();
    }
    // Waits (up to 3 s) until the device got n frames; a copy of them.
    std::vector<CZeltrane_Packet0> Frames(size_t n) {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> g(m_Device.m_Mutex);
                if (m_Device.m_Put.size() >= n)
                    return m_Device.m_Put;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> g(m_Device.m_Mutex);
        return m_Device.m_Put;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_Device.m_Mutex);
        m_Device.m_Put.clear();
    }
    static uint32_t ArpTarget(const CZeltrane_Packet0& p) {
        return p.m_Header.m_Length == 42 && ZtGet16(p.m_Frame + 12) == 0x0806 ? ZtGet32(p.m_Frame + 38) : 0;
    }
    static std::vector<uint8_t> Reply(const CZeltrane_Packet0& p) {
        if (ZtGet16(p.m_Frame + 12) != 0x0800)
            return {};
        return UdpPayloadOf(p);
    }

    CFakeDevice m_Device;
    CLogCapture m_Log;
    ZTAdapterNode m_Node, m_Node2, m_VpnNode;
};

TEST_F(DhcpTest, DiscoverGetsThePoolsFirstFreeAddressWithItsOptions) {
    Serve({Settings("LAN", kFirst, kLast)});
    ASSERT_TRUE(Send(kLan, DhcpMessage(1, kClientMac, 0, 0)));
    auto f = Frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(ArpTarget(f[0]), kFirst); // probed first, from the gateway's address
    EXPECT_EQ(ZtGet32(f[0].m_Frame + 28), kGateway);
    EXPECT_EQ(uint32_t(f[0].m_Header.m_Adapter), kLan);
    std::vector<uint8_t> d = Reply(f[1]);
    ASSERT_GE(d.size(), 241u);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(ZtGet32(d.data() + 16), kFirst);
    EXPECT_EQ(ZtGet32(d.data() + 4), 0x11223344u);
    EXPECT_TRUE(UdpChecksumVerifies(f[1]));
    EXPECT_EQ(uint32_t(f[1].m_Header.m_Status & ZT_PKT_UP), 0u);
    EXPECT_EQ(memcmp(f[1].m_Frame, kClientMac, 6), 0);
    EXPECT_EQ(ZtGet32(f[1].m_Frame + 26), kGateway);
    EXPECT_EQ(ZtGet32(f[1].m_Frame + 30), kFirst); // no ciaddr nor source: the offered address
    std::vector<int> order;
    auto o = OptionsOf(d, &order);
    EXPECT_EQ(order, (std::vector<int>{53, 54, 1, 58, 59, 51, 6, 3, 15}));
    EXPECT_EQ(o[53], std::vector<uint8_t>{2});
    EXPECT_EQ(U32(o[54]), kGateway);
    EXPECT_EQ(U32(o[1]), 0xFFFFFF00u);
    EXPECT_EQ(U32(o[51]), 172800u);
    EXPECT_EQ(U32(o[58]), 86400u);
    EXPECT_EQ(U32(o[59]), 151200u);
    EXPECT_EQ(U32(o[6]), kGateway); // "Firewall IP"
    EXPECT_EQ(U32(o[3]), kGateway);
    EXPECT_EQ(std::string(o[15].begin(), o[15].end()), std::string("lan.example", 12));
    EXPECT_TRUE(m_Log.Has("DHCP server: replying DHCPOFFER"));
}

TEST_F(DhcpTest, ReservationAddressInUseRenewalAndNak) {
    ZtDhcpServerSettings s = Settings("LAN", kFirst, kLast);
    s.m_DnsIp[0] = 0; // "System DNS IPs": no option 6
    ZtDhcpServerSettings::Binding b;
    memcpy(b.m_Mac, kClientMac, 6);
    b.m_Ip = kLast;
    s.m_FixedBindings.push_back(b);
    Serve({s});

    // The reserved address, after an unanswered probe.
    ASSERT_TRUE(Send(kLan, DhcpMessage(1, kClientMac, 0, 0)));
    auto f = Frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(ArpTarget(f[0]), kLast);
    EXPECT_EQ(ZtGet32(Reply(f[1]).data() + 16), kLast);
    EXPECT_EQ(OptionsOf(Reply(f[1])).count(6), 0u);

    // Another host answers for the requested pool address: the scan moves
    // on past it (and past the reserved address) and the request is refused.
    Clear();
    ASSERT_TRUE(Send(kLan, DhcpMessage(3, kOtherMac, 0, kFirst), kOtherMac));
    f = Frames(1);
    ASSERT_EQ(ArpTarget(f[0]), kFirst);
    ArpReply(kFirst, kClientMac);
    f = Frames(3);
    ASSERT_EQ(f.size(), 3u);
    uint32_t next = ArpTarget(f[1]);
    EXPECT_NE(next, kFirst);
    EXPECT_NE(next, kLast);
    std::vector<int> order;
    OptionsOf(Reply(f[2]), &order);
    EXPECT_EQ(order, (std::vector<int>{53, 54, 1})); // a NAK carries only these
    EXPECT_EQ(OptionsOf(Reply(f[2]))[53], std::vector<uint8_t>{6});
    EXPECT_EQ(ZtGet32(Reply(f[2]).data() + 16), 0u);

    // A renewal whose client answers the probe for its own address is
    // acknowledged at once.
    Clear();
    ASSERT_TRUE(Send(kLan, DhcpMessage(3, kClientMac, kLast, 0)));
    f = Frames(1);
    ASSERT_EQ(ArpTarget(f[0]), kLast);
    auto started = std::chrono::steady_clock::now();
    ArpReply(kLast, kClientMac);
    f = Frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(OptionsOf(Reply(f[1]))[53], std::vector<uint8_t>{5});
    EXPECT_EQ(ZtGet32(Reply(f[1]).data() + 16), kLast);
    EXPECT_EQ(ZtGet32(f[1].m_Frame + 30), kLast); // to its ciaddr
    (void)started;

    // Outside the pool without a reservation: a scan, then a NAK.
    Clear();
    ASSERT_TRUE(Send(kLan, DhcpMessage(3, kOtherMac, 0, 0x0A4D0105), kOtherMac));
    f = Frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_NE(ArpTarget(f[0]), 0x0A4D0105u);
    EXPECT_EQ(OptionsOf(Reply(f[1]))[53], std::vector<uint8_t>{6});
}

// Two clients whose scans run at the same time are offered the addresses
// their own probes found free, not the last one the scan reached.
TEST_F(DhcpTest, ConcurrentScansOfferEachClientItsOwnProbedAddress) {
    Serve({Settings("LAN", kFirst, kLast)});
    ASSERT_TRUE(Send(kLan, DhcpMessage(1, kClientMac, 0, 0)));
    ASSERT_TRUE(Send(kLan, DhcpMessage(1, kOtherMac, 0, 0), kOtherMac));
    auto f = Frames(4);
    ASSERT_EQ(f.size(), 4u);
    std::map<int, uint32_t> offered; // last MAC byte -> address
    std::vector<uint32_t> probed;
    for (const auto& p : f) {
        if (uint32_t target = ArpTarget(p))
            probed.push_back(target);
        else
            offered[p.m_Frame[5]] = ZtGet32(Reply(p).data() + 16);
    }
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_NE(probed[0], probed[1]);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[kClientMac[5]], probed[0]);
    EXPECT_EQ(offered[kOtherMac[5]], probed[1]);
}

TEST_F(DhcpTest, RequestsGoOnlyToTheServerOfTheirAdapter) {
    Serve({Settings("LAN", kFirst, kLast), Settings("LAN2", 0x0A4E0164, 0x0A4E0166)});
    ASSERT_TRUE(Send(kLan2, DhcpMessage(1, kClientMac, 0, 0)));
    auto f = Frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(ArpTarget(f[0]), 0x0A4E0164u);
    EXPECT_EQ(uint32_t(f[1].m_Header.m_Adapter), kLan2);
    EXPECT_EQ(ZtGet32(Reply(f[1]).data() + 16), 0x0A4E0164u);
    // No server on the VPN adapter's name; the configuration drops LAN2.
    EXPECT_FALSE(Send(kVpn, DhcpMessage(1, kClientMac, 0, 0)));
    Serve({Settings("LAN", kFirst, kLast)});
    EXPECT_FALSE(Send(kLan2, DhcpMessage(1, kClientMac, 0, 0)));
    EXPECT_EQ(m_DhcpServers.size(), 1u);
}

TEST_F(DhcpTest, MalformedAndForeignRequestsAreNotTaken) {
    Serve({Settings("LAN", kFirst, kLast)});
    std::vector<uint8_t> good = DhcpMessage(1, kClientMac, 0, 0);
    // the end option replaced by a host name option that claims 40 bytes and has one
    std::vector<uint8_t> pastEnd(good.begin(), good.end() - 1);
    const uint8_t hostNamePastEnd[] = {12, 40, 'x'};
    pastEnd.insert(pastEnd.end(), std::begin(hostNamePastEnd), std::end(hostNamePastEnd));
    std::vector<uint8_t> reply = good;
    reply[0] = 2;
    struct Case {
        const char* what;
        std::vector<uint8_t> dhcp;
        uint16_t srcPort, dstPort;
    } cases[] = {
        {"shorter than the fixed part", std::vector<uint8_t>(good.begin(), good.begin() + 200), 68, 67},
        {"option length past the end", pastEnd, 68, 67},
        {"a reply", reply, 68, 67},
        {"from port 67", good, 67, 68},
        {"for another server", DhcpMessage(3, kClientMac, 0, kFirst, 0x0A4D01FE), 68, 67},
        {"a release", DhcpMessage(7, kClientMac, kFirst, 0), 68, 67},
        {"no message type", std::vector<uint8_t>(good.begin(), good.begin() + 240), 68, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Send(kLan, c.dhcp, kClientMac, ZT_PKT_UP, c.srcPort, c.dstPort));
    }
    EXPECT_TRUE(Send(kLan, DhcpMessage(3, kClientMac, 0, kFirst, kGateway))); // for this server
}

// A flood of discovers from made-up MACs: the waiting list stays at its
// cap, the oldest requests go first, and the server still answers.
TEST_F(DhcpTest, FloodOfDiscoversKeepsTheWaitingListBounded) {
    Serve({Settings("LAN", 0x0A4D010A, 0x0A4D01FA)});
    std::mt19937 random(7);
    QelSetLogSink([](CProtocolListData*, const CQelString&) { return int32_t(1); });
    size_t most = 0;
    uint64_t dropsBefore = ZeDropCounter(eZeDropDhcpQueueFull);
    for (int i = 0; i < 5000; ++i) {
        uint8_t mac[6] = {0x02,
                          uint8_t(random()),
                          uint8_t(random()),
                          uint8_t(random()),
                          uint8_t(random()),
                          uint8_t(random())};
        Send(kLan, DhcpMessage(1, mac, 0, 0), mac);
        CQelWin32Locker lock(g_QelGlobalLock, "DhcpTest");
        lock.Lock(-1);
        most = std::max(most, m_DhcpServers.front()->Pending());
        lock.UnLock();
    }
    EXPECT_LE(most, CDhcpServer::kMaxPending);
    EXPECT_GT(m_DhcpServers.front()->DroppedRequests(), 0u);
    EXPECT_EQ(ZeDropCounter(eZeDropDhcpQueueFull), dropsBefore + m_DhcpServers.front()->DroppedRequests());
    Clear();
    ASSERT_TRUE(Send(kLan, DhcpMessage(1, kClientMac, 0, 0)));
    bool offered = false;
    for (int i = 0; i < 300 && !offered; ++i) { // the waiting ones are served in turn
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto& p : Frames(0))
            if (!Reply(p).empty() && memcmp(p.m_Frame, kClientMac, 6) == 0)
                offered = true;
    }
    EXPECT_TRUE(offered);
}

TEST_F(DhcpTest, MutatedRequestsNeverCrashTheParser) {
    Serve({Settings("LAN", kFirst, kLast)});
    g_VpnAdapterNumber = int32_t(kVpn);
    QelSetLogSink([](CProtocolListData*, const CQelString&) { return int32_t(1); });
    std::mt19937 random(11);
    std::vector<uint8_t> seed = DhcpMessage(3, kClientMac, 0, kFirst, kGateway);
    seed.insert(seed.end() - 1, {12, 3, 'p', 'c', '1', 55, 4, 1, 3, 6, 15});
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> m = seed;
        for (int e = 0; e < 1 + int(random() % 4); ++e) {
            if (m.size() <= 236)
                break;
            size_t at = 236 + random() % (m.size() - 236);
            if (random() % 3 == 0)
                m.resize(std::max<size_t>(1, at));
            else
                m[at] = uint8_t(random());
        }
        Send(i % 2 ? kLan : kVpn, m, kClientMac, i % 2 ? ZT_PKT_UP : 0);
    }
}

TEST_F(DhcpTest, VpnResponderAnswersTheGatewaysOwnClient) {
    g_VpnAdapterNumber = int32_t(kVpn);
    g_VpnClientIp = 0x0A010007;
    g_VpnRouterIp = 0x0A010001;
    ASSERT_TRUE(Send(kVpn, DhcpMessage(1, kClientMac, 0, 0), kClientMac, 0));
    auto f = Frames(1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NE(uint32_t(f[0].m_Header.m_Status & ZT_PKT_UP), 0u); // up to the gateway's stack
    EXPECT_EQ(memcmp(f[0].m_Frame + 6, g_VpnMac, 6), 0);
    EXPECT_EQ(ZtGet32(f[0].m_Frame + 26), 0x0A01FFFEu);
    EXPECT_TRUE(UdpChecksumVerifies(f[0]));
    std::vector<uint8_t> d = Reply(f[0]);
    EXPECT_EQ(ZtGet32(d.data() + 16), 0x0A010007u);
    auto o = OptionsOf(d);
    EXPECT_EQ(o[53], std::vector<uint8_t>{2});
    EXPECT_EQ(U32(o[51]), 86400u);
    EXPECT_EQ(U32(o[54]), 0x0A01FFFEu);
    EXPECT_EQ(U32(o[1]), 0xFFFF0000u);
    EXPECT_EQ(U32(o[3]), 0x0A010001u);

    Clear();
    ASSERT_TRUE(Send(kVpn, DhcpMessage(3, kClientMac, 0, 0x0A010009), kClientMac, 0));
    f = Frames(1);
    std::vector<int> order;
    OptionsOf(Reply(f[0]), &order);
    EXPECT_EQ(order, (std::vector<int>{53, 54, 1, 3}));
    EXPECT_EQ(OptionsOf(Reply(f[0]))[53], std::vector<uint8_t>{6});

    // The default client address gets no router option; frames received on
    // the VPN adapter are not for the responder.
    Clear();
    g_VpnClientIp = g_VpnDefaultClientIp;
    ASSERT_TRUE(Send(kVpn, DhcpMessage(3, kClientMac, 0, g_VpnDefaultClientIp), kClientMac, 0));
    f = Frames(1);
    EXPECT_EQ(OptionsOf(Reply(f[0]))[53], std::vector<uint8_t>{5});
    EXPECT_EQ(OptionsOf(Reply(f[0])).count(3), 0u);
    EXPECT_FALSE(Send(kVpn, DhcpMessage(1, kClientMac, 0, 0), kClientMac, ZT_PKT_UP));
}

} // namespace
