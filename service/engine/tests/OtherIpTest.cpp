// Other IP protocols and the VPN entry over an in-process device: GRE
// routed between two LANs (ARP for the next hop first), refused by a rule,
// without a rule, with an expiring TTL and with the gateway's own source;
// datagrams from the tunnel checked against the sending peer; and the VPN
// address plan read from "vpn.txt".
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/EngineSwitches.h"
#include "service/config/ResolvConf.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/OtherIp.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/ip/VpnEntry.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/UdpFrames.h"
#include "service/engine/tests/OwnAddress.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr uint32_t kLan1 = 5, kLan2 = 6, kVpn = 8;
constexpr uint32_t kGw1 = 0x0A4D0101, kGw2 = 0x0A4D0201; // 10.77.1.1, 10.77.2.1
constexpr uint32_t kClient = 0x0A4D0107, kServer = 0x0A4D0208;
const uint8_t kMac1[6] = {0x02, 0, 0, 0, 1, 1}, kMac2[6] = {0x02, 0, 0, 0, 2, 1};
const uint8_t kClientMac[6] = {0x02, 0, 0, 0, 1, 7}, kServerMac[6] = {0x02, 0, 0, 0, 2, 8};

const char kConfig[] = R"(<Config>
 <IpAddressesLists>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
  <List name="blocked"><Ip value="10.77.2.9"/></List>
  <List name="charged"><Ip value="10.77.2.10"/></List>
  <List name="uncharged"><Ip value="10.77.2.11"/></List>
 </IpAddressesLists>
 <AdaptersLists><List Name="all"><Adapter Name="LAN1"/><Adapter Name="LAN2"/></List></AdaptersLists>
 <NetworkProtocols><Protocol Name="gre" Type="IP" SourcePorts="47"/></NetworkProtocols>
 <Rules>
  <Rule Name="j1" SourceIp="any" DestinationIp="charged" Users="None,All" SourceAdapter="all" DestinationAdapter="all"
        Action="Deny" Journal="gre" JournalIface="Primary"><Protocol Name="gre"/></Rule>
  <Rule Name="j2" SourceIp="any" DestinationIp="uncharged" Users="None,All" SourceAdapter="all"
        DestinationAdapter="all" Action="Deny" Journal="gre"><Protocol Name="gre"/></Rule>
  <Rule Name="nogre" SourceIp="any" DestinationIp="blocked" Users="None,All" SourceAdapter="all" DestinationAdapter="all" Action="Deny"><Protocol Name="gre"/></Rule>
  <Rule Name="g" SourceIp="any" DestinationIp="any" Users="None,All" SourceAdapter="all" DestinationAdapter="all" Action="Allow"><Protocol Name="gre"/></Rule>
 </Rules>
</Config>)";

std::vector<uint8_t> IpFrame(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t src, uint32_t dst,
                             uint8_t protocol, uint8_t ttl, size_t payload) {
    std::vector<uint8_t> f(34 + payload, 0x5A);
    memcpy(f.data(), dstMac, 6);
    memcpy(f.data() + 6, srcMac, 6);
    ZtPut16(f.data() + 12, 0x0800);
    uint8_t* ip = f.data() + 14;
    memset(ip, 0, 20);
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(20 + payload));
    ip[8] = ttl;
    ip[9] = protocol;
    ZtPut32(ip + 12, src);
    ZtPut32(ip + 16, dst);
    FinishIpChecksum(ip);
    return f;
}

class OtherIpTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        ZtConfigHooks() = CZtConfigHooks();
        m_Config = std::make_unique<CConfig>();
        ASSERT_TRUE(m_Config->SetConfig(kConfig, nullptr, true));
        g_pConfig = m_Config.get();
        g_pZeltraneApi = &m_Device;
        ZeClearMibII();
        ArpResetTables(PlatformTickCount());
        AddNic(m_Node1, kLan1, "LAN1", kGw1, kMac1);
        AddNic(m_Node2, kLan2, "LAN2", kGw2, kMac2);
        AddNic(m_VpnNode, kVpn, "VPN", 0x0A01FFFD, kMac1);
        ZeSetVpnNetwork(0x0A010000, 16);
    }
    void TearDown() override {
        for (uint32_t a : {kLan1, kLan2, kVpn})
            g_hAdapters.erase(a);
        ZeClearMibII();
        g_pZeltraneApi = nullptr;
        // The path lets the global lock go while the rules judge.
        if (g_pConfig) {
            EXPECT_EQ(g_pConfig->MatchesUnderGlobalLock(), 0u);
        }
        g_pConfig = nullptr;
        g_VpnAdapterNumber = -4;
        ZeSetVpnPeers(nullptr);
        ZeSetProtocolHandler(-1, nullptr);
        PlatformSetClock(nullptr);
    }
    void AddNic(ZTAdapterNode& node, uint32_t adapter, const char* name, uint32_t ip, const uint8_t* mac) {
        node.m_Info.m_AdapterIndex = adapter;
        memcpy(node.m_Info.m_CurrentMac, mac, 6);
        strcpy(reinterpret_cast<char*>(node.m_Info.m_Name), name);
        g_hAdapters[adapter] = &node;
        auto nic = std::make_unique<CMibII::NicInfo>();
        memcpy(nic->m_Mac, mac, 6);
        nic->m_Ip = ip;
        nic->m_Mask = 0xFFFFFF00;
        nic->m_UserPtr = &node;
        auto route = std::make_unique<CMibII::RouteRec>();
        route->m_Dest = ip & 0xFFFFFF00;
        route->m_Mask = 0xFFFFFF00;
        route->m_NextHop = ip;
        route->m_NicInfo = nic.get();
        g_MibII.m_RoutingTable.push_back(std::move(route));
        ZeTestOwnAddress(ip, nic.get());
        g_MibII.m_NicList.push_back(std::move(nic));
    }
    // DoIp of the frame received on the adapter; the frames put back.
    std::vector<CZeltrane_Packet0> Route(uint32_t adapter, const std::vector<uint8_t>& frame) {
        m_Device.m_Put.clear();
        CQelWin32Locker lock(g_QelGlobalLock, "OtherIpTest");
        lock.Lock(-1);
        CZTIpPacket* d = MakeDatagram(adapter, ZT_PKT_UP, frame);
        lock.UnLock();
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        DoIp(m_Device, *d);
        lock.Lock(-1);
        ZtThePacketPool().FreeIpPacket(d);
        lock.UnLock();
        return m_Device.m_Put;
    }

    CPlatformFakeClock m_Clock;
    CScratchFolder m_Home{CScratchFolder::eHome, "ze-ip"};
    std::unique_ptr<CConfig> m_Config;
    CFakeDevice m_Device;
    CLogCapture m_Log;
    ZTAdapterNode m_Node1, m_Node2, m_VpnNode;
};

TEST_F(OtherIpTest, GreIsRoutedAfterTheNextHopIsResolved) {
    auto frame = IpFrame(kMac1, kClientMac, kClient, kServer, 47, 64, 100);
    auto put = Route(kLan1, frame);
    ASSERT_EQ(put.size(), 1u); // an ARP request for the server first; the datagram waits for a resend
    EXPECT_EQ(ZtGet16(put[0].m_Frame + 12), 0x0806);
    EXPECT_EQ(ZtGet32(put[0].m_Frame + 28), kGw2);
    EXPECT_EQ(ZtGet32(put[0].m_Frame + 38), kServer);
    EXPECT_EQ(uint32_t(put[0].m_Header.m_Adapter), kLan2);
    EXPECT_TRUE(m_Log.Has("IP: Resolving 10.77.2.8"));
    EXPECT_TRUE(m_Log.Has("Allow recv IP protocol 47 10.77.1.7 --> 10.77.2.8 by rule: g"));

    ASSERT_TRUE(CheckArpUpdate(kServer, kServerMac));
    put = Route(kLan1, frame);
    ASSERT_EQ(put.size(), 1u);
    const CZeltrane_Packet0& p = put[0];
    EXPECT_EQ(uint32_t(p.m_Header.m_Adapter), kLan2);
    EXPECT_EQ(uint32_t(p.m_Header.m_Status & ZT_PKT_UP), 0u);
    EXPECT_EQ(memcmp(p.m_Frame, kServerMac, 6), 0);
    EXPECT_EQ(memcmp(p.m_Frame + 6, kMac2, 6), 0);
    EXPECT_EQ(p.m_Frame[14 + 8], 63); // TTL lowered crossing the router
    EXPECT_EQ(ChecksumAdd(p.m_Frame + 14, 20, 0), 0xFFFF);
    EXPECT_EQ(memcmp(p.m_Frame + 34, frame.data() + 34, 100), 0);
}

TEST_F(OtherIpTest, RefusedDatagramsAreDroppedWithTheirReason) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        const char* line;
        EZeDropReason reason;
    } cases[] = {
        {"denied by a rule", IpFrame(kMac1, kClientMac, kClient, 0x0A4D0209, 47, 64, 20),
         "Deny recv IP protocol 47 10.77.1.7 --> 10.77.2.9 by rule: nogre", eZeDropIpRefused},
        {"no rule for ESP", IpFrame(kMac1, kClientMac, kClient, kServer, 50, 64, 20),
         "Reject(deny) recv IP protocol 50", eZeDropIpRefused},
        {"TTL runs out", IpFrame(kMac1, kClientMac, kClient, kServer, 47, 1, 20),
         "TTL expired in ip routed packet", eZeDropTtlExpired},
        {"the gateway's own source", IpFrame(kMac1, kClientMac, kGw2, kServer, 47, 64, 20),
         "Deny incoming IP packet with source Ip=10.77.2.1(our local Ip)", eZeDropOwnSource},
        {"no route", IpFrame(kMac1, kClientMac, kClient, 0x08080808, 47, 64, 20), "Allow recv IP protocol 47",
         eZeDropIpRefused},
    };
    NoteArpRequest(kServer);
    ASSERT_TRUE(CheckArpUpdate(kServer, kServerMac));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_Log.Clear();
        uint64_t before = ZeDropCounter(c.reason);
        EXPECT_TRUE(Route(kLan1, c.frame).empty());
        EXPECT_TRUE(m_Log.Has(c.line));
        EXPECT_EQ(ZeDropCounter(c.reason), before + 1);
    }
}

class CJournals : public IZeJournals {
public:
    int32_t GetId(const CQelString&) override { return -1; }
    void Add(const CQelString& name, int32_t, uint32_t address, uint32_t first, uint32_t second,
             uint8_t direction) override {
        m_Lines.push_back(std::string(name.View()) + " " + std::to_string(address) + " " +
                          std::to_string(first) + " " + std::to_string(second) + " " +
                          std::to_string(direction));
    }
    void AddById(int32_t, int32_t, uint32_t, uint32_t, uint32_t, uint8_t, const char*, int32_t) override {}
    void UserIdActivity(int32_t) override {}
    std::vector<std::string> m_Lines;
};

// A refusal is charged to the rule's journal, or to "Unknown" without one,
// unless the rule counts its journal where the datagram leaves; an allowed
// datagram is charged where it leaves.
TEST_F(OtherIpTest, RefusedAndForwardedDatagramsAreCharged) {
    CJournals journals;
    ZeSetJournals(&journals);
    NoteArpRequest(kServer);
    ASSERT_TRUE(CheckArpUpdate(kServer, kServerMac));
    Route(kLan1, IpFrame(kMac1, kClientMac, kClient, 0x0A4D020A, 47, 64, 30)); // j1: charged
    Route(kLan1, IpFrame(kMac1, kClientMac, kClient, 0x0A4D020B, 47, 64, 30)); // j2: not charged
    Route(kLan1, IpFrame(kMac1, kClientMac, kClient, kServer, 50, 64, 30));    // no rule: "Unknown"
    Route(kLan1, IpFrame(kMac1, kClientMac, kClient, kServer, 47, 64, 30));    // allowed, no journal
    ZeSetJournals(nullptr);
    std::string client = std::to_string(kClient);
    EXPECT_EQ(journals.m_Lines,
              (std::vector<std::string>{"gre " + client + " 0 50 0", "Unknown " + client + " 0 50 0"}));
}

class CPeers : public IZeVpnPeers {
public:
    void LockVpn() override { ++m_Locks; }
    void UnlockVpn() override { --m_Locks; }
    bool HasClientDataLink() override { return m_Link; }
    bool AddressOwner(uint32_t a, int32_t* peer) override {
        if (a != 0x0A010009)
            return false;
        *peer = 4; // 10.1.0.9 belongs to peer 4
        return true;
    }
    uint32_t OwnVpnAddress() override { return 0x0A010002; }
    int32_t LanRangeOwner(uint32_t a) override { return (a >> 8) == 0xC0A807 ? 3 : -2; }
    uint32_t PeerAddress(int32_t peer) override { return peer == 3 || peer == 4 ? 0x0A010003 : 0; }
    bool m_Link = true;
    int32_t m_Locks = 0;
};

std::vector<CZeltrane_Packet0> g_Handled;
void Capture(CZeltraneApi&, CZTIpPacket& d) {
    CZeltrane_Packet0 p{};
    p.m_Header = d.First()->m_Header;
    memcpy(p.m_Frame, d.First()->m_Frame, d.First()->m_Header.m_Length);
    g_Handled.push_back(p);
}

TEST_F(OtherIpTest, TunnelDatagramsMustComeFromThePeerThatOwnsTheirSource) {
    CPeers peers;
    ZeSetVpnPeers(&peers);
    ZeSetProtocolHandler(-1, Capture);
    g_VpnAdapterNumber = int32_t(kVpn);
    auto datagram = [](uint32_t src, size_t length) {
        std::vector<uint8_t> f = IpFrame(kMac1, kClientMac, src, kClient, 47, 64, length - 20);
        return std::vector<uint8_t>(f.begin() + 14, f.end());
    };
    struct Case {
        const char* what;
        uint32_t src;
        size_t length;
        int32_t peer;
        bool accepted;
    } cases[] = {
        {"source of the sending peer", 0x0A010009, 60, 4, true},
        {"source of another peer", 0x0A010009, 60, 3, false},
        {"source outside the VPN range", 0x08080808, 60, 3, true},
        {"the link's own address", 0x0A010002, 60, 3, false},
        {"a bridged LAN range of the peer", 0xC0A80705, 60, 3, true},
        {"an address in the range nobody has", 0x0A010077, 60, 3, false},
        {"sender without an address", 0x08080808, 60, 5, false},
        {"1500 bytes", 0x08080808, 1500, 3, true},
        {"1501 bytes", 0x08080808, 1501, 3, false},
        {"20 bytes", 0x08080808, 20, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_Handled.clear();
        auto b = datagram(c.src, c.length);
        EXPECT_EQ(OnVpnPacketReceived(b.data(), int32_t(b.size()), c.peer, 0), c.accepted);
        EXPECT_EQ(g_Handled.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(peers.m_Locks, 0);
        if (!g_Handled.empty()) {
            const CZeltrane_Packet0& p = g_Handled[0];
            EXPECT_EQ(uint32_t(p.m_Header.m_Adapter), kVpn);
            EXPECT_EQ(uint32_t(p.m_Header.m_Status), ZT_PKT_FROM_TUNNEL | ZT_PKT_UP);
            EXPECT_EQ(memcmp(p.m_Frame, kMac1, 6), 0); // the VPN adapter's MAC
            EXPECT_EQ(p.m_Frame[6], 0x00);
            EXPECT_EQ(p.m_Frame[7], 0x01);
            EXPECT_EQ(ZtGet32(p.m_Frame + 8), 0x0A010003u); // 00:01 and the sender's address
        }
    }
    auto b = datagram(0x08080808, 60);
    g_Handled.clear();
    EXPECT_TRUE(OnVpnPacketReceived(b.data(), int32_t(b.size()), 3, -1));
    ASSERT_EQ(g_Handled.size(), 1u);
    EXPECT_EQ(memcmp(g_Handled[0].m_Frame, "\xFF\xFF\xFF\xFF\xFF\xFF", 6), 0);
    EXPECT_FALSE(OnVpnPacketReceived(b.data(), 19, 3, 0)); // shorter than a header
    b[0] = 0x44;                                           // a header of 4 words
    EXPECT_FALSE(OnVpnPacketReceived(b.data(), int32_t(b.size()), 3, 0));
    peers.m_Link = false;
    b = datagram(0x08080808, 60);
    EXPECT_FALSE(OnVpnPacketReceived(b.data(), int32_t(b.size()), 3, 0));
    g_VpnAdapterNumber = -4;
    peers.m_Link = true;
    EXPECT_FALSE(OnVpnPacketReceived(b.data(), int32_t(b.size()), 3, 0));
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
}

TEST(VpnNetworkTest, PlanFromTheFile) {
    CScratchFolder home(CScratchFolder::eHome, "ze-vpn");
    ZeSetVpnNetwork(0x0A010000, 16);
    LoadVpnNetwork(home.Path().c_str()); // no file: unchanged
    EXPECT_EQ(g_VpnDhcpServerIp, 0x0A01FFFEu);
    EXPECT_EQ(g_VpnClientIp, 0x0A01FFFDu);
    EXPECT_EQ(g_VpnFirstIp, 0x0A010001u);
    EXPECT_EQ(g_VpnLastIp, 0x0A01FFFCu);
    const uint8_t defaultMac[6] = {0x00, 0x01, 0x0A, 0x01, 0xFF, 0xFE};
    EXPECT_EQ(memcmp(g_VpnMac, defaultMac, 6), 0);
    struct Case {
        const char* line;
        uint32_t server;
        uint32_t mask;
    } cases[] = {
        {"192.168.50.0/30\n", 0xC0A832FE, 0xFFFFFF00}, // 30 lies outside 8..24
        {"172.16.5.9/12\n", 0xAC1FFFFE, 0xFFF00000},
        {"0.0.0.0/16\n", 0xAC1FFFFE, 0xFFF00000}, // address 0: unchanged
        {"10.9.0.0\n", 0xAC1FFFFE, 0xFFF00000},   // no prefix: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(home.File("vpn.txt")) << c.line;
        LoadVpnNetwork(home.Path().c_str());
        EXPECT_EQ(g_VpnDhcpServerIp, c.server);
        EXPECT_EQ(g_VpnNetMask, c.mask);
        EXPECT_EQ(g_VpnLastIp, c.server - 2);
        EXPECT_EQ(ZtGet32(g_VpnMac + 2), c.server);
    }
    ZeSetVpnNetwork(0x0A010000, 16);
}

} // namespace
