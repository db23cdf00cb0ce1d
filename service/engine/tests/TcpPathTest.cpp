// The TCP path over an in-process device: segments of no connection (reset
// or dropped by the scan switches), SYNs refused before any rule, by the
// default rule, by Deny, and an allowed SYN whose hand-over fails; then a
// connection driven through its states by hand: the rewritten frames of all
// four keys, the handshake that marks it established, the fast-path
// registration (never through the VPN adapter, never with the switch off),
// and the resets of a closing connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/tcp/FilterHostLink.h"
#include "service/engine/tcp/TcpFilters.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/engine/tcp/TcpPath.h"
#include "service/records/conn/TcpLimits.h"
#include "service/engine/tcp/TcpSetup.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/tcpfilter/EnumConn.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "foundation/core/QelLockHolds.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"
#include "service/tcpfilter/relay/AddressPortPool.h"
#include "service/tcpfilter/relay/CCControlConnection.h"
#include "foundation/net/QelSockThread.h"
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "service/records/base/ZeltranePacket.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/OwnAddress.h"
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
        ZeClearMibII();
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
        ZeSetTcpFilters(&ZeFilterHostLink()); // as the TCP path's installation does
    }
    void TearDown() override {
        // The driver is never called with the global lock held, nor the
        // rules judged.
        EXPECT_EQ(m_Device.m_CallsUnderLock, 0);
        if (g_pConfig) {
            EXPECT_EQ(g_pConfig->MatchesUnderGlobalLock(), 0u);
        }
        for (CTcpConnInfo2* r : m_Records)
            delete r;
        ClearConnectionRecords();
        g_pZeltraneApi = nullptr;
        Settings = m_Saved;
        ZtPublishPacketSwitches();
        g_VpnAdapterNumber = -4;
        g_pFirewall = nullptr;
        m_Firewall.reset();
        g_hAdapters.clear();
        ZeClearMibII();
        ZeSetTcpFilters(nullptr);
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

    // Feeds one segment to DoTcp as a datagram of one frame (built in the
    // fixture's frame unless another is given).
    void Feed(const Seg& s, CZeltrane_Packet* frame = nullptr) {
        CZeltrane_Packet* p = frame ? frame : &m_Frame;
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
        if (m_Tweak)
            m_Tweak(*p);
        CZTIpPacket d;
        d.m_Fragments.PushBack(p);
        d.m_nFragments = 1;
        d.m_PayloadLength = 20 + opt + s.payload;
        d.m_bChecksPending = m_bChecksDue; // as the frame path leaves them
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

    // A connection as Connection makes it, its server side's keys out of the
    // tables again, so that every case of a table may make one.
    CTcpConnInfo2* ClientSideOf(uint16_t clientPort) {
        CTcpConnInfo2* r = Connection(clientPort);
        if (r)
            r->RemoveFromHashes(CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3));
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
    std::function<void(CZeltrane_Packet&)> m_Tweak; // changes the frame Feed builds
    bool m_bChecksDue = true; // the frame path's checks left to the TCP path, as it leaves them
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
            ZtPublishPacketSwitches();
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
    ZtPublishPacketSwitches();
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
    // The frame path's checks run in the TCP path's own hold, when the frame
    // path left them due.
    Feed({0x0A4D01FF, 0x0A4D02FF, 40000, 80});
    EXPECT_EQ(ZeDropCounter(eZeDropBroadcastSource), 1u);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), 0u);
    // A datagram from the VPN tunnel had its own checks: the rules judge it.
    m_bChecksDue = false;
    Feed({0x0A4D01FF, 0x0A4D02FF, 40000, 80});
    EXPECT_EQ(ZeDropCounter(eZeDropBroadcastSource), 1u);
    EXPECT_GT(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), 0u);
}

// The TCP header must lie whole inside the first fragment's IP length: the
// bytes of a frame past it (padding) are no header, and a header that the
// first fragment does not hold is never judged.
TEST_F(TcpPath, TheHeaderLiesInsideTheFirstFragment) {
    struct Case {
        const char* name;
        uint16_t ipLength;   // the first fragment's total length
        uint32_t frame;      // the frame's length
        uint8_t headerWords; // the TCP header's length in words
    } cases[] = {
        {"12 bytes of TCP, the rest in padding", 32, 54, 5},
        {"no TCP at all, the header in padding", 20, 60, 5},
        {"options beyond the IP length", 40, 58, 6},
        {"header of fewer than 20 bytes", 40, 54, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeDropResetAll();
        m_Tweak = [&c](CZeltrane_Packet& p) {
            uint8_t* ip = p.Ip();
            ZtPut16(ip + 2, c.ipLength);
            ip[10] = ip[11] = 0;
            ZtPut16(ip + 10, uint16_t(~ChecksumAdd(ip, 20, 0)));
            ip[32] = uint8_t(c.headerWords << 4);
            p.m_Header.m_Length = c.frame;
        };
        Feed({kClient, kServer, 40000, 80});
        EXPECT_EQ(ZeDropCounter(eZeDropTcpMalformed), 1u);
        EXPECT_EQ(Sent(), 0u);
        EXPECT_EQ(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount(), 0u);
    }
    m_Tweak = nullptr;
    // The same SYN whole is taken.
    ZeDropResetAll();
    Feed({kClient, kServer, 40000, 80});
    EXPECT_EQ(ZeDropCounter(eZeDropTcpMalformed), 0u);
    EXPECT_NE(g_hTcpSRedirs.GetCount() + g_hTcpRRedirs.GetCount() + Sent(), 0u);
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

// The user at a new connection's source is looked up in the stretch that
// the rules judge in, without the global lock (the logon look-up needs none).
TEST_F(TcpPath, TheUserOfANewConnectionIsLookedUpWithoutTheGlobalLock) {
    struct CAccounts : IZtAccounts {
        int32_t TryToAutoLoginByIp(uint32_t ip) override {
            m_Asks.push_back({ip, g_QelGlobalLock->HeldByCaller()});
            return ip == kClient ? 7 : -1;
        }
        void AddNewUser(int32_t, double, double) override {}
        bool SetIdleTimeout(int32_t, int32_t) override { return true; }
        bool GetBalance(int32_t, double*, double*) override { return false; }
        bool AddBalance(int32_t, double) override { return false; }
        void ClearMacUsers() override {}
        void AddMacUser(const uint8_t*, int32_t) override {}
        std::vector<std::pair<uint32_t, bool>> m_Asks; // address, under the lock
    } accounts;
    ZtConfigHooks().m_pAccounts = &accounts;
    Feed({kClient, kServer, 40010, 81}); // denied to nobody's connections
    ZtConfigHooks().m_pAccounts = nullptr;
    ASSERT_FALSE(accounts.m_Asks.empty());
    EXPECT_EQ(accounts.m_Asks.front(), std::make_pair(kClient, false));
    // The rules judged the user found: the rule for no user passes it by.
    EXPECT_TRUE(m_Log.Has("Reject tcp route connection 10.77.1.2:40010 --> 10.77.2.2:81"));
}

// A hand-over that no filter thread takes ends the same way whether the
// filter host is stopped or the TCP path has no filters installed: the
// connection uncounted, in state 4 on the short removal list, answering
// its client with resets until the housekeeping frees it.
TEST_F(TcpPath, AHandOverNoFilterTakesEnds) {
    const struct {
        const char* name;
        bool filters;
        const char* log;
    } cases[] = {
        {"the filter host stopped", true, "DoTcpConnect(): catch(int: -11)"},
        {"no filters installed", false, "DoTcpConnect(): no TCP filters"},
    };
    uint16_t port = 42000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZeSetTcpFilters(c.filters ? &ZeFilterHostLink() : nullptr);
        const size_t sent = Sent();
        Feed({kClient, kServer, port, 80, 5000});
        EXPECT_TRUE(m_Log.Has(c.log));
        CTcpConnInfo2* r = Find({kClient, kServer, port, 80}, false);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_pThread, nullptr);
        EXPECT_EQ(r->m_State, CTcpConnInfo2::eStateReset);
        EXPECT_EQ(r->m_nList, CTcpConnInfo2::eListRemoveFast);
        EXPECT_EQ(r->m_Match.Counted, 0);
        EXPECT_STREQ(r->m_Match.UncountReason.CStr(), "DoTcpConnect()");
        Feed({kClient, kServer, port, 80, 5000});
        ASSERT_EQ(Sent(), sent + 1);
        EXPECT_EQ(IpOf(Last())[33] & kRst, kRst);
        m_Clock.AdvanceMs(2000);
        AgeConnectionRecords(PlatformTickCount());
        EXPECT_EQ(Find({kClient, kServer, port, 80}, false), nullptr);
        ++port;
    }
}

int CountLines(CLogCapture& log, const char* text) {
    int n = 0;
    for (const std::string& line : log.Lines())
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The rules judge a SYN without the global lock. A copy of it judged in
// that while opens the connection; the first SYN then goes the way of a
// known connection's SYN (a reset of the handed-over record, as in turn),
// and no second record is made for the same key.
TEST_F(TcpPath, ACopyOfTheSynJudgedMeanwhileFollowsTheConnectionItOpened) {
    const std::string doc = WithAlwaysActiveRule(std::string(kRules), "Web");
    ASSERT_TRUE(g_pConfig->SetConfig(CQelString(doc.c_str()), nullptr, true));
    CClockWithStep clock;
    clock.m_Skip = 1; // the first read without the lock stamps the SYN's new record
    clock.m_Micro = m_Clock.m_Micro;
    clock.m_Wall = m_Clock.m_Wall;
    PlatformSetClock(&clock);
    CZeltrane_Packet copy;
    int copies = 0;
    clock.m_Step = [&] {
        ++copies;
        Feed({kClient, kServer, 40010, 80, 5000}, &copy);
    };
    Feed({kClient, kServer, 40010, 80, 5000});
    PlatformSetClock(&m_Clock);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(CountLines(m_Log, "Allow tcp route connection 10.77.1.2:40010 --> 10.77.2.2:80"), 1);
    EXPECT_FALSE(m_Log.Has("Error adding hash"));
    CTcpConnInfo2* r = Find({kClient, kServer, 40010, 80}, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_State, CTcpConnInfo2::eStateReset);
    ASSERT_GE(Sent(), 1u);
    EXPECT_EQ(IpOf(Last())[33] & kRst, kRst);
    EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kServer, kClient, 80, 40010}));
}

// The state document's connection rows are copied from the engine's list in
// holds of at most kTcpRowsPerHold rows each, the lock let go between them,
// and the walk leaves no cursor behind.
TEST_F(TcpPath, TheConnectionRowsAreCopiedInShortHolds) {
    std::vector<std::unique_ptr<CTcpConnInfo2>> records;
    for (int32_t i = 0; i < 2500; ++i) {
        records.push_back(std::make_unique<CTcpConnInfo2>(6));
        records.back()->m_LastUseTick = PlatformTickCount();
        records.back()->m_hServerSocket = i;
        gAllConnectionsList.AddTail(records.back().get());
    }
    CZtFilterHost host(&ZeTcpEngine());
    QelResetLockHolds();
    std::vector<CEnumConn> rows;
    int64_t longest = -1;
    CopyTcpConnections(&host, rows, &longest);
    ASSERT_EQ(rows.size(), 2500u);
    for (int32_t i = 0; i < 2500; ++i)
        EXPECT_EQ(rows[size_t(i)].m_hServerSocket, i);
    EXPECT_GT(longest, 0);
    uint64_t parts = 0;
    for (const CQelLockHoldFigures& f : QelLockHoldFigures()) {
        if (f.m_Name == "CZeTcpEngine::ForEachConnectionPart()")
            parts = f.m_Holds;
    }
    EXPECT_EQ(parts, uint64_t((2500 + kTcpRowsPerHold - 1) / kTcpRowsPerHold));
    size_t walked = 0;
    for (CTcpConnInfo2* r = gAllConnectionsList.GetHead(); r; r = CZeAllConnectionsList::GetNext(r))
        ++walked;
    EXPECT_EQ(walked, 2500u);
    records.clear();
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
    EXPECT_EQ(m_Device.m_TcpOptimize, std::vector<uint32_t>{ZT_TCPOPT_REGISTER});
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
    EXPECT_EQ(m_Device.m_TcpOptimize, (std::vector<uint32_t>{ZT_TCPOPT_REGISTER, ZT_TCPOPT_REMOVE}));
}

// A connection the filter answers itself (a cache hit) takes nothing from a
// server side, whether the filter opened one or not: its client side alone
// goes on the fast path once the gateway's stack sends it bulk data, not for
// the short frames of a request or an answer; the whole connection is
// registered once the server side answers after all. A connection whose
// server has sent is registered whole only, as before.
TEST_F(TcpPath, TheClientSideAloneGoesOnTheFastPathForBulkDataOfTheGateway) {
    Settings.m_KernelModeTcpOptimization = true;
    const int64_t registeredBefore = ZeFastPathRegisteredCount();
    for (bool synToServer : {false, true}) {
        SCOPED_TRACE(synToServer);
        m_Device.m_TcpOptimize.clear();
        m_Device.m_TcpOptimizeRecords.clear();
        const uint16_t port = synToServer ? 40031 : 40030;
        CTcpConnInfo2* r = Connection(port); // its server side's keys in the tables
        ASSERT_NE(r, nullptr);
        const uint16_t P = uint16_t(r->m_ProxyPort);
        Feed({kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true});
        Feed({kClient, kServer, port, 80, 5001, 9001, kAck});
        Feed({kClient, kServer, port, 80, 5001, 9001, kAck | kPsh, 200});
        if (synToServer)
            Feed({kWanIp, kServer, 33000, 80, 1, 0, kSyn, 0, true, 6});
        Feed({kLanIp, kClient, 10001, P, 9001, 5201, kAck | kPsh, 300, true});
        EXPECT_FALSE(r->m_bFastPathRegistered); // the keys learnt, nothing in bulk yet
        size_t before = Sent();
        Feed({kLanIp, kClient, 10001, P, 9301, 5201, kAck, 1448, true});
        ASSERT_EQ(Sent(), before + 1); // the frame itself still goes on
        EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kServer, kClient, 80, port}));
        EXPECT_TRUE(r->m_bFastPathRegistered);
        EXPECT_TRUE(r->m_bFastPathClientSide);
        EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore + 1);
        ASSERT_EQ(m_Device.m_TcpOptimize, std::vector<uint32_t>{ZT_TCPOPT_REGISTER});
        // the driver's copy has no way out for the server side's keys
        ASSERT_EQ(m_Device.m_TcpOptimizeRecords.size(), 1u);
        EXPECT_EQ(uint32_t(m_Device.m_TcpOptimizeRecords[0].m_Target[2]), 0xFFFFFFFFu);
        EXPECT_EQ(uint32_t(m_Device.m_TcpOptimizeRecords[0].m_Target[3]), 0xFFFFFFFFu);
        EXPECT_EQ(uint32_t(m_Device.m_TcpOptimizeRecords[0].m_Target[1]), 5u);
        Feed({kLanIp, kClient, 10001, P, 10749, 5201, kAck, 1448, true});
        EXPECT_EQ(m_Device.m_TcpOptimize, std::vector<uint32_t>{ZT_TCPOPT_REGISTER});
        // the server side answers after all (a miss on the same connection): registered whole
        if (!synToServer)
            Feed({kWanIp, kServer, 33000, 80, 1, 0, kSyn, 0, true, 6});
        EXPECT_TRUE(r->m_bFastPathClientSide);
        Feed({kServer, kWanIp, 80, 33000, 1, 101, kSyn | kAck, 0, false, 6});
        EXPECT_FALSE(r->m_bFastPathClientSide);
        EXPECT_TRUE(r->m_bFastPathRegistered);
        EXPECT_EQ(m_Device.m_TcpOptimize, (std::vector<uint32_t>{ZT_TCPOPT_REGISTER, ZT_TCPOPT_REGISTER}));
        EXPECT_EQ(uint32_t(m_Device.m_TcpOptimizeRecords.back().m_Target[2]), 6u);
        EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore + 1);
        r->RemoveFromHashes(0xF);
        EXPECT_FALSE(r->m_bFastPathRegistered);
        EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore);
    }
    // The server's data before the gateway's: no registration by halves.
    m_Device.m_TcpOptimize.clear();
    Settings.m_KernelModeTcpOptimization = true;
    CTcpConnInfo2* r = Connection(40032);
    ASSERT_NE(r, nullptr);
    const uint16_t P = uint16_t(r->m_ProxyPort);
    Feed({kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true});
    Feed({kClient, kServer, 40032, 80, 5001, 9001, kAck});
    Feed({kServer, kWanIp, 80, 33000, 1, 101, kAck, 1448, false, 6});
    Feed({kLanIp, kClient, 10001, P, 9001, 5201, kAck, 1448, true});
    EXPECT_FALSE(r->m_bFastPathRegistered);
    EXPECT_TRUE(m_Device.m_TcpOptimize.empty());
    r->RemoveFromHashes(0xF);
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
    // With only the reserve of the port pool left the two oldest hand-overs
    // go, those still waiting for the filter's connect first.
    CPortPool& pool = g_pFirewall->m_TcpPortPool;
    while (pool.InUse() < pool.Size() - kZtTcpPortReserve)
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

// Connections through congestion-control relays. The relay's link is a real
// control link object made ready by its own answer to the port block; it
// never runs (its thread is not started) and points at a loopback listener.
constexpr uint32_t kRelayNetIp = 0x0A4D0301; // 10.77.3.1/24, adapter 7
constexpr uint32_t kRelayIp = 0x0A4D0305, kRelayIp2 = 0x0A4D0307, kHostOnly = 0x0A4D0306;
const uint8_t kRelayNetMac[6] = {2, 0, 0, 0, 3, 1}, kHostOnlyMac[6] = {2, 0, 0, 0, 3, 6};

std::string RelayRules() {
    // destination port -> (primary, secondary) algorithm; &#0; parts the
    // algorithm from the relay's name
    struct Row {
        int port;
        const char *primary, *secondary, *extra;
    } rows[] = {
        {90, "cubic&#0;r1", "", ""},
        {91, "none&#0;nolink", "bbr&#0;r1", ""},
        {92, "cubic&#0;r1", "bbr&#0;r1", ""},
        {93, "cubic", "bbr&#0;r1", ""},
        {94, "cubic&#0;nolink", "", ""},
        {95, "nosuch&#0;r1", "", ""},
        {96, "noport&#0;r1", "", ""},
        {97, "cubic&#0;r2", "", ""},
        {98, "none&#0;nolink", "bbr&#0;r1", R"(RedirectToIp="10.77.2.9")"},
    };
    std::string protocols, rules;
    for (const Row& r : rows) {
        std::string n = std::to_string(r.port);
        protocols += "<Protocol Name=\"p" + n +
                     "\" Type=\"TCP\" SourcePorts=\"0-65535\" DestinationPorts=\"" + n + "\"/>";
        rules += "<Rule Name=\"R" + n +
                 "\" SourceAdapter=\"LAN\" SourceIp=\"any\" DestinationAdapter=\"WAN\" DestinationIp=\"any\" "
                 "Users=\"None\" Action=\"Allow\" " +
                 r.extra + " PrimaryCCAlgoritm=\"" + r.primary + "\" SecondaryCCAlgoritm=\"" + r.secondary +
                 "\"><Protocol Name=\"p" + n + "\"/></Rule>";
    }
    return R"(<Config><AdaptersLists><List Name="LAN"><Adapter Name="lan"/></List>)"
           R"(<List Name="WAN"><Adapter Name="wan"/></List></AdaptersLists>)"
           R"(<IpAddressesLists><List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>)"
           R"(</IpAddressesLists><NetworkProtocols>)" +
           protocols + "</NetworkProtocols><Rules>" + rules + "</Rules></Config>";
}

class TcpRelay : public TcpPath {
protected:
    void SetUp() override {
        TcpPath::SetUp();
        AddNic(3, "relaynet", kRelayNetIp, kRelayNetMac, 7);
        AddRoute(0x0A4D0300, 0xFFFFFF00, kRelayNetIp, 2);
        g_ArpTable[kHostOnly] = {2, 0, 0, 0, 3, 6};
        ASSERT_TRUE(g_pConfig->SetConfig(CQelString(RelayRules().c_str()), nullptr, true));
        m_hListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(m_hListen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(m_hListen, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_hListen, reinterpret_cast<sockaddr*>(&a), &len);
        m_nPort = ntohs(a.sin_port);
        Link("r1", kHostOnly, false);
        Link("r2", 0x0A630001, false); // a host-only address without a route
        m_nAccept = AcceptWayPool().GetCount();
        m_nConnect = ConnectWayPool().GetCount();
    }
    void TearDown() override {
        TcpPath::TearDown(); // the records end: their pairs go back
        EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept);
        EXPECT_EQ(ConnectWayPool().GetCount(), m_nConnect);
        for (CCControlConnection* l : m_Links)
            delete l;
        ::close(m_hListen);
    }
    CCControlConnection* Link(const char* name, uint32_t hostOnly, bool proxy) {
        auto* l = new CCControlConnection(&m_Thread, 0x7F000001, m_nPort, kRelayIp2, hostOnly, 0,
                                          CQelString("2000-2999"), CQelString(":10007"), CQelString(name));
        m_Links.push_back(l);
        {
            CQelGlobalHold hold("TcpRelay");
            CCControlConnections().AddTail(new CCControlConnectionEntry(l));
        }
        std::string doc =
            std::string("<FlowPacingAndAvoidanceList") + (proxy ? " proxy=\"true\"" : "") +
            "><FlowPacing ccName=\"cubic\" AcceptServerPort=\"2101\" ConnectServerPort=\"2102\"/>"
            "<FlowPacing ccName=\"bbr\" AcceptServerPort=\"2201\" ConnectServerPort=\"2202\"/>"
            "<FlowPacing ccName=\"noport\" ConnectServerPort=\"x\"/></FlowPacingAndAvoidanceList>";
        l->OnBlock(CCControlConnection::eBlockPorts, CQelString(doc.c_str()));
        l->m_Ip = kRelayIp; // where its servers listen
        return l;
    }
    CTcpConnInfo2* Admitted(uint16_t clientPort, uint16_t port) {
        Feed({kClient, kServer, clientPort, port});
        CTcpConnInfo2* r = Find({kClient, kServer, clientPort, port}, false);
        EXPECT_NE(r, nullptr);
        return r;
    }

    CQelSockThread m_Thread;
    std::vector<CCControlConnection*> m_Links;
    int m_hListen = -1;
    int m_nPort = 0;
    uint64_t m_nAccept = 0, m_nConnect = 0;
};

TEST_F(TcpRelay, TheAcceptSideSendsTheClientToTheRelayFromAPoolPair) {
    CTcpConnInfo2* r = Admitted(41000, 90);
    ASSERT_NE(r, nullptr);
    const CCRedirectEntry& e = r->m_Match.CCPrimary;
    ASSERT_TRUE(e.OwnsPair());
    EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept + 1);
    EXPECT_EQ(std::string(e.CcName.CStr()), "cubic");
    EXPECT_EQ(std::string(e.RelayName.CStr()), "r1");
    EXPECT_EQ(e.RelayIp, kRelayIp);
    EXPECT_EQ(e.RelayPort, 2101);
    EXPECT_EQ(e.AdapterIndex, 7);
    EXPECT_EQ(r->m_Match.KeepSourceAdapter, 1);
    EXPECT_EQ(r->m_Match.CCSecondary.Taken, 0);
    EXPECT_EQ(r->m_Side1.k1, (CTcpHashKey{kRelayIp, e.PoolIp, 2101, e.PoolPort}));
    EXPECT_EQ(r->m_Side1.m_bK0Up, 0);
    EXPECT_EQ(Find(r->m_Side1.k1, false), r) << "the relay's answers arrive from an adapter";
    // Forwarding: key 0 leaves on the relay's network to the host-only
    // address's hardware address; the relay's answer goes back to the client.
    r->m_State = CTcpConnInfo2::eStateSynReleased;
    MoveTcpRecord(r, CTcpConnInfo2::eListNone);
    m_Records.push_back(r);
    Feed({kClient, kServer, 41000, 90, 5000});
    const CZeltrane_Packet0& f = Last();
    EXPECT_EQ(KeyOf(f), (CTcpHashKey{e.PoolIp, kRelayIp, e.PoolPort, 2101}));
    EXPECT_EQ(uint32_t(f.m_Header.m_Adapter), 7u);
    EXPECT_EQ(memcmp(f.m_Frame, kHostOnlyMac, 6), 0);
    EXPECT_EQ(memcmp(f.m_Frame + 6, kRelayNetMac, 6), 0);
    EXPECT_EQ(f.m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_TRUE(ValidChecksums(f));
    Feed({kRelayIp, e.PoolIp, 2101, e.PoolPort, 9000, 5001, kSyn | kAck, 0, false, 7});
    const CZeltrane_Packet0& b = Last();
    EXPECT_EQ(KeyOf(b), (CTcpHashKey{kServer, kClient, 90, 41000}));
    EXPECT_EQ(uint32_t(b.m_Header.m_Adapter), 5u);
    EXPECT_EQ(memcmp(b.m_Frame, kClientMac, 6), 0);
    EXPECT_TRUE(ValidChecksums(b));
}

TEST_F(TcpRelay, TheConnectSideWithAndWithoutASubstituteDestination) {
    struct Case {
        const char* name;
        uint16_t port;
        uint32_t target; // where the relay's onward connection really goes
    } cases[] = {{"the destination", 91, kServer}, {"a substitute destination", 98, 0x0A4D0209}};
    uint16_t client = 41100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTcpConnInfo2* r = Admitted(client++, c.port);
        ASSERT_NE(r, nullptr);
        const RuleMatchInfo& m = r->m_Match;
        EXPECT_EQ(m.CCPrimary.Taken, 0); // no link of that name
        ASSERT_TRUE(m.CCSecondary.OwnsPair());
        EXPECT_EQ(m.CCSecondary.RelayIp, kRelayIp2) << "the connect side takes the alternative address";
        EXPECT_EQ(m.CCSecondary.RelayPort, 2202);
        EXPECT_EQ(m.RedirectIpSet, 1);
        EXPECT_EQ(m.RedirectIp, c.target);
        EXPECT_EQ(r->m_Side2.k0, (CTcpHashKey{kRelayIp2, m.CCSecondary.PoolIp, 0, m.CCSecondary.PoolPort}));
        EXPECT_EQ(r->m_Side2.k1.ip_a, c.target);
        EXPECT_EQ(r->m_Side2.m_bK1Up, 0);
    }
    EXPECT_EQ(ConnectWayPool().GetCount(), m_nConnect + 2);
}

TEST_F(TcpRelay, AProxyingRelayGivesTheAcceptSidesPairBack) {
    m_Links[0]->OnBlock(CCControlConnection::eBlockPorts,
                        CQelString("<FlowPacingAndAvoidanceList proxy=\"true\"><FlowPacing ccName=\"cubic\" "
                                   "AcceptServerPort=\"2101\"/><FlowPacing ccName=\"bbr\" "
                                   "ConnectServerPort=\"2202\"/></FlowPacingAndAvoidanceList>"));
    CTcpConnInfo2* r = Admitted(41200, 92);
    ASSERT_NE(r, nullptr);
    const RuleMatchInfo& m = r->m_Match;
    EXPECT_EQ(m.CCPrimary.Taken, 0);
    EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept);
    EXPECT_EQ(ConnectWayPool().GetCount(), m_nConnect);
    EXPECT_EQ(m.CCSecondary.Taken, 1);
    EXPECT_FALSE(m.CCSecondary.OwnsPair());
    // the relay connects to the server itself: the entry names it
    EXPECT_EQ(m.CCSecondary.PoolIp, kServer);
    EXPECT_EQ(m.CCSecondary.PoolPort, 92);
    EXPECT_EQ(r->m_Side1.k1.port_a, 10001) << "the client goes to the filter listener";
    EXPECT_EQ(r->m_Side2.k0.ip_a, kRelayIp2);
}

TEST_F(TcpRelay, WhatLeavesAConnectionUnredirected) {
    struct Case {
        const char* name;
        uint16_t port;
        const char* line;
    } cases[] = {
        {"no zero byte (and the connect side is then not looked at)", 93, nullptr},
        {"no link of that name", 94, nullptr},
        {"no such algorithm", 95, nullptr},
        {"no port for the side", 96, nullptr},
        {"no route to the host-only address", 97,
         "No route to HostOnlyNetworkIp(10.99.0.1) for cubic/r2 FlowPacnig redirect connection - ignoring"},
    };
    uint16_t client = 41300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Log.Clear();
        CTcpConnInfo2* r = Admitted(client++, c.port);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_Match.CCPrimary.Taken, 0);
        EXPECT_EQ(r->m_Match.CCSecondary.Taken, 0);
        EXPECT_EQ(r->m_Match.KeepSourceAdapter, 0);
        EXPECT_EQ(r->m_Side1.k1.port_a, 10001);
        EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept);
        EXPECT_EQ(ConnectWayPool().GetCount(), m_nConnect);
        if (c.line) {
            EXPECT_TRUE(m_Log.Has(c.line));
        }
    }
}

TEST_F(TcpRelay, AnUnresolvedWanNextHopIsAskedForAndTheSynDropped) {
    g_MibII.m_NicList[2]->m_IsWan = 1;
    g_ArpTable.erase(kHostOnly);
    size_t before = Sent();
    Feed({kClient, kServer, 41400, 90});
    ASSERT_EQ(Sent(), before + 1);
    const CZeltrane_Packet0& a = Last();
    EXPECT_EQ(ZtGet16(a.m_Frame + 12), 0x0806);
    EXPECT_EQ(uint32_t(a.m_Header.m_Adapter), 7u);
    EXPECT_EQ(memcmp(a.m_Frame + 6, kRelayNetMac, 6), 0);
    EXPECT_EQ(ZtGet32(a.m_Frame + 14 + 24), kHostOnly); // the target address
    EXPECT_TRUE(m_Log.Has("TCP: Resolving 10.77.3.6..."));
    EXPECT_EQ(Find({kClient, kServer, 41400, 90}, false), nullptr);
    EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept);
}

TEST_F(TcpRelay, AnUnresolvedLanNextHopIsAskedForByTheFirstFrameOfTheClientSide) {
    g_ArpTable.erase(kHostOnly);
    CTcpConnInfo2* r = Admitted(41450, 90);
    ASSERT_NE(r, nullptr) << "on a LAN adapter the SYN is admitted unresolved";
    const CCRedirectEntry& e = r->m_Match.CCPrimary;
    ASSERT_TRUE(e.OwnsPair());
    EXPECT_EQ(e.NextHop, kHostOnly);
    r->m_State = CTcpConnInfo2::eStateSynReleased;
    MoveTcpRecord(r, CTcpConnInfo2::eListNone);
    m_Records.push_back(r);
    // The client's first frame becomes the request for the relay's address.
    size_t before = Sent();
    Feed({kClient, kServer, 41450, 90, 5000});
    ASSERT_EQ(Sent(), before + 1);
    const CZeltrane_Packet0& a = Last();
    EXPECT_EQ(ZtGet16(a.m_Frame + 12), 0x0806);
    EXPECT_EQ(uint32_t(a.m_Header.m_Adapter), 7u);
    EXPECT_EQ(memcmp(a.m_Frame + 6, kRelayNetMac, 6), 0);
    EXPECT_EQ(ZtGet32(a.m_Frame + 14 + 24), kHostOnly);
    EXPECT_EQ(e.NextHop, kHostOnly) << "still unresolved";
    // Once the answer is in, the next frame goes to the relay and the hop is settled.
    g_ArpTable[kHostOnly] = {2, 0, 0, 0, 3, 6};
    Feed({kClient, kServer, 41450, 90, 5000});
    const CZeltrane_Packet0& f = Last();
    EXPECT_EQ(KeyOf(f), (CTcpHashKey{e.PoolIp, kRelayIp, e.PoolPort, 2101}));
    EXPECT_EQ(memcmp(f.m_Frame, kHostOnlyMac, 6), 0);
    EXPECT_EQ(e.NextHop, 0u);
    EXPECT_TRUE(ValidChecksums(f));
}

TEST_F(TcpRelay, ARecordsEndGivesItsPairsBackOnce) {
    CTcpConnInfo2* r = Admitted(41500, 92); // not a proxy: both sides take pairs
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept + 1);
    EXPECT_EQ(ConnectWayPool().GetCount(), m_nConnect + 1);
    { RuleMatchInfo snapshot = r->m_Match; } // a copy's end gives nothing back
    EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept + 1);
    // a record drawn afterwards never gets a pair still held
    CTcpConnInfo2* s = Admitted(41501, 90);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->m_Match.CCPrimary.PoolIp == r->m_Match.CCPrimary.PoolIp &&
                 s->m_Match.CCPrimary.PoolPort == r->m_Match.CCPrimary.PoolPort);
    r->RemoveFromHashes(0xF);
    MoveTcpRecord(r, CTcpConnInfo2::eListNone);
    delete r;
    EXPECT_EQ(AcceptWayPool().GetCount(), m_nAccept + 1);
    EXPECT_EQ(ConnectWayPool().GetCount(), m_nConnect);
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

// A filter connects its server side without the global lock: the SYN of
// the gateway's own stack that the connect sends may reach the TCP path
// before the server side is in the tables. It waits at the connect gate and
// then goes on to the server as the record's; without the gate it was taken
// for a connection of the gateway's own and refused by the rules.
TEST_F(TcpPath, TheFirstSynOfAServerSideWaitsAtTheConnectGateForItsRecord) {
    Feed({kClient, kServer, 40030, 80});
    CTcpConnInfo2* r = Find({kClient, kServer, 40030, 80}, false);
    ASSERT_NE(r, nullptr);
    MoveTcpRecord(r, CTcpConnInfo2::eListNone);
    m_Records.push_back(r);
    const size_t before = Sent();

    IZtTcpEngine& engine = ZeTcpEngine();
    engine.EnterConnectGate();
    std::atomic<bool> done{false};
    CZeltrane_Packet frame;
    std::thread stack([&] {
        Feed({kWanIp, kServer, 33010, 80, 7000, 0, kSyn, 0, true, 6}, &frame);
        done = true;
    });
    // The SYN stays at the gate while the connect's side is not added (a
    // look that may come before the thread even reaches it; the frame
    // checks below tell which way it went).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    {
        CQelGlobalHold hold("TcpPath");
        EXPECT_TRUE(engine.AddServerSide(r, kWanIp, 33010));
        engine.LeaveConnectGate();
    }
    stack.join();
    ASSERT_EQ(Sent(), before + 1);
    const CZeltrane_Packet0& f = Last();
    EXPECT_EQ(KeyOf(f), (CTcpHashKey{kWanIp, kServer, 33010, 80}));
    EXPECT_EQ((f.m_Header.m_Status & ZT_PKT_UP) != 0, false);
    EXPECT_EQ(uint32_t(f.m_Header.m_Adapter), 6u);
    EXPECT_EQ(IpOf(f)[33], kSyn);
    EXPECT_EQ(Find({kWanIp, kServer, 33010, 80}, true), r);
}

// A client whose port comes round again while the record of its last
// connection on it ages: the new SYN takes the old record's client side and
// translation port (the gateway's own socket of that port sees the same
// client continue); the server side's keys stay for their late frames.
TEST_F(TcpPath, ANewSynOfAnEndedConnectionTakesItsClientSideAndPort) {
    CPortPool& pool = g_pFirewall->m_TcpPortPool;
    CTcpConnInfo2* ended = Connection(40000);
    ASSERT_NE(ended, nullptr);
    const int32_t port = ended->m_ProxyPort;
    MoveTcpRecord(ended, CTcpConnInfo2::eListRemove);
    ended->m_CloseTime = PlatformTimeNow();
    EXPECT_EQ(g_TcpEndedPortHolders.GetCount(), 1u);
    const int32_t inUse = pool.InUse();

    Feed({kClient, kServer, 40000, 80, 90000});
    CTcpConnInfo2* fresh = Find({kClient, kServer, 40000, 80}, false);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh, ended);
    MoveTcpRecord(fresh, CTcpConnInfo2::eListNone);
    m_Records.push_back(fresh);
    EXPECT_EQ(fresh->m_ProxyPort, port);
    EXPECT_EQ(pool.InUse(), inUse);
    EXPECT_EQ(Find({kLanIp, kClient, 10001, uint16_t(port)}, true), fresh);
    EXPECT_EQ(ended->m_ProxyPort, -1);
    EXPECT_EQ(ended->m_KeyFlags & 0xFu, CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3));
    EXPECT_EQ(Find({kServer, kWanIp, 80, 33000}, false), ended);
    EXPECT_EQ(g_TcpEndedPortHolders.GetCount(), 0u);
}

// Which ended hand-overs give key 0 to the client's next SYN: one closed to
// free ports before its filter was made (no filter will ever answer it) does;
// one that failed answers with resets until its time is up.
TEST_F(TcpPath, TheClientsSynAfterAHandOverEnded) {
    struct Case {
        const char* name;
        int32_t state;
        bool closed; // the filters ended (close time set)
        uint8_t evicted;
        bool reused;
    } cases[] = {
        {"ended after the SYN went to the listener", CTcpConnInfo2::eStateSynReleased, true, 0, true},
        {"closed to free ports before its filter", CTcpConnInfo2::eStateHandedOver, false, 1, true},
        {"closed to free ports while connecting", CTcpConnInfo2::eStateHandedOver, true, 1, true},
        {"failed before any filter", CTcpConnInfo2::eStateReset, false, 0, false},
    };
    uint16_t clientPort = 41000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++clientPort;
        // no filter servers here: the hand-over fails and the record waits on the short list
        Feed({kClient, kServer, clientPort, 80, 5000});
        CTcpConnInfo2* old = Find({kClient, kServer, clientPort, 80}, false);
        ASSERT_NE(old, nullptr);
        old->m_State = c.state;
        old->m_CloseTime = c.closed ? PlatformTimeNow() : -1;
        old->m_bClosedForResources = c.evicted;
        const uint64_t notYet = ZeDropCounter(eZeDropTcpNotYetForwarded);
        const size_t sent = Sent();
        Feed({kClient, kServer, clientPort, 80, 5000}); // the client's SYN once more
        CTcpConnInfo2* now = Find({kClient, kServer, clientPort, 80}, false);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now != old, c.reused);
        EXPECT_EQ(ZeDropCounter(eZeDropTcpNotYetForwarded), notYet);
        if (!c.reused) {
            ASSERT_EQ(Sent(), sent + 1);
            EXPECT_EQ(IpOf(Last())[33] & kRst, kRst);
        }
    }
}

// A client that reuses its port as soon as its connection closed, while the
// hand-over of that connection still ends: once both FINs of the client
// side have passed, the SYN opens a new connection, taking the old record's
// client side and translation port (the old record never enters the fast
// path then); before, it belongs to the old connection.
TEST_F(TcpPath, TheClientsSynOnceItsConnectionClosedBothWays) {
    struct Case {
        const char* name;
        bool clientFin, stackFin;
        bool reused;
    } cases[] = {
        {"both FINs passed", true, true, true},
        {"only the client's FIN passed", true, false, false},
        {"only the gateway's FIN passed", false, true, false},
    };
    CZtFilterSockThread thread;
    uint16_t clientPort = 47000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTcpConnInfo2* old = ClientSideOf(++clientPort);
        ASSERT_NE(old, nullptr);
        old->m_pThread = &thread; // its hand-over still ends
        old->m_bAccepted = 1;
        const int32_t port = old->m_ProxyPort;
        if (c.clientFin)
            Feed({kClient, kServer, clientPort, 80, 2000, 5001, kFin | kAck});
        if (c.stackFin)
            Feed({kLanIp, kClient, 10001, uint16_t(port), 5000, 2001, kFin | kAck, 0, true, 5});
        Feed({kClient, kServer, clientPort, 80, 90000});
        CTcpConnInfo2* now = Find({kClient, kServer, clientPort, 80}, false);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now != old, c.reused);
        if (c.reused) {
            EXPECT_EQ(now->m_ProxyPort, port);
            EXPECT_EQ(old->m_ProxyPort, -1);
            EXPECT_EQ(old->m_KeyFlags & 0x3u, 0u);
            EXPECT_TRUE(FastPathNeverRegister(old->m_OptRecord));
            EXPECT_EQ(Find({kLanIp, kClient, 10001, uint16_t(port)}, true), now);
        }
        old->m_pThread = nullptr;
    }
}

// A connection on the fast path closes past the engine: its FINs never
// come here. The client's next SYN on its four numbers, which the driver
// hands up once the connection has carried an acknowledgement, opens a new
// connection while the old hand-over still ends: the new record takes the
// client side and the translation port, so that the listener finds it when
// the gateway's socket of that port takes the SYN; the old registration is
// withdrawn. Without the fast path, the engine saw no FIN there, and the SYN
// still belongs to the old connection.
TEST_F(TcpPath, TheClientsSynOnAConnectionThatClosedOnTheFastPath) {
    CZtFilterSockThread thread;
    uint16_t clientPort = 47100;
    for (bool fastPath : {true, false}) {
        SCOPED_TRACE(fastPath ? "registered with the fast path" : "the fast path switched off");
        Settings.m_KernelModeTcpOptimization = fastPath;
        m_Device.m_TcpOptimize.clear();
        CTcpConnInfo2* old = Connection(++clientPort);
        ASSERT_NE(old, nullptr);
        const uint16_t P = uint16_t(old->m_ProxyPort);
        Feed({kClient, kServer, clientPort, 80, 5000, 0, kSyn});
        Feed({kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true});
        Feed({kClient, kServer, clientPort, 80, 5001, 9001, kAck});
        Feed({kWanIp, kServer, 33000, 80, 1, 1, kAck, 0, true, 6});
        Feed({kServer, kWanIp, 80, 33000, 1, 1, kAck, 0, false, 6});
        ASSERT_EQ(old->m_bFastPathRegistered != 0, fastPath);
        old->m_pThread = &thread; // its hand-over still ends
        old->m_bAccepted = 1;
        old->m_bClientSideEnded = 1; // the gateway's socket of the client side closed
        Feed({kClient, kServer, clientPort, 80, 90000, 0, kSyn});
        CTcpConnInfo2* now = Find({kClient, kServer, clientPort, 80}, false);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now != old, fastPath);
        if (fastPath) {
            EXPECT_EQ(now->m_ProxyPort, P);
            EXPECT_EQ(old->m_ProxyPort, -1);
            EXPECT_EQ(old->m_KeyFlags & 0x3u, 0u);
            EXPECT_FALSE(old->m_bFastPathRegistered);
            EXPECT_TRUE(FastPathNeverRegister(old->m_OptRecord));
            EXPECT_EQ(m_Device.m_TcpOptimize, (std::vector<uint32_t>{ZT_TCPOPT_REGISTER, ZT_TCPOPT_REMOVE}));
            EXPECT_EQ(Find({kLanIp, kClient, 10001, P}, true), now);
        }
        old->m_pThread = nullptr;
        old->RemoveFromHashes(0xF);
    }
}

// A SYN on the four numbers of a live connection of the fast path (its
// gateway socket of the client side still open) is not the client's: the
// client's stack holds that connection yet. It comes from a flood whose
// source ports walk the whole range, or a spoofed segment, and is dropped,
// counted; the connection keeps its client side, its translation port and
// its registration, and its own segments still pass. Taken as a new
// connection it stopped a download for good.
TEST_F(TcpPath, ASynOnALiveConnectionOfTheFastPathLeavesItAlone) {
    Settings.m_KernelModeTcpOptimization = true;
    m_Device.m_TcpOptimize.clear();
    CZtFilterSockThread thread;
    const uint16_t clientPort = 47200;
    CTcpConnInfo2* r = Connection(clientPort);
    ASSERT_NE(r, nullptr);
    const uint16_t P = uint16_t(r->m_ProxyPort);
    Feed({kClient, kServer, clientPort, 80, 5000, 0, kSyn});
    Feed({kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true});
    Feed({kClient, kServer, clientPort, 80, 5001, 9001, kAck});
    Feed({kWanIp, kServer, 33000, 80, 1, 1, kAck, 0, true, 6});
    Feed({kServer, kWanIp, 80, 33000, 1, 1, kAck, 0, false, 6});
    ASSERT_TRUE(r->m_bFastPathRegistered);
    r->m_pThread = &thread;
    r->m_bAccepted = 1;
    const uint64_t dropped = ZeDropCounter(eZeDropTcpSynOnLive);
    for (uint32_t seq : {90000u, 4000u, 5001u}) { // after, before and at the connection's own
        SCOPED_TRACE(seq);
        Feed({kClient, kServer, clientPort, 80, seq, 0, kSyn});
        EXPECT_EQ(Find({kClient, kServer, clientPort, 80}, false), r);
        EXPECT_EQ(Find({kLanIp, kClient, 10001, P}, true), r);
        EXPECT_EQ(r->m_ProxyPort, P);
        EXPECT_TRUE(r->m_bFastPathRegistered);
        EXPECT_FALSE(FastPathNeverRegister(r->m_OptRecord));
    }
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSynOnLive), dropped + 3);
    EXPECT_EQ(m_Device.m_TcpOptimize, (std::vector<uint32_t>{ZT_TCPOPT_REGISTER}));
    // the connection's own segments still go its way
    Feed({kClient, kServer, clientPort, 80, 5001, 9001, kAck});
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSynOnLive), dropped + 3);
    r->m_pThread = nullptr;
    r->RemoveFromHashes(0xF);
}

// The ports that ended hand-overs keep do not count as in use when the
// set-up decides to close live hand-overs; with every port of the pool taken,
// a new connection takes the port of the hand-over that ended first.
TEST_F(TcpPath, EndedHandOversGiveTheirPortsToNewConnections) {
    CPortPool& pool = g_pFirewall->m_TcpPortPool;
    CTcpConnInfo2* first = Connection(40000);
    ASSERT_NE(first, nullptr);
    Feed({kClient, kServer, 40001, 80});
    CTcpConnInfo2* second = Find({kClient, kServer, 40001, 80}, false);
    ASSERT_NE(second, nullptr);
    MoveTcpRecord(second, CTcpConnInfo2::eListNone); // its failed hand-over ended it already
    m_Records.push_back(second);
    for (CTcpConnInfo2* r : {first, second}) { // they end in this order
        r->m_State = CTcpConnInfo2::eStateSynReleased;
        r->m_CloseTime = PlatformTimeNow();
        MoveTcpRecord(r, CTcpConnInfo2::eListRemove);
    }
    const int32_t firstPort = first->m_ProxyPort, secondPort = second->m_ProxyPort;
    // A new connection that goes live; -1: refused.
    auto connect = [this](uint16_t clientPort) {
        Feed({kClient, kServer, clientPort, 80});
        CTcpConnInfo2* r = Find({kClient, kServer, clientPort, 80}, false);
        if (!r)
            return -1;
        MoveTcpRecord(r, CTcpConnInfo2::eListNone);
        m_Records.push_back(r);
        EXPECT_EQ(Find({kLanIp, kClient, 10001, uint16_t(r->m_ProxyPort)}, true), r);
        return r->m_ProxyPort;
    };

    // All but the reserve of the pool in use, but not all by live
    // hand-overs: none is closed.
    while (pool.InUse() < pool.Size() - kZtTcpPortReserve)
        pool.Alloc();
    CZtFilterSockThread thread;
    CTcpConnInfo2 waiting(6); // a live hand-over whose filter connects
    waiting.m_pThread = &thread;
    MoveTcpRecord(&waiting, CTcpConnInfo2::eListSyn);
    int32_t fresh = connect(40002);
    EXPECT_NE(fresh, -1);
    EXPECT_NE(fresh, firstPort);
    EXPECT_NE(fresh, secondPort);
    EXPECT_FALSE(waiting.m_bClosedForResources);
    EXPECT_EQ(waiting.m_nList, CTcpConnInfo2::eListSyn);
    MoveTcpRecord(&waiting, CTcpConnInfo2::eListNone);
    waiting.m_pThread = nullptr;

    // The pool used up: the ended hand-overs' ports in the order they ended.
    while (pool.Alloc() != -1) {
    }
    EXPECT_EQ(connect(40003), firstPort);
    EXPECT_EQ(connect(40004), secondPort);
    const uint64_t noAdapter = ZeDropCounter(eZeDropTcpNoAdapter);
    EXPECT_EQ(connect(40005), -1);
    EXPECT_EQ(ZeDropCounter(eZeDropTcpNoAdapter), noAdapter + 1);
    for (CTcpConnInfo2* r : {first, second}) {
        EXPECT_EQ(r->m_ProxyPort, -1);
        EXPECT_EQ(r->m_KeyFlags & 0x3u, 0u);
    }
    EXPECT_EQ(first->m_KeyFlags & 0xFu, CTcpConnInfo2::KeyIn(2) | CTcpConnInfo2::KeyIn(3));
    EXPECT_EQ(Find({kServer, kWanIp, 80, 33000}, false), first); // its server side's late frames
}

// A hand-over that ends before its fast path was learnt: the late frame
// that completes the learning registers nothing, so the client's next SYN
// of those four numbers still comes to the engine (which gives it a new
// connection) instead of being taken by the driver to the ended socket.
TEST_F(TcpPath, AnEndedHandOverNeverEntersTheFastPath) {
    Settings.m_KernelModeTcpOptimization = true;
    const int64_t registeredBefore = ZeFastPathRegisteredCount();
    CTcpConnInfo2* r = Connection(40040);
    ASSERT_NE(r, nullptr);
    const uint16_t P = uint16_t(r->m_ProxyPort);
    Feed({kLanIp, kClient, 10001, P, 9000, 5001, kSyn | kAck, 0, true});
    Feed({kClient, kServer, 40040, 80, 5001, 9001, kAck});
    Feed({kWanIp, kServer, 33000, 80, 1, 1, kAck | kFin, 0, true, 6});
    EXPECT_FALSE(r->m_bFastPathRegistered); // key 3 not learnt yet
    r->m_CloseTime = PlatformTimeNow();
    ZeTcpEngine().MoveToRemoveList(r, false);
    Feed({kServer, kWanIp, 80, 33000, 1, 2, kAck, 0, false, 6}); // the server's last ACK
    EXPECT_FALSE(r->m_bFastPathRegistered);
    EXPECT_EQ(ZeFastPathRegisteredCount(), registeredBefore);
    Feed({kClient, kServer, 40040, 80, 90000});
    CTcpConnInfo2* fresh = Find({kClient, kServer, 40040, 80}, false);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, r);
    MoveTcpRecord(fresh, CTcpConnInfo2::eListNone);
    m_Records.push_back(fresh);
}

} // namespace

namespace {

// The client's reset of a connection whose SYN waits at the filter listener
// closes the hand-over at once (its server side is connected already and
// would wait for an accept that never comes); after the accept the
// client-facing socket sees the reset itself. The reset goes on to the
// listener either way.
TEST_F(TcpPath, AClientsResetBeforeItsAcceptClosesTheHandOver) {
    struct Case {
        const char* name;
        bool accepted;
        bool closed;
    } cases[] = {{"waiting at the listener", false, true}, {"accepted already", true, false}};
    uint16_t port = 42000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTcpConnInfo2* r = Connection(++port);
        ASSERT_NE(r, nullptr);
        r->m_pThread = reinterpret_cast<CQelSockThread*>(r); // any thread
        r->m_bAccepted = c.accepted;
        const size_t before = Sent();
        Feed({kClient, kServer, port, 80, 5001, 0, kRst});
        ASSERT_EQ(Sent(), before + 1);
        EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kClient, kLanIp, uint16_t(r->m_ProxyPort), 10001}));
        EXPECT_EQ(IpOf(Last())[33], kRst);
        EXPECT_EQ(r->m_bCloseReason0 != 0, c.closed);
        r->m_pThread = nullptr;
        r->RemoveFromHashes(0xF); // the next one takes the same server-side port
    }
}

// While a connection closes (state 4) its segments are answered with
// resets, but what the gateway's own server-facing socket sends still goes
// to the server, and what the server sends then is reset: the server keeps
// nothing open for a client that is gone. Reset, that socket would end
// before its FIN and the server would never hear its end: so its ACK of a
// SYN-ACK the server repeats (the connection closed as its connect
// completed) and its last data go on, and its FIN follows them.
TEST_F(TcpPath, TheEndOfTheServerSideReachesTheServerWhileTheConnectionCloses) {
    CTcpConnInfo2* r = Connection(40020);
    ASSERT_NE(r, nullptr);
    r->m_State = CTcpConnInfo2::eStateReset;
    struct Case {
        const char* name;
        Seg seg;
        uint8_t flags; // of the segment that reaches the server
    } cases[] = {
        {"its ACK of the server's repeated SYN-ACK goes on",
         {kWanIp, kServer, 33000, 80, 1, 1, kAck, 0, true, 6},
         kAck},
        {"its data goes on", {kWanIp, kServer, 33000, 80, 1, 1, kAck | kPsh, 10, true, 6}, kAck | kPsh},
        {"its FIN goes on", {kWanIp, kServer, 33000, 80, 11, 1, kFin | kAck, 0, true, 6}, kFin | kAck},
        {"its RST goes on", {kWanIp, kServer, 33000, 80, 12, 0, kRst, 0, true, 6}, kRst},
        {"the server's answer is reset", {kServer, kWanIp, 80, 33000, 1, 12, kAck, 0, false, 6}, kRst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Sent();
        Feed(c.seg);
        ASSERT_EQ(Sent(), before + 1);
        EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kWanIp, kServer, 33000, 80}));
        EXPECT_EQ(IpOf(Last())[33], c.flags);
        EXPECT_EQ(Last().m_Header.m_Status & ZT_PKT_UP, 0u); // down to the server
        EXPECT_TRUE(ValidChecksums(Last()));
    }
}

// A hand-over whose client was never accepted goes on the short removal
// list as its sockets close, which is when the server-facing socket's FIN
// first leaves. A flood can lose that FIN and its first retransmissions,
// which then come after the short list's age: the record keeps the server
// side's keys until the server has heard the end, so the late FIN still
// reaches the server; then the record ages on the short list, and a FIN
// after that is reset back to the gateway's own stack as a stray one.
TEST_F(TcpPath, TheServerSideOutlivesItsHandOverUntilTheServerHearsItsEnd) {
    const CTcpHashKey toServer{kWanIp, kServer, 33000, 80}, toStack{kServer, kWanIp, 80, 33000};
    const Seg lateFin{kWanIp, kServer, 33000, 80, 1001, 7001, kFin | kAck, 0, true, 6};
    struct Case {
        const char* name;
        bool opened; // the server answered the socket's SYN
        int32_t state;
        Seg heard; // what tells that the server heard the end
        bool lateFinPasses;
    } cases[] = {
        {"the server acknowledges the FIN",
         true,
         CTcpConnInfo2::eStateSynReleased,
         {kServer, kWanIp, 80, 33000, 7001, 1002, kAck, 0, false, 6},
         true},
        {"the server resets",
         true,
         CTcpConnInfo2::eStateSynReleased,
         {kServer, kWanIp, 80, 33000, 7001, 0, kRst, 0, false, 6},
         true},
        {"the engine resets the server's answer while the connection closes",
         true,
         CTcpConnInfo2::eStateReset,
         {kServer, kWanIp, 80, 33000, 7001, 1002, kFin | kAck, 0, false, 6},
         true},
        {"the server never answered the SYN", false, CTcpConnInfo2::eStateSynReleased, {}, false},
    };
    auto age = [this](uint32_t ms) {
        m_Clock.AdvanceMs(ms);
        AgeConnectionRecords(PlatformTickCount());
    };
    uint16_t clientPort = 44000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTcpConnInfo2* r = Connection(++clientPort);
        ASSERT_NE(r, nullptr);
        m_Records.pop_back(); // the ageing ends it, or the tables' clean-up
        Feed({kWanIp, kServer, 33000, 80, 1000, 0, kSyn, 0, true, 6});
        if (c.opened) {
            Feed({kServer, kWanIp, 80, 33000, 7000, 1001, kSyn | kAck, 0, false, 6});
            Feed({kWanIp, kServer, 33000, 80, 1001, 7001, kAck, 0, true, 6});
        }
        r->m_State = c.state;
        r->m_CloseTime = PlatformTimeNow();
        ZeTcpEngine().MoveToRemoveList(r, true); // the last socket goes; its FIN is lost
        age(kTcpRemoveFast1AgeMs + 1000);
        if (c.lateFinPasses) {
            ASSERT_EQ(Find(toServer, true), r) << "the record aged before the server heard the end";
        }
        m_Log.Clear();
        const size_t before = Sent();
        Feed(lateFin);
        ASSERT_EQ(Sent(), before + 1);
        if (!c.lateFinPasses) {
            EXPECT_EQ(KeyOf(Last()), toStack);
            EXPECT_EQ(IpOf(Last())[33] & kRst, kRst);
            EXPECT_TRUE(m_Log.Has("Reset tcp send packet with flags ack+fin as not qualified connection"));
            continue;
        }
        EXPECT_EQ(KeyOf(Last()), toServer);
        EXPECT_EQ(IpOf(Last())[33] & (kFin | kRst), kFin);
        EXPECT_FALSE(m_Log.Has("not qualified connection"));
        Feed(c.heard);
        EXPECT_EQ(r->m_nList, CTcpConnInfo2::eListRemoveFast);
        age(kTcpRemoveFast1AgeMs);
        EXPECT_EQ(Find(toServer, true), nullptr);
        Feed(lateFin);
        EXPECT_EQ(KeyOf(Last()), toStack);
        EXPECT_TRUE(m_Log.Has("Reset tcp send packet with flags ack+fin as not qualified connection"));
    }
    // A server that never hears the end keeps the record no longer than an
    // ended connection's record is kept.
    CTcpConnInfo2* r = Connection(++clientPort);
    ASSERT_NE(r, nullptr);
    m_Records.pop_back();
    Feed({kServer, kWanIp, 80, 33000, 7000, 1001, kSyn | kAck, 0, false, 6});
    ZeTcpEngine().MoveToRemoveList(r, true);
    Feed(lateFin);
    Feed({kServer, kWanIp, 80, 33000, 7001, 1001, kAck, 0, false, 6}); // not the FIN's
    EXPECT_EQ(r->m_nList, CTcpConnInfo2::eListRemove);
    age(kTcpRemoveAgeMs - 1);
    EXPECT_EQ(Find(toServer, true), r);
    age(1);
    EXPECT_EQ(Find(toServer, true), nullptr);
}

// The SYN given to the filter listener meets an earlier connection of its
// translation port in TIME-WAIT in the gateway's stack, which answers it with
// a bare ACK: the engine resets that TIME-WAIT and gives the listener the
// same SYN again at once, instead of passing the ACK on to the client (who
// would reset it and try again a second later). Once per connection, and
// never after the stack's SYN-ACK.
TEST_F(TcpPath, ASynRefusedByATimeWaitOfTheGatewayIsSentAgainAfterAReset) {
    struct Case {
        const char* name;
        bool synAckFirst; // the stack answered with a SYN-ACK before
        bool reopened;
    } cases[] = {
        {"a TIME-WAIT answers", false, true},
        {"an ACK after the SYN-ACK", true, false},
    };
    uint16_t clientPort = 46000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTcpConnInfo2* r = ClientSideOf(++clientPort);
        ASSERT_NE(r, nullptr);
        ASSERT_FALSE(r->m_Syn.empty());
        const uint16_t port = uint16_t(r->m_ProxyPort);
        const CTcpHashKey toListener{kClient, kLanIp, port, 10001};
        ZeTcpEngine().ReleaseSyn(r, r->m_Syn);
        ASSERT_GE(Sent(), 1u);
        const CZeltrane_Packet0 released = Last();
        ASSERT_EQ(KeyOf(released), toListener);
        if (c.synAckFirst)
            Feed({kLanIp, kClient, 10001, port, 5000, 1001, kSyn | kAck, 0, true, 5});
        const size_t before = Sent();
        const Seg timeWait{kLanIp, kClient, 10001, port, 7000, 3000, kAck, 0, true, 5};
        Feed(timeWait);
        if (!c.reopened) {
            ASSERT_EQ(Sent(), before + 1);
            EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kServer, kClient, 80, clientPort})); // to the client
            continue;
        }
        ASSERT_EQ(Sent(), before + 2);
        const CZeltrane_Packet0& reset = m_Device.m_Put[before];
        EXPECT_EQ(KeyOf(reset), toListener);
        EXPECT_NE(reset.m_Header.m_Status & ZT_PKT_UP, 0u);
        EXPECT_EQ(IpOf(reset)[33], kRst);
        EXPECT_EQ(ZtGet32(IpOf(reset) + 24), 3000u); // at the TIME-WAIT's next sequence number
        EXPECT_TRUE(ValidChecksums(reset));
        const CZeltrane_Packet0& again = Last();
        ASSERT_EQ(again.m_Header.m_Length, released.m_Header.m_Length);
        EXPECT_EQ(memcmp(again.m_Frame, released.m_Frame, released.m_Header.m_Length), 0);
        EXPECT_EQ(again.m_Header.m_Status, released.m_Header.m_Status);
        // Once only: another bare ACK goes on to the client.
        Feed(timeWait);
        ASSERT_EQ(Sent(), before + 3);
        EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kServer, kClient, 80, clientPort}));
    }
}

// A filter releases the kept SYN in its own hold of the global lock: the SYN
// for the listener is made in that hold and goes to the driver once the
// hold ends, not while the lock is held.
TEST_F(TcpPath, ASynReleasedInAHoldGoesToTheDriverWhenTheHoldEnds) {
    CTcpConnInfo2* r = ClientSideOf(46100);
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(r->m_Syn.empty());
    const size_t before = Sent();
    {
        CQelGlobalHold hold("TcpPath");
        ZeTcpEngine().ReleaseSyn(r, r->m_Syn);
        EXPECT_EQ(Sent(), before) << "given to the driver under the lock";
        EXPECT_FALSE(r->m_ListenerSyn.empty()) << "made in the caller's hold";
    }
    ASSERT_EQ(Sent(), before + 1);
    EXPECT_EQ(KeyOf(Last()), (CTcpHashKey{kClient, kLanIp, uint16_t(r->m_ProxyPort), 10001}));
}

// Filters that take every hand-over: its record stays live (on the SYN
// list) until the test ends it.
class CTakingFilters : public IZeTcpFilters {
public:
    void Connect(const CTcpHashData& entry) override { MoveTcpRecord(entry.Tcp(), CTcpConnInfo2::eListSyn); }
    bool FindSecondaryRule(const CTcpHashKey& syn, RuleMatchInfo& rule, const CQelString& adapter) override {
        return ZeFilterHostLink().FindSecondaryRule(syn, rule, adapter);
    }
    std::optional<CZeRelayLink> FindReadyRelay(const CQelString& name) override {
        return ZeFilterHostLink().FindReadyRelay(name);
    }
    void InstallRelayPools() override {}
    bool AllocRelayPair(EZeRelayWay, uint32_t*, uint16_t*, CTcpConnInfo2*) override { return false; }
    bool RemoveWaitingConnection(CTcpConnInfo2*) override { return false; }
    bool HostRuns() override { return false; }
    void UncountConnection(RuleMatchInfo&, const char*) override {}
};

// A client that opens short connections one after another, faster than
// their ended records age: an ended record holds no share of its address's
// bound, so the client's next SYN opens at once; with the TCP records at
// their bound a new SYN takes the room of the oldest ended record, and only
// with none ended is it refused.
TEST_F(TcpPath, EndedConnectionsLeaveRoomForTheClientsNextOnes) {
    CTakingFilters filters;
    ZeSetTcpFilters(&filters);
    g_ZeConnBudget.SetLimits(2, kZtMaxUdpRecords, kZtMaxIcmpRecords, 1);
    struct Restore {
        ~Restore() {
            g_ZeConnBudget.SetLimits(kZtMaxTcpRecords, kZtMaxUdpRecords, kZtMaxIcmpRecords,
                                     kZtMaxRecordsPerAddress);
            ZeSetTcpFilters(&ZeFilterHostLink());
        }
    } restore;
    // The live connection of a new SYN; null when the SYN was refused.
    auto open = [this](uint32_t client, uint16_t clientPort) {
        Feed({client, kServer, clientPort, 80});
        CTcpConnInfo2* r = Find({client, kServer, clientPort, 80}, false);
        if (r)
            m_Records.push_back(r);
        return r;
    };
    const uint64_t addressFull = ZeDropCounter(eZeDropConnAddressLimit);
    CTcpConnInfo2* first = open(kClient, 45001);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_nList, CTcpConnInfo2::eListSyn);
    EXPECT_EQ(open(kClient, 45002), nullptr); // the address holds a live one
    EXPECT_EQ(ZeDropCounter(eZeDropConnAddressLimit), addressFull + 1);

    m_Records.erase(m_Records.begin()); // the ageing ends it, or a new connection
    first->m_State = CTcpConnInfo2::eStateSynReleased;
    first->m_CloseTime = PlatformTimeNow();
    ZeTcpEngine().MoveToRemoveList(first, false);
    EXPECT_EQ(g_ZeConnBudget.CountOf(kClient), 0u);
    ASSERT_NE(open(kClient, 45002), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropConnAddressLimit), addressFull + 1);
    EXPECT_EQ(Find({kClient, kServer, 45001, 80}, false), first); // still there for its late frames

    // Two records held, one of them ended: a SYN of another client ends it.
    const uint64_t tableFull = ZeDropCounter(eZeDropConnTableFull);
    ASSERT_NE(open(kClient + 1, 45003), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropConnTableFull), tableFull);
    EXPECT_EQ(g_TcpConnInfo2RemoveList.GetCount(), 0u);
    EXPECT_EQ(Find({kClient, kServer, 45001, 80}, false), nullptr);
    EXPECT_EQ(g_ZeConnBudget.Count(eZeConnTcp), 2u);
    // Both live: the next is refused.
    EXPECT_EQ(open(kClient + 2, 45004), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropConnTableFull), tableFull + 1);
    for (CTcpConnInfo2* r : m_Records)
        MoveTcpRecord(r, CTcpConnInfo2::eListNone);
}

// With the most connections in their set-up (connecting, or waiting for the
// accept) an allowed SYN is dropped and counted; the refusals are logged
// once a period; once a set-up ends the next SYN is admitted.
TEST_F(TcpPath, SynsBeyondTheConnectionsInTheirSetUpAreDroppedAndLoggedOncePerPeriod) {
    const int32_t saved = g_ZeMaxTcpSetups;
    g_ZeMaxTcpSetups = 2;
    CTcpConnInfo2 connecting, accepting;
    MoveTcpRecord(&connecting, CTcpConnInfo2::eListSyn);
    MoveTcpRecord(&accepting, CTcpConnInfo2::eListWaitForAccept);
    const uint64_t dropped = ZeDropCounter(eZeDropTcpSetupLimit);
    const char* line = "connections are in their set-up (the limit)";
    m_Log.Clear();
    for (uint16_t port : {43001, 43002}) {
        Feed({kClient, kServer, port, 80});
        EXPECT_EQ(Find({kClient, kServer, port, 80}, false), nullptr) << port;
    }
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSetupLimit), dropped + 2);
    EXPECT_EQ(CountLines(m_Log, line), 1);
    m_Clock.AdvanceMs(kZtLimitLogPeriodMs);
    Feed({kClient, kServer, 43003, 80});
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSetupLimit), dropped + 3);
    EXPECT_EQ(CountLines(m_Log, line), 2);
    EXPECT_TRUE(m_Log.Has("3 so far"));
    MoveTcpRecord(&accepting, CTcpConnInfo2::eListNone); // its client was accepted
    Feed({kClient, kServer, 43004, 80});
    EXPECT_NE(Find({kClient, kServer, 43004, 80}, false), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSetupLimit), dropped + 3);
    MoveTcpRecord(&connecting, CTcpConnInfo2::eListNone);
    g_ZeMaxTcpSetups = saved;
}

// One address holds at most so many connections in their set-up, whatever
// its rule asks of the anti-SYN-flood table: a SYN of that address beyond
// them is dropped and counted, the refusals are logged once a period, and
// another address's SYN is admitted meanwhile. Each record counts while it
// is in the SYN or the accept-wait list, also when it ends from either.
TEST_F(TcpPath, OneAddressHoldsABoundedNumberOfConnectionsInTheirSetUp) {
    const int32_t saved = g_ZeMaxTcpSetupsPerAddress;
    g_ZeMaxTcpSetupsPerAddress = 2;
    constexpr uint32_t kOtherClient = 0x0A4D0103;
    auto connecting = std::make_unique<CTcpConnInfo2>(6);
    CTcpConnInfo2 accepting(6);
    for (CTcpConnInfo2* r : {connecting.get(), &accepting})
        r->m_Side1.k0.ip_a = kClient;
    MoveTcpRecord(connecting.get(), CTcpConnInfo2::eListSyn);
    MoveTcpRecord(&accepting, CTcpConnInfo2::eListSyn);
    MoveTcpRecord(&accepting, CTcpConnInfo2::eListWaitForAccept); // the same record counts once
    EXPECT_EQ(ZeTcpSetupsOf(kClient), 2u);
    const uint64_t dropped = ZeDropCounter(eZeDropTcpSetupLimit);
    const char* line = "(the limit of one address)";
    m_Log.Clear();
    for (uint16_t port : {43101, 43102}) {
        Feed({kClient, kServer, port, 80});
        EXPECT_EQ(Find({kClient, kServer, port, 80}, false), nullptr) << port;
    }
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSetupLimit), dropped + 2);
    EXPECT_EQ(CountLines(m_Log, line), 1);
    Feed({kOtherClient, kServer, 43103, 80});
    EXPECT_NE(Find({kOtherClient, kServer, 43103, 80}, false), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSetupLimit), dropped + 2);
    connecting.reset(); // a set-up that ends from its list
    EXPECT_EQ(ZeTcpSetupsOf(kClient), 1u);
    Feed({kClient, kServer, 43104, 80});
    EXPECT_NE(Find({kClient, kServer, 43104, 80}, false), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropTcpSetupLimit), dropped + 2);
    MoveTcpRecord(&accepting, CTcpConnInfo2::eListNone); // its client was accepted
    EXPECT_EQ(ZeTcpSetupsOf(kClient), 0u);
    g_ZeMaxTcpSetupsPerAddress = saved;
}

} // namespace
