// The TCP path over an in-process device: segments of no connection (reset
// or dropped by the scan switches), SYNs refused before any rule, by the
// default rule, by Deny, and an allowed SYN whose hand-over fails; then a
// connection driven through its states by hand: the rewritten frames of all
// four keys, the handshake that marks it established, the fast-path
// registration (never through the VPN adapter, never with the switch off),
// and the resets of a closing connection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/Arp.h"
#include "service/engine/Checksum.h"
#include "service/engine/ConnTables.h"
#include "service/engine/DropCounters.h"
#include "service/engine/FastPath.h"
#include "service/engine/Firewall.h"
#include "service/engine/MibII.h"
#include "service/engine/PacketPool.h"
#include "service/engine/PktThread.h"
#include "service/engine/TcpHandOver.h"
#include "service/engine/TcpPath.h"
#include "service/engine/TcpSetup.h"
#include "service/engine/VpnNetwork.h"
#include "service/engine/AntiSynFlood.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"
#include "service/engine/ZeltranePacket.h"
#include "service/engine/tests/FakeDevice.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr uint32_t kLanIp = 0x0A4D0101; // 10.77.1.1/24, adapter 5
constexpr uint32_t kClient = 0x0A4D0102;
constexpr uint32_t kWanIp = 0x0A4D0201; // 10.77.2.1/24, adapter 6
constexpr uint32_t kServer = 0x0A4D0202;
const uint8_t kLanMac[6] = {2, 0, 0, 0, 1, 1}, kWanMac[6] = {2, 0, 0, 0, 2, 1};
const uint8_t kClientMac[6] = {2, 0, 0, 0, 1, 2}, kServerMac[6] = {2, 0, 0, 0, 2, 2};
constexpr uint8_t kFin = 1, kSyn = 2, kRst = 4, kPsh = 8, kAck = 0x10;

const char* const kRules = R"(<Config>
 <Adapters>
  <Adapter name="LAN" RealName="lan" Ip="10.77.1.1" Mask="255.255.255.0" Type="lan"/>
  <Adapter name="WAN" RealName="wan" Ip="10.77.2.1" Mask="255.255.255.0" Type="wan"/>
 </Adapters>
 <AdaptersLists>
  <List Name="LAN"><Adapter Name="lan"/></List>
  <List Name="WAN"><Adapter Name="wan"/></List>
 </AdaptersLists>
 <IpAddressesLists><List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List></IpAddressesLists>
 <NetworkProtocols>
  <Protocol Name="web" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"/>
  <Protocol Name="denied" Type="TCP" SourcePorts="0-65535" DestinationPorts="81"/>
 </NetworkProtocols>
 <Rules>
  <Rule Name="Web" SourceAdapter="LAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        NAT="true" Action="Allow"><Protocol Name="web"/></Rule>
  <Rule Name="Denied" SourceAdapter="LAN" SourceIp="any" DestinationAdapter="WAN" DestinationIp="any" Users="None"
        Action="Deny"><Protocol Name="denied"/></Rule>
 </Rules>
</Config>)";

struct Seg {
    uint32_t src, dst;
    uint16_t sport, dport;
    uint32_t seq = 1000, ack = 0;
    uint8_t flags = kSyn;
    int payload = 0;
    bool fromStack = false;
    uint32_t adapter = 5;
    uint8_t ttl = 64;
    uint16_t mss = 0; // an MSS option when not 0
};

class TcpPath : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ArpResetTables(PlatformTickCount());
        ZeDropResetAll();
        g_MibII = CMibII{};
        AddNic(1, "lan", kLanIp, kLanMac, 5);
        AddNic(2, "wan", kWanIp, kWanMac, 6);
        AddRoute(0x0A4D0100, 0xFFFFFF00, kLanIp, 0);
        AddRoute(0x0A4D0200, 0xFFFFFF00, kWanIp, 1);
        m_Firewall = std::make_unique<CFirewall>();
        g_pFirewall = m_Firewall.get();
        ASSERT_NE(g_pConfig, nullptr);
        ASSERT_TRUE(g_pConfig->SetConfig(CQelString(kRules), nullptr, true));
        g_pZeltraneApi = &m_Device;
        m_Saved = Settings;
        g_VpnAdapterNumber = -4;
    }
    void TearDown() override {
        for (CTcpConnInfo2* r : m_Records)
            delete r;
        ClearConnectionRecords();
        g_pZeltraneApi = nullptr;
        Settings = m_Saved;
        g_VpnAdapterNumber = -4;
        g_pFirewall = nullptr;
        m_Firewall.reset();
        g_hAdapters.clear();
        g_MibII = CMibII{};
        PlatformSetClock(nullptr);
    }
    void AddNic(uint32_t index, const char* name, uint32_t ip, const uint8_t* mac, uint32_t adapter) {
        auto nic = std::make_unique<CMibII::NicInfo>();
        nic->m_Index = index;
        nic->m_Ip = ip;
        nic->m_Mask = 0xFFFFFF00;
        memcpy(nic->m_Mac, mac, 6);
        strcpy(nic->m_RealName, name);
        auto& node = m_Nodes.emplace_back(std::make_unique<ZTAdapterNode>());
        node->m_Info.m_AdapterIndex = adapter;
        node->m_Info.m_MaxFrameSize = 1500;
        memcpy(node->m_Info.m_CurrentMac, mac, 6);
        memcpy(node->m_Info.m_Name, name, strlen(name) + 1);
        node->m_pNic = nic.get();
        nic->m_UserPtr = node.get();
        g_hAdapters[adapter] = node.get();
        g_MibII.m_hIp2If[ip] = nic.get();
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

    // Feeds one segment to DoTcp as a datagram of one frame.
    void Feed(const Seg& s) {
        CZeltrane_Packet* p = &m_Frame;
        *p = CZeltrane_Packet{};
        p->m_Header.m_Adapter = s.adapter;
        p->m_Header.m_Status = s.fromStack ? 0 : ZT_PKT_UP;
        int opt = s.mss ? 4 : 0;
        p->m_Header.m_Length = uint32_t(54 + opt + s.payload);
        memcpy(p->m_Frame, s.fromStack ? kClientMac : kLanMac, 6);
        memcpy(p->m_Frame + 6, s.fromStack ? kLanMac : kClientMac, 6);
        ZtPut16(p->m_Frame + 12, 0x0800);
        uint8_t* ip = p->Ip();
        ip[0] = 0x45;
        ZtPut16(ip + 2, uint16_t(40 + opt + s.payload));
        ip[8] = s.ttl;
        ip[9] = 6;
        ZtPut32(ip + 12, s.src);
        ZtPut32(ip + 16, s.dst);
        uint8_t* t = ip + 20;
        if (opt) {
            t[20] = 2, t[21] = 4;
            ZtPut16(t + 22, s.mss);
        }
        ZtPut16(t, s.sport);
        ZtPut16(t + 2, s.dport);
        ZtPut32(t + 4, s.seq);
        ZtPut32(t + 8, s.ack);
        t[12] = uint8_t((20 + opt) / 4 << 4);
        t[13] = s.flags;
        ZtPut16(t + 14, 8192);
        for (int i = 0; i < s.payload; ++i)
            t[20 + opt + i] = uint8_t(i);
        FinishTcpChecksums(ip, t);
        CZTIpPacket d;
        d.m_Fragments.PushBack(p);
        d.m_nFragments = 1;
        d.m_PayloadLength = 20 + opt + s.payload;
        DoTcp(m_Device, d);
        d.m_Fragments.Remove(p);
    }
    size_t Sent() { return m_Device.m_Put.size(); }
    const CZeltrane_Packet0& Last() { return m_Device.m_Put.back(); }
    static const uint8_t* IpOf(const CZeltrane_Packet0& p) { return p.m_Frame + 14; }
    static bool ValidChecksums(const CZeltrane_Packet0& p) {
        uint8_t copy[1600];
        int len = ZtGet16(IpOf(p) + 2);
        memcpy(copy, IpOf(p), size_t(len));
        uint16_t want = ZtGet16(copy + 36);
        if (ChecksumAdd(copy, 20, 0) != 0xFFFF)
            return false;
        FinishTcpChecksums(copy, copy + 20);
        return ZtGet16(copy + 36) == want;
    }
    static CTcpHashKey KeyOf(const CZeltrane_Packet0& p) {
        const uint8_t* ip = IpOf(p);
        return {ZtGet32(ip + 12), ZtGet32(ip + 16), ZtGet16(ip + 20), ZtGet16(ip + 22)};
    }
    CTcpConnInfo2* Find(const CTcpHashKey& k, bool s) {
        CTcpHashData* d = (s ? g_hTcpSRedirs : g_hTcpRRedirs).Lookup(k);
        return d ? d->Tcp() : nullptr;
    }
    // A connection admitted and handed over by hand (no filter threads
    // here): both sides in the tables, the kept SYN released (state 3).
    CTcpConnInfo2* Connection(uint16_t clientPort) {
        Feed({kClient, kServer, clientPort, 80});
        CTcpConnInfo2* r = Find({kClient, kServer, clientPort, 80}, false);
        EXPECT_NE(r, nullptr);
        if (!r)
            return nullptr;
        MoveTcpRecord(r, CTcpConnInfo2::eListNone);
        r->m_Side2.k0.ip_a = kWanIp;
        r->m_Side2.k0.port_a = 33000;
        r->m_Side2.k1.port_b = 33000;
        EXPECT_EQ(r->AddToHashes(false), 0);
        r->m_State = CTcpConnInfo2::eStateSynReleased;
        m_Records.push_back(r);
        return r;
    }

    // A record for the client's SYN as the TCP path makes it before its rule.
    CTcpConnInfo2* SynRecord(const Seg& s) {
        m_Setup = Seg(s);
        BuildFrame(s);
        auto* r = new CTcpConnInfo2(6);
        m_Records.push_back(r);
        // (fails for a destination without a route, with side 1 and the kind set)
        r->FindConnAdapters(m_Frame, {s.src, s.dst, s.sport, s.dport}, -1, "");
        r->m_Match.Verdict = 0;
        return r;
    }
    bool Setup(CTcpConnInfo2& r, CQelString& why) {
        CZTIpPacket d;
        d.m_Fragments.PushBack(&m_Frame);
        d.m_nFragments = 1;
        d.m_PayloadLength = 20;
        bool ok = ProcessTcpPacket(r, d, why);
        d.m_Fragments.Remove(&m_Frame);
        return ok;
    }
    void BuildFrame(const Seg& s) {
        m_Frame = CZeltrane_Packet{};
        m_Frame.m_Header.m_Adapter = s.adapter;
        m_Frame.m_Header.m_Status = s.fromStack ? 0 : ZT_PKT_UP;
        m_Frame.m_Header.m_Length = 54;
        memcpy(m_Frame.m_Frame, kLanMac, 6);
        memcpy(m_Frame.m_Frame + 6, kClientMac, 6);
        uint8_t* ip = m_Frame.Ip();
        ip[0] = 0x45;
        ZtPut16(ip + 2, 40);
        ip[8] = s.ttl;
        ip[9] = 6;
        ZtPut32(ip + 12, s.src);
        ZtPut32(ip + 16, s.dst);
    }

    Seg m_Setup{0, 0, 0, 0};
    CPlatformFakeClock m_Clock;
    CScratchFolder m_Home;
    CFakeDevice m_Device;
    CZeltrane_Packet m_Frame;
    std::vector<std::unique_ptr<ZTAdapterNode>> m_Nodes;
    std::unique_ptr<CFirewall> m_Firewall;
    std::vector<CTcpConnInfo2*> m_Records;
    ZtSettings m_Saved;
    CLogCapture m_Log;
};

TEST_F(TcpPath, SegmentsOfNoConnectionAreResetOrDroppedByTheScanSwitches) {
    struct Case {
        const char* name;
        uint8_t flags;
        bool ZtSettings::*sw;
        const char* blockedLine;
    } cases[] = {
        {"NULL", 0x00, &ZtSettings::m_TcpNullScanBlock, "Deny tcp NULL scan packet"},
        {"ACK", kAck, &ZtSettings::m_TcpAckScanBlock, "Deny tcp ACK scan packet"},
        {"FIN", kFin, &ZtSettings::m_TcpFinScanBlock, "Deny tcp FIN scan packet"},
        {"Xmas", 0x29, &ZtSettings::m_TcpXmasScanBlock, "Deny tcp Xmas scan packet"},
        {"data", kPsh | kAck, &ZtSettings::m_TcpOtherScanBlock, "Deny tcp packet with flags"},
    };
    for (const Case& c : cases) {
        for (bool on : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (on ? " blocked" : " open"));
            Settings.*c.sw = on;
            m_Log.Clear();
            size_t before = Sent();
            Feed({kClient, kServer, 40000, 82, 5000, 7000, c.flags});
            if (on) {
                EXPECT_EQ(Sent(), before);
                EXPECT_TRUE(m_Log.Has(c.blockedLine));
                continue;
            }
            ASSERT_EQ(Sent(), before + 1);
            const CZeltrane_Packet0& r = Last();
            EXPECT_EQ(uint32_t(r.m_Header.m_Status & ZT_PKT_UP), 0u); // back down to the client
            EXPECT_EQ(KeyOf(r), (CTcpHashKey{kServer, kClient, 82, 40000}));
            EXPECT_EQ(IpOf(r)[33] & kRst, kRst);
            EXPECT_TRUE(ValidChecksums(r));
            EXPECT_TRUE(m_Log.Has("Reset tcp recv packet with flags"));
        }
    }
    // A RST is dropped whatever the switches say; so is a scan from the own stack never.
    size_t before = Sent();
    Feed({kClient, kServer, 40000, 82, 1, 0, kRst});
    EXPECT_EQ(Sent(), before);
    EXPECT_EQ(ZeDropCounter(eZeDropTcpUnknownRst), 1u);
    Settings.m_TcpXmasScanBlock = true;
    Feed({kWanIp, kServer, 40000, 82, 1, 0, 0x29, 0, true});
    EXPECT_EQ(Sent(), before + 1);
    EXPECT_EQ(uint32_t(Last().m_Header.m_Status & ZT_PKT_UP), ZT_PKT_UP); // the reset goes up to the stack
}

TEST_F(TcpPath, SynsRefusedBeforeAnyRule) {
    Feed({0, kServer, 40000, 80});
    EXPECT_EQ(ZeDropCounter(eZeDropTcpZeroSource), 1u);
    Feed({kLanIp, kServer, 40000, 80});
    EXPECT_EQ(ZeDropCounter(eZeDropTcpOwnSource), 1u);
    EXPECT_TRUE(m_Log.Has("(our local Ip)"));
    Seg data{kClient, kServer, 40000, 80};
    data.payload = 10;
    Feed(data);
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSynPayload), 1u);
    EXPECT_TRUE(m_Log.Has("deny tcp syn packet: IpPktLength(=30) != TCP_HeaderLength"));
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), 0u);
}

TEST_F(TcpPath, TheRulesDecide) {
    // No rule: the default rule rejects with a reset answering the SYN.
    Feed({kClient, kServer, 40000, 82, 1000});
    ASSERT_EQ(Sent(), 1u);
    EXPECT_EQ(IpOf(Last())[33], kRst | kAck);
    EXPECT_EQ(ZtGet32(IpOf(Last()) + 28), 1001u);
    EXPECT_TRUE(m_Log.Has("Reject tcp route connection 10.77.1.2:40000 --> 10.77.2.2:82"));
    // Deny: silence.
    Feed({kClient, kServer, 40001, 81});
    EXPECT_EQ(Sent(), 1u);
    EXPECT_TRUE(m_Log.Has("Deny tcp route connection 10.77.1.2:40001 --> 10.77.2.2:81"));
    EXPECT_EQ(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), 0u);
    // TTL 1: rejected.
    Seg ttl{kClient, kServer, 40002, 80};
    ttl.ttl = 1;
    Feed(ttl);
    EXPECT_EQ(Sent(), 2u);
    EXPECT_TRUE(m_Log.Has("TTL expired, reject tcp route connection"));
    // Allow: admitted with its client side in the tables; without filter
    // servers the hand-over fails, the record closes and answers with resets.
    Feed({kClient, kServer, 40003, 80, 5000});
    EXPECT_TRUE(m_Log.Has("Allow tcp route connection 10.77.1.2:40003 --> 10.77.2.2:80"));
    EXPECT_TRUE(m_Log.Has("DoTcpConnect(): catch(int: -11)"));
    CTcpConnInfo2* r = Find({kClient, kServer, 40003, 80}, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_State, CTcpConnInfo2::eStateReset);
    EXPECT_EQ(r->m_nList, CTcpConnInfo2::eListRemoveFast);
    EXPECT_EQ(r->m_Side1.k1, (CTcpHashKey{kLanIp, kClient, 10001, uint16_t(r->m_ProxyPort)}));
    EXPECT_EQ(r->m_Side2.k0, (CTcpHashKey{0, kServer, 0, 80}));
    EXPECT_EQ(r->m_Side2.k1, (CTcpHashKey{kServer, kWanIp, 80, 0}));
    EXPECT_EQ(r->m_Ttl, 63);
    EXPECT_FALSE(r->m_Syn.empty());
    Feed({kClient, kServer, 40003, 80, 5000}); // the client's SYN again
    ASSERT_EQ(Sent(), 3u);
    EXPECT_EQ(IpOf(Last())[33] & kRst, kRst);
    // The housekeeping frees it 2 s later.
    m_Clock.AdvanceMs(2000);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(Find({kClient, kServer, 40003, 80}, false), nullptr);
}

TEST_F(TcpPath, ForwardingRewritesEveryKeyAndRegistersTheFastPathOnce) {
    Settings.m_KernelModeTcpOptimization = true;
    const int64_t registeredBefore = ZeFastPathRegisteredCount();
    CTcpConnInfo2* r = Connection(40010);
    ASSERT_NE(r, nullptr);
    const uint16_t P = uint16_t(r->m_ProxyPort);
    struct Step {
        const char* name;
        Seg seg;
        CTcpHashKey out;
        bool up;
        uint32_t adapter;
        int ttl;
    } steps[] = {
        {"the client's SYN again, to the listener",
         {kClient, kServer, 40010, 80, 5000, 0, kSyn},
         {kClient, kLanIp, P, 10001},
         true,
         5,
         64},
        {"the listener's SYN-ACK, to the client",
         {kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true},
         {kServer, kClient, 80, 40010},
         false,
         5,
         64},
        {"the client's ACK: established",
         {kClient, kServer, 40010, 80, 5001, 9001, kAck},
         {kClient, kLanIp, P, 10001},
         true,
         5,
         64},
        {"the filter's data, to the server",
         {kWanIp, kServer, 33000, 80, 1, 1, kAck | kPsh, 100, true, 6},
         {kWanIp, kServer, 33000, 80},
         false,
         6,
         63},
        {"the server's answer, to the filter",
         {kServer, kWanIp, 80, 33000, 1, 101, kAck, 0, false, 6},
         {kServer, kWanIp, 80, 33000},
         true,
         6,
         64},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        size_t before = Sent();
        Feed(st.seg);
        ASSERT_EQ(Sent(), before + 1);
        const CZeltrane_Packet0& f = Last();
        EXPECT_EQ(KeyOf(f), st.out);
        EXPECT_EQ((f.m_Header.m_Status & ZT_PKT_UP) != 0, st.up);
        EXPECT_EQ(uint32_t(f.m_Header.m_Adapter), st.adapter);
        EXPECT_EQ(IpOf(f)[8], st.ttl);
        EXPECT_TRUE(ValidChecksums(f));
    }
    EXPECT_TRUE(r->m_bEstablished);
    EXPECT_TRUE(r->m_bFastPathRegistered);
    EXPECT_EQ(FastPathKeyBits(r->m_OptRecord), r->m_KeyFlags);
    EXPECT_EQ(uint32_t(r->m_OptRecord.m_Target[2]), 6u);
    EXPECT_EQ(int32_t(r->m_OptRecord.m_Ttl2), 63);
    EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore + 1);
    // A further frame registers nothing again.
    Feed({kServer, kWanIp, 80, 33000, 1, 101, kAck, 0, false, 6});
    EXPECT_TRUE(r->m_bFastPathRegistered);
    EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore + 1);
    // Closing: segments are answered with resets, RSTs dropped; the
    // registration is withdrawn when the keys go.
    r->m_State = CTcpConnInfo2::eStateReset;
    size_t before = Sent();
    Feed({kClient, kServer, 40010, 80, 5001, 9001, kAck | kPsh, 10});
    ASSERT_EQ(Sent(), before + 1);
    EXPECT_EQ(IpOf(Last())[33], kRst);
    Feed({kClient, kServer, 40010, 80, 5011, 9001, kRst});
    EXPECT_EQ(Sent(), before + 1);
    r->RemoveFromHashes(0xF);
    EXPECT_FALSE(r->m_bFastPathRegistered);
    EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore);
}

TEST_F(TcpPath, NoFastPathWithTheSwitchOffOrThroughTheVpnAdapter) {
    for (bool vpn : {false, true}) {
        SCOPED_TRACE(vpn ? "the VPN adapter" : "the switch off");
        Settings.m_KernelModeTcpOptimization = vpn;
        g_VpnAdapterNumber = vpn ? 6 : -4;
        uint16_t port = vpn ? 40021 : 40020;
        CTcpConnInfo2* r = Connection(port);
        ASSERT_NE(r, nullptr);
        const uint16_t P = uint16_t(r->m_ProxyPort);
        Feed({kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true});
        Feed({kClient, kServer, port, 80, 5001, 9001, kAck});
        Feed({kWanIp, kServer, 33000, 80, 1, 1, kAck, 0, true, 6});
        Feed({kServer, kWanIp, 80, 33000, 1, 1, kAck, 0, false, 6});
        Feed({kClient, kServer, port, 80, 5001, 9001, kAck});
        EXPECT_FALSE(r->m_bFastPathRegistered);
        EXPECT_EQ(r->m_bEstablished, vpn ? 1 : 0); // with the switch off the path never learns key 1
        r->RemoveFromHashes(0xF);
    }
}

TEST_F(TcpPath, TheVpnLinkSetsTheMssOfSynsThroughTheVpnAdapter) {
    // A SYN-ACK of the VPN server with MSS 1300 lowers the link's MSS.
    CTcpConnInfo2* r = Connection(40030);
    ASSERT_NE(r, nullptr);
    g_VpnServerIp = kServer;
    g_VpnServerPort = 80;
    g_VpnLinkMss = 1460;
    Seg synAck{kLanIp, kClient, 10001, uint16_t(r->m_ProxyPort), 9000, 5001, kSyn | kAck, 0, true};
    synAck.mss = 1300;
    Feed(synAck);
    EXPECT_EQ(g_VpnLinkMss, 1300);
    g_VpnServerIp = 0;
    // A later SYN arriving on the VPN adapter carries 1247 at most, with a
    // valid checksum, in the SYN the record keeps.
    g_VpnAdapterNumber = 5;
    Seg syn{kClient, kServer, 40031, 80};
    syn.mss = 1460;
    Feed(syn);
    CTcpConnInfo2* s = Find({kClient, kServer, 40031, 80}, false);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->m_Syn.size(), sizeof(ZTPacketHeader) + 58);
    const uint8_t* ip = s->m_Syn.data() + sizeof(ZTPacketHeader) + 14;
    EXPECT_EQ(ZtGet16(ip + 42), 1247);
    uint8_t copy[64];
    memcpy(copy, ip, 44);
    uint16_t want = ZtGet16(copy + 36);
    FinishTcpChecksums(copy, copy + 20);
    EXPECT_EQ(ZtGet16(copy + 36), want);
    // A smaller MSS stays as it is.
    syn.sport = 40032;
    syn.mss = 1000;
    Feed(syn);
    s = Find({kClient, kServer, 40032, 80}, false);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ZtGet16(s->m_Syn.data() + sizeof(ZTPacketHeader) + 14 + 42), 1000);
    g_VpnLinkMss = 1460;
}

TEST_F(TcpPath, TheServerSideOfAnAllowedConnection) {
    constexpr uint32_t kOtherLan = 0x0A4D0109; // 10.77.1.9, a redirect target on the LAN
    struct Case {
        const char* name;
        Seg syn;
        void (*rule)(RuleMatchInfo&);
        bool ok;
        const char* why;
        CTcpHashKey k2, k3;
        uint8_t k2Up, toNetwork, resolve;
        uint32_t nextHop;
    } cases[] = {
        {"routed with NAT",
         {kClient, kServer, 40000, 80},
         [](RuleMatchInfo& m) { m.NatSet = 1; },
         true,
         "",
         {0, kServer, 0, 80},
         {kServer, kWanIp, 80, 0},
         0,
         1,
         0,
         0},
        {"routed, no NAT",
         {kClient, kServer, 40000, 80},
         [](RuleMatchInfo&) {},
         true,
         "",
         {0, kServer, 0, 80},
         {kServer, kClient, 80, 0},
         0,
         1,
         0,
         0},
        {"a specific NAT address",
         {kClient, kServer, 40000, 80},
         [](RuleMatchInfo& m) { m.NatSet = m.NatIpValid = 1, m.NatIp = 0x0A4D0233; },
         true,
         "",
         {0, kServer, 0, 80},
         {kServer, 0x0A4D0233, 80, 0},
         0,
         1,
         0,
         0},
        {"redirected to a LAN host and port",
         {kClient, kServer, 40000, 80},
         [](RuleMatchInfo& m) {
             m.RedirectIpSet = m.RedirectPortSet = 1, m.RedirectIp = 0x0A4D0109, m.RedirectPort = 8080;
         },
         true,
         "",
         {0, kOtherLan, 0, 8080},
         {kOtherLan, kClient, 8080, 0},
         0,
         1,
         1,
         kOtherLan},
        {"to the router itself",
         {kClient, kLanIp, 40000, 80},
         [](RuleMatchInfo&) {},
         true,
         "",
         {0, kClient, 0, 10003},
         {kLanIp, kClient, 80, 40000},
         1,
         0,
         1,
         0},
        {"to the router itself with NAT",
         {kClient, kLanIp, 40000, 80},
         [](RuleMatchInfo& m) { m.NatSet = 1; },
         false,
         "DstIp==10.77.1.1 is a interface IP && Nat option is specified (not SpecificNat IP)\n",
         {},
         {},
         0,
         0,
         0,
         0},
        {"from the router's own stack",
         {kWanIp, kServer, 40000, 80, 1000, 0, kSyn, 0, true, 6},
         [](RuleMatchInfo& m) { m.NatSet = 1; },
         true,
         "",
         {0, kServer, 0, 10003},
         {kServer, kWanIp, 80, 0},
         0,
         1,
         0,
         0},
        {"to 127.0.0.1 without a route",
         {kClient, 0x7F000001, 40000, 80},
         [](RuleMatchInfo&) {},
         true,
         "",
         {0, 0x7F000001, 0, 80},
         {0x7F000001, kClient, 80, 0},
         0,
         1,
         0,
         0},
        {"to an address without a route",
         {kClient, 0x08080808, 40000, 80},
         [](RuleMatchInfo&) {},
         false,
         "DstIp==8.8.8.8 is not a interface IP && FindBestRoute(8.8.8.8) == NULL && DstIp != 127.0.0.1\n",
         {},
         {},
         0,
         0,
         0,
         0},
        {"a gateway without a route",
         {kClient, kServer, 40000, 80},
         [](RuleMatchInfo& m) { m.GatewayIp = 0x08080808; },
         false,
         "FindBestRoute(XmitGatewayIp==8.8.8.8): r == NULL && m_bXmitToAdapter == false\n",
         {},
         {},
         0,
         0,
         0,
         0},
        {"the same gateway ignored for a transmit adapter",
         {kClient, kServer, 40000, 80},
         [](RuleMatchInfo& m) {
             m.GatewayIp = 0x08080808, m.XmitToAdapterSet = 1, m.XmitToAdapter = "wan", m.NatSet = 1;
         },
         true,
         "",
         {0, kServer, 0, 80},
         {kServer, kWanIp, 80, 0},
         0,
         1,
         1,
         kServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTcpConnInfo2* r = SynRecord(c.syn);
        c.rule(r->m_Match);
        CQelString why;
        ASSERT_EQ(Setup(*r, why), c.ok) << why.CStr();
        if (!c.ok) {
            EXPECT_EQ(std::string(why.CStr()), c.why);
            continue;
        }
        EXPECT_EQ(r->m_Side2.k0, c.k2);
        EXPECT_EQ(r->m_Side2.k1, c.k3);
        EXPECT_EQ(r->m_Side2.m_bK0Up, c.k2Up);
        EXPECT_EQ(r->m_Side2.m_bK1Up, 1);
        EXPECT_EQ(r->m_bSide2ToNetwork, c.toNetwork);
        EXPECT_EQ(r->m_bResolveSide2, c.resolve);
        EXPECT_EQ(r->m_Side2NextHop, c.nextHop);
        EXPECT_TRUE(r->m_bHaveServerReturn);
    }
}

TEST_F(TcpPath, TheAntiSynFloodTableAndFreeingPortsForNewConnections) {
    // Refused by the table: verdict 3, nothing counted.
    CTcpConnInfo2* r = SynRecord({kClient, kServer, 40000, 80});
    r->m_Match.AntiSynFlood = 1;
    m_Clock.AdvanceMs(5000);
    g_AntiSynFlood1.m_BlockTick = PlatformTickCount();
    CQelString why;
    EXPECT_FALSE(Setup(*r, why));
    EXPECT_EQ(r->m_Match.Verdict, 3);
    EXPECT_FALSE(r->m_bAntiSynCounted);
    EXPECT_TRUE(m_Log.Has("g_AntiSynFlood1.Add(10.77.1.2) - false, xx = -1"));
    g_AntiSynFlood1.m_BlockTick = 0;
    r = SynRecord({kClient, kServer, 40001, 80});
    r->m_Match.AntiSynFlood = 1;
    EXPECT_TRUE(Setup(*r, why));
    EXPECT_TRUE(r->m_bAntiSynCounted);
    // With half of the port pool in use the two oldest hand-overs go, those
    // still waiting for the filter's connect first.
    CPortPool& pool = g_pFirewall->m_TcpPortPool;
    while (pool.InUse() < (pool.High() - pool.Low()) / 2)
        pool.Alloc();
    CZtFilterSockThread thread;
    std::vector<CTcpConnInfo2*> waiting;
    for (int i = 0; i < 3; ++i) {
        auto* w = new CTcpConnInfo2(6);
        m_Records.push_back(w);
        w->m_pThread = &thread;
        MoveTcpRecord(w, i < 2 ? CTcpConnInfo2::eListSyn : CTcpConnInfo2::eListWaitForAccept);
        waiting.push_back(w);
    }
    MoveTcpRecord(waiting[1], CTcpConnInfo2::eListWaitForAccept);
    r = SynRecord({kClient, kServer, 40002, 80});
    EXPECT_TRUE(Setup(*r, why));
    EXPECT_TRUE(waiting[0]->m_bClosedForResources); // the SYN list first
    EXPECT_TRUE(waiting[2]->m_bClosedForResources); // then the oldest of the accept list
    EXPECT_FALSE(waiting[1]->m_bClosedForResources);
    EXPECT_EQ(waiting[0]->m_nList, CTcpConnInfo2::eListNone);
    EXPECT_EQ(waiting[1]->m_nList, CTcpConnInfo2::eListWaitForAccept);
    for (CTcpConnInfo2* w : waiting) {
        MoveTcpRecord(w, CTcpConnInfo2::eListNone);
        w->m_pThread = nullptr;
    }
    g_AntiSynFlood1.Rem(kClient);
}

// The stack gives a local port out again while the ended hand-over that had
// it still ages: the new connection takes keys 2 and 3 from the ended record
// (which keeps its client-side keys); a live holder keeps them and the new
// server side fails.
TEST_F(TcpPath, AServerSidePortReusedAfterAnEndedHandOver) {
    CTcpConnInfo2* ended = Connection(40000); // key 2 from 10.77.2.1:33000
    ASSERT_NE(ended, nullptr);
    MoveTcpRecord(ended, CTcpConnInfo2::eListRemove);
    ended->m_CloseTime = PlatformTimeNow();
    auto fresh = [this](uint16_t clientPort) {
        Feed({kClient, kServer, clientPort, 80});
        CTcpConnInfo2* r = Find({kClient, kServer, clientPort, 80}, false);
        EXPECT_NE(r, nullptr);
        if (r) {
            MoveTcpRecord(r, CTcpConnInfo2::eListNone);
            m_Records.push_back(r);
        }
        return r;
    };
    CTcpConnInfo2* next = fresh(40001);
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(ZeTcpEngine().AddServerSide(next, kWanIp, 33000));
    EXPECT_EQ(Find({kWanIp, kServer, 33000, 80}, true), next);
    const uint32_t k23 = CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3);
    EXPECT_EQ(next->m_KeyFlags & k23, k23);
    EXPECT_EQ(ended->m_KeyFlags & k23, 0u);
    EXPECT_EQ(Find({kClient, kServer, 40000, 80}, false), ended);
    EXPECT_FALSE(m_Log.Has("Error adding hash for secondary connection"));

    CTcpConnInfo2* third = fresh(40002); // the holder now is live
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(ZeTcpEngine().AddServerSide(third, kWanIp, 33000));
    EXPECT_EQ(Find({kWanIp, kServer, 33000, 80}, true), next);
    EXPECT_TRUE(m_Log.Has("Error adding hash for secondary connection"));
}

} // namespace
