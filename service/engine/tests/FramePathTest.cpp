// The frame path over an in-process device: ARP learning and its guard,
// static records, ageing, EtherType sorting, reassembly of fragments and the
// checks that need no rules; and the hardware-address resolution.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "platform/RouteTable.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/driver/FrameBatches.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/frame/PktThread.h"
#include "service/records/conn/TcpLimits.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/OwnAddress.h"
#include "tests/support/ScratchFolder.h"

namespace {

constexpr uint32_t kAdapter = 5;
constexpr uint32_t kGateway = 0x0A4D0101; // 10.77.1.1/24
constexpr uint32_t kClient = 0x0A4D0102;
const uint8_t kGatewayMac[6] = {0x02, 0, 0, 0, 0, 0x01};
const uint8_t kClientMac[6] = {0x02, 0, 0, 0, 0, 0x02};
const uint8_t kOtherMac[6] = {0x02, 0, 0, 0, 0, 0x66};

std::vector<uint8_t> ArpFrame(uint16_t op, const uint8_t* srcMac, uint32_t sender, uint32_t target) {
    std::vector<uint8_t> f(42, 0);
    memset(f.data(), 0xFF, 6);
    memcpy(f.data() + 6, srcMac, 6);
    ZtPut16(f.data() + 12, 0x0806);
    uint8_t* a = f.data() + 14;
    ZtPut16(a, 1);
    ZtPut16(a + 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    ZtPut16(a + 6, op);
    memcpy(a + 8, srcMac, 6);
    ZtPut32(a + 14, sender);
    ZtPut32(a + 24, target);
    return f;
}

std::vector<uint8_t> IpFrame(uint32_t src, uint32_t dst, const uint8_t* srcMac, int payload,
                             uint16_t frag = 0, uint16_t id = 1) {
    std::vector<uint8_t> f(size_t(34 + payload), 0);
    memcpy(f.data(), kGatewayMac, 6);
    memcpy(f.data() + 6, srcMac, 6);
    ZtPut16(f.data() + 12, 0x0800);
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(20 + payload));
    ZtPut16(ip + 4, id);
    ZtPut16(ip + 6, frag);
    ip[8] = 64;
    ip[9] = 1;
    ZtPut32(ip + 12, src);
    ZtPut32(ip + 16, dst);
    FinishIpChecksum(ip);
    return f;
}

class FramePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ZeDropResetAll();
        ArpResetTables(PlatformTickCount());
        ZeClearMibII();
        auto nic = std::make_unique<CMibII::NicInfo>();
        nic->m_Index = 7;
        nic->m_Type = 6;
        memcpy(nic->m_Mac, kGatewayMac, 6);
        nic->m_Ip = kGateway;
        nic->m_Mask = 0xFFFFFF00;
        m_Node.m_Info.m_AdapterIndex = kAdapter;
        memcpy(m_Node.m_Info.m_Name, "LAN", 4);
        nic->m_UserPtr = &m_Node;
        ZeTestOwnAddress(kGateway, nic.get());
        g_MibII.m_hIndex2If[7] = nic.get();
        auto route = std::make_unique<CMibII::RouteRec>();
        route->m_Dest = 0x0A4D0100;
        route->m_Mask = 0xFFFFFF00;
        route->m_NextHop = kGateway;
        route->m_IfIndex = 7;
        route->m_NicInfo = nic.get();
        g_MibII.m_RoutingTable.push_back(std::move(route));
        g_MibII.m_NicList.push_back(std::move(nic));
        for (auto& e : m_Handles)
            m_Pointers[&e - m_Handles] = &e;
    }
    void TearDown() override {
        ZeClearMibII();
        PlatformSetClock(nullptr);
    }
    void Run() { PassThrough(m_Device, m_Pointers); }
    bool Learnt(uint32_t a, const uint8_t* mac) {
        auto it = g_ArpTable.find(a);
        return it != g_ArpTable.end() && memcmp(it->second.data(), mac, 6) == 0;
    }

    CPlatformFakeClock m_Clock;
    CFakeDevice m_Device;
    CLogCapture m_Log;
    ZTAdapterNode m_Node;
    CPlatformEvent m_Handles[3] = {{true, false}, {true, false}, {true, false}};
    CPlatformEvent* m_Pointers[3];
};

TEST_F(FramePathTest, ArpLearningAndGuard) {
    // A reply without a request is not learnt, and the frame still passes.
    m_Device.Feed(kAdapter, ZT_PKT_UP, ArpFrame(2, kClientMac, kClient, kGateway));
    Run();
    EXPECT_FALSE(Learnt(kClient, kClientMac));
    EXPECT_TRUE(m_Log.Has("Warning: ARP rec not added for Ip=10.77.1.2"));
    EXPECT_FALSE(m_Log.Has("Added Arp entry"));
    ASSERT_EQ(m_Device.m_Put.size(), 1u);

    // The gateway asks (a request travelling down), the answer is learnt.
    m_Device.Feed(kAdapter, 0, ArpFrame(1, kGatewayMac, kGateway, kClient));
    m_Device.Feed(kAdapter, ZT_PKT_UP, ArpFrame(2, kClientMac, kClient, kGateway));
    Run();
    EXPECT_TRUE(Learnt(kClient, kClientMac));
    EXPECT_TRUE(m_Log.Has("Added Arp entry for 10.77.1.2 = "));

    // A gratuitous ARP is learnt, with " (boot up)".
    m_Device.Feed(kAdapter, ZT_PKT_UP, ArpFrame(1, kOtherMac, 0x0A4D0109, 0x0A4D0109));
    Run();
    EXPECT_TRUE(Learnt(0x0A4D0109, kOtherMac));
    EXPECT_TRUE(m_Log.Has(" (boot up)"));

    // An announcement from outside the interface's subnet is blocked.
    m_Device.Feed(kAdapter, ZT_PKT_UP, ArpFrame(1, kOtherMac, 0x0A4D0209, 0x0A4D0209));
    Run();
    EXPECT_EQ(g_ArpTable.count(0x0A4D0209), 0u);
    EXPECT_TRUE(m_Log.Has("Block to add arp entry for 10.77.2.9"));

    // Every ARP frame went back to the driver unchanged.
    EXPECT_EQ(m_Device.m_Put.size(), 5u);
    EXPECT_EQ(memcmp(m_Device.m_Put[0].m_Frame, ArpFrame(2, kClientMac, kClient, kGateway).data(), 42), 0);
}

TEST_F(FramePathTest, LaterSubsystemsHearOfRepliesAndSources) {
    struct Hooks : IZeFrameHooks {
        std::vector<uint32_t> m_Replies, m_Logins;
        bool OnArpReply(uint32_t sender, const uint8_t*) override {
            m_Replies.push_back(sender);
            return true;
        }
        void TryToAutoLoginByMAC(uint32_t address, const uint8_t* mac) override {
            if (memcmp(mac, kClientMac, 6) == 0)
                m_Logins.push_back(address);
        }
    } hooks;
    ZeSetFrameHooks(&hooks);
    m_Device.Feed(kAdapter, ZT_PKT_UP, ArpFrame(2, kClientMac, kClient, kGateway));
    m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20));
    Run();
    ZeSetFrameHooks(nullptr);
    EXPECT_EQ(hooks.m_Replies, std::vector<uint32_t>{kClient});
    EXPECT_EQ(hooks.m_Logins, std::vector<uint32_t>{kClient});
}

TEST_F(FramePathTest, StaticRecordsGuardAgeAndFollowTheSystem) {
    PlatformNeighbour row;
    row.m_Ip = kClient;
    memcpy(row.m_Mac, kClientMac, 6);
    row.m_Static = true;
    ArpStartRound(PlatformTickCount());
    ArpSyncStatic({row});
    EXPECT_TRUE(m_Log.Has("Adding new static arp record for Ip = 10.77.1.2"));
    EXPECT_EQ(g_ArpTimeAndTypeTable[kClient], 0u);

    // The wire cannot change a static record, even when asked for.
    NoteArpRequest(kClient);
    m_Device.Feed(kAdapter, ZT_PKT_UP, ArpFrame(2, kOtherMac, kClient, kGateway));
    Run();
    EXPECT_TRUE(Learnt(kClient, kClientMac));
    EXPECT_TRUE(m_Log.Has("Disallowing to change static arp record for Ip = 10.77.1.2"));
    EXPECT_EQ(m_Device.m_Put.size(), 1u) << "the frame still reaches the stack";

    // A datagram from the address with another MAC is denied.
    m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kOtherMac, 20));
    Run();
    EXPECT_EQ(ZeDropCounter(eZeDropStaticMacMismatch), 1u);
    EXPECT_EQ(m_Device.m_Put.size(), 1u);
    m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20));
    Run();
    EXPECT_EQ(m_Device.m_Put.size(), 2u);

    // A learnt record next to it ages out after 155 s; the static one stays.
    NoteArpRequest(0x0A4D0105);
    EXPECT_TRUE(CheckArpUpdate(0x0A4D0105, kOtherMac));
    m_Clock.AdvanceMs(155000);
    ArpAgeLearnt(PlatformTickCount());
    EXPECT_EQ(g_ArpTable.count(0x0A4D0105), 1u);
    m_Clock.AdvanceMs(1001);
    ArpAgeLearnt(PlatformTickCount());
    EXPECT_EQ(g_ArpTable.count(0x0A4D0105), 0u);
    EXPECT_EQ(g_ArpTable.count(kClient), 1u);

    // Gone from the system's table: gone from the engine's.
    ArpSyncStatic({});
    EXPECT_EQ(g_ArpTable.count(kClient), 0u);
    EXPECT_TRUE(m_Log.Has("Removing old static arp record for Ip = 10.77.1.2"));
}

// A handler set to make the checks in its own hold gets the datagram the
// checks would drop, with the lock free; the path makes them for the others.
namespace {
std::vector<bool> g_HandledUnderLock, g_HandledWithChecksDue;
void RecordingHandler(CZeltraneApi&, CZTIpPacket& d) {
    g_HandledUnderLock.push_back(g_QelGlobalLock->HeldByCaller());
    g_HandledWithChecksDue.push_back(d.m_bChecksPending);
}
} // namespace

TEST_F(FramePathTest, AHandlerMayMakeTheDatagramChecksInItsOwnHold) {
    const uint8_t kOtherMac[6] = {2, 0, 0, 0, 1, 9};
    // A broadcast source and destination: step 6 drops it.
    std::vector<uint8_t> bcast = IpFrame(0x0A4D01FF, 0xFFFFFFFF, kOtherMac, 20);
    memset(bcast.data(), 0xFF, 6);
    for (bool inHold : {false, true}) {
        SCOPED_TRACE(inHold);
        ZeDropResetAll();
        g_HandledUnderLock.clear();
        g_HandledWithChecksDue.clear();
        ZeSetProtocolHandler(1, RecordingHandler, inHold);
        m_Device.Feed(kAdapter, ZT_PKT_UP, bcast);
        Run();
        EXPECT_EQ(ZeDropCounter(eZeDropBroadcastSource), inHold ? 0u : 1u);
        EXPECT_EQ(g_HandledUnderLock, inHold ? std::vector<bool>{false} : std::vector<bool>{});
        EXPECT_EQ(g_HandledWithChecksDue, inHold ? std::vector<bool>{true} : std::vector<bool>{});
    }
    ZeSetProtocolHandler(1, nullptr);
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
}

TEST_F(FramePathTest, PendingRequestsLastOneRound) {
    m_Clock.AdvanceMs(4000);
    ArpStartRound(PlatformTickCount());
    NoteArpRequest(kClient);
    m_Clock.AdvanceMs(4000);
    ArpStartRound(PlatformTickCount());
    EXPECT_FALSE(CheckArpUpdate(kClient, kClientMac));
}

TEST_F(FramePathTest, EtherTypesAndIpv4Checks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        size_t put;
        EZeDropReason drop;
    };
    std::vector<uint8_t> v44 = IpFrame(kClient, kGateway, kClientMac, 20);
    v44[14] = 0x44;
    std::vector<uint8_t> v60 = IpFrame(kClient, kGateway, kClientMac, 20);
    v60[14] = 0x60;
    std::vector<uint8_t> ipv6(60, 0), other(60, 0), pppoe(60, 0), bare(14, 0);
    ZtPut16(ipv6.data() + 12, 0x86DD);
    ZtPut16(other.data() + 12, 0x88CC);
    ZtPut16(pppoe.data() + 12, 0x8864);
    ZtPut16(bare.data() + 12, 0x0800);
    std::vector<uint8_t> badSum = IpFrame(kClient, kGateway, kClientMac, 20);
    badSum[24] ^= 0xFF;
    std::vector<uint8_t> bcast = IpFrame(0x0A4D01FF, 0xFFFFFFFF, kClientMac, 20);
    memset(bcast.data(), 0xFF, 6);
    Case cases[] = {
        {"IPv4 0x45", IpFrame(kClient, kGateway, kClientMac, 20), 1, eZeDropCount},
        {"IPv4 first byte 0x44", v44, 0, eZeDropIpHeaderTooShort},
        {"0x60 in an IPv4 frame", v60, 0, eZeDropIpBadVersion},
        {"IPv4 EtherType without a header", bare, 0, eZeDropIpBadVersion},
        {"IPv6 drops until a configuration allows it", ipv6, 0, eZeDropIpv6Disabled},
        {"PPPoE drops until a configuration allows it", pppoe, 0, eZeDropPppoeDisabled},
        {"other frames drop by default", other, 0, eZeDropOtherEthernet},
        {"bad header checksum", badSum, 0, eZeDropIpBadChecksum},
        {"broadcast source and destination", bcast, 0, eZeDropBroadcastSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeDropResetAll();
        m_Device.m_Put.clear();
        m_Device.Feed(kAdapter, ZT_PKT_UP, c.frame);
        Run();
        EXPECT_EQ(m_Device.m_Put.size(), c.put);
        if (c.put) {
            EXPECT_EQ(memcmp(m_Device.m_Put[0].m_Frame, c.frame.data(), c.frame.size()), 0);
        }
        if (c.drop != eZeDropCount) {
            EXPECT_EQ(ZeDropCounter(c.drop), 1u);
        }
        EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
    }
}

// An IPv6 frame: addresses as 16 bytes, the payload after the fixed header.
std::vector<uint8_t> Ipv6Frame(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst, uint8_t next,
                               uint8_t hops, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(54 + payload.size(), 0);
    memcpy(f.data(), kGatewayMac, 6);
    memcpy(f.data() + 6, kClientMac, 6);
    ZtPut16(f.data() + 12, 0x86DD);
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x60;
    ZtPut16(ip + 4, uint16_t(payload.size()));
    ip[6] = next;
    ip[7] = hops;
    memcpy(ip + 8, src.data(), 16);
    memcpy(ip + 24, dst.data(), 16);
    std::copy(payload.begin(), payload.end(), f.begin() + 54);
    return f;
}

std::vector<uint8_t> Icmpv6(uint8_t type, size_t length, uint8_t code = 0) {
    std::vector<uint8_t> m(length, 0);
    m[0] = type;
    m[1] = code;
    return m;
}

// A PPPoE frame: discovery (0x8863) or session (0x8864) with its code and
// session number, 8 bytes of payload.
std::vector<uint8_t> PppoeFrame(const uint8_t* dst, const uint8_t* src, uint16_t type, uint8_t code,
                                uint16_t session) {
    std::vector<uint8_t> f(14 + 6 + 8, 0);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    ZtPut16(f.data() + 12, type);
    f[14] = 0x11;
    f[15] = code;
    ZtPut16(f.data() + 16, session);
    ZtPut16(f.data() + 18, 8);
    return f;
}

// With IPv6 and PPPoE turned on, only the host's own link traffic passes:
// neighbour discovery of the link, the router messages it needs in their
// direction, link-scoped datagrams; its own PPPoE dial-up on its adapter.
TEST_F(FramePathTest, Ipv6AndPppoeWhileOnPassOnlyTheHostsLink) {
    CScratchFolder home{CScratchFolder::eHome, "ze-link"};
    CConfig config;
    struct Restore {
        ~Restore() {
            g_pConfig = nullptr;
            Settings = ZtSettings{};
            g_PPPoEAdapterNumber = -4;
            g_hAdapters.erase(kAdapter);
        }
    } restore;
    ASSERT_TRUE(config.SetConfig(R"(<Config><Settings EnableIPv6="true" EnablePPPoE="true"/></Config>)",
                                 nullptr, true));
    g_pConfig = &config;
    memcpy(m_Node.m_Info.m_CurrentMac, kGatewayMac, 6);
    g_hAdapters[kAdapter] = &m_Node;
    const std::vector<uint8_t> linkLocal = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::vector<uint8_t> gatewayLinkLocal = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> unspecified(16, 0);
    const std::vector<uint8_t> allNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> siteMulticast = {0xFF, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<uint8_t> solicited = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xFF, 0, 0, 1};
    const std::vector<uint8_t> client = {0x20, 0x01, 0x0D, 0xB8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::vector<uint8_t> server = {0x20, 0x01, 0x0D, 0xB8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const std::vector<uint8_t> udp(16, 0);
    std::vector<uint8_t> longer = Ipv6Frame(linkLocal, gatewayLinkLocal, 17, 64, udp);
    ZtPut16(longer.data() + 18, 17); // a payload length beyond the frame
    std::vector<uint8_t> version4 = Ipv6Frame(linkLocal, gatewayLinkLocal, 17, 64, udp);
    version4[14] = 0x45;
    // An ICMPv6 message behind a hop-by-hop header of 8 bytes.
    auto hopByHop = [](uint8_t type, size_t length) {
        std::vector<uint8_t> m = {58, 0, 0, 0, 0, 0, 0, 0};
        std::vector<uint8_t> icmp = Icmpv6(type, length);
        m.insert(m.end(), icmp.begin(), icmp.end());
        return m;
    };
    std::vector<uint8_t> headerOnly(40, 0);
    ZtPut16(headerOnly.data() + 12, 0x86DD);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool up;
        bool passes;
    } ipv6[] = {
        {"link-local to link-local", Ipv6Frame(linkLocal, gatewayLinkLocal, 17, 64, udp), true, true},
        {"link-local to all nodes", Ipv6Frame(linkLocal, allNodes, 17, 1, udp), true, true},
        {"host's link-local to all nodes", Ipv6Frame(gatewayLinkLocal, allNodes, 17, 1, udp), false, true},
        {"duplicate address probe", Ipv6Frame(unspecified, solicited, 58, 255, Icmpv6(135, 24)), true, true},
        {"global to global", Ipv6Frame(client, server, 17, 64, udp), true, false},
        {"global to global from the host", Ipv6Frame(server, client, 17, 63, udp), false, false},
        {"link-local to a global address", Ipv6Frame(linkLocal, server, 17, 64, udp), true, false},
        {"global to all nodes", Ipv6Frame(client, allNodes, 17, 64, udp), true, false},
        {"link-local to a site group", Ipv6Frame(linkLocal, siteMulticast, 17, 64, udp), true, false},
        {"neighbour solicitation", Ipv6Frame(client, solicited, 58, 255, Icmpv6(135, 24)), true, true},
        {"neighbour solicitation sent", Ipv6Frame(server, solicited, 58, 255, Icmpv6(135, 24)), false, true},
        {"neighbour advertisement", Ipv6Frame(client, server, 58, 255, Icmpv6(136, 24)), true, true},
        {"routed neighbour advertisement", Ipv6Frame(client, server, 58, 254, Icmpv6(136, 24)), false, false},
        {"advertisement with a code", Ipv6Frame(client, server, 58, 255, Icmpv6(136, 24, 1)), true, false},
        {"short neighbour solicitation", Ipv6Frame(client, solicited, 58, 255, Icmpv6(135, 8)), true, false},
        {"router advertisement heard", Ipv6Frame(linkLocal, allNodes, 58, 255, Icmpv6(134, 16)), true, true},
        {"router advertisement sent", Ipv6Frame(gatewayLinkLocal, allNodes, 58, 255, Icmpv6(134, 16)), false,
         false},
        {"router solicitation sent", Ipv6Frame(gatewayLinkLocal, allNodes, 58, 255, Icmpv6(133, 8)), false,
         true},
        {"router solicitation heard", Ipv6Frame(linkLocal, allNodes, 58, 255, Icmpv6(133, 8)), true, false},
        {"redirect", Ipv6Frame(linkLocal, gatewayLinkLocal, 58, 255, Icmpv6(137, 40)), true, false},
        {"redirect behind a hop-by-hop header",
         Ipv6Frame(linkLocal, gatewayLinkLocal, 0, 255, hopByHop(137, 40)), true, false},
        {"solicitation behind a hop-by-hop header", Ipv6Frame(client, solicited, 0, 255, hopByHop(135, 24)),
         true, true},
        {"hop-by-hop header past the payload", Ipv6Frame(client, server, 0, 255, {58, 4, 0, 0}), true, false},
        {"payload beyond the frame", longer, true, false},
        {"version 4 inside", version4, true, false},
        {"no room for the header", headerOnly, true, false},
    };
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> badVersion = PppoeFrame(kGatewayMac, kClientMac, 0x8864, 0, 1);
    badVersion[14] = 0x12;
    std::vector<uint8_t> beyond = PppoeFrame(kGatewayMac, kClientMac, 0x8864, 0, 1);
    ZtPut16(beyond.data() + 18, 9);
    Case pppoe[] = {
        {"offer to the host", PppoeFrame(kGatewayMac, kClientMac, 0x8863, 0x07, 0), true, true},
        {"confirmation to the host", PppoeFrame(kGatewayMac, kClientMac, 0x8863, 0x65, 7), true, true},
        {"termination to the host", PppoeFrame(kGatewayMac, kClientMac, 0x8863, 0xA7, 7), true, true},
        {"offer to another station", PppoeFrame(kOtherMac, kClientMac, 0x8863, 0x07, 0), true, false},
        {"a station's initiation", PppoeFrame(all, kClientMac, 0x8863, 0x09, 0), true, false},
        {"a station's request", PppoeFrame(kGatewayMac, kClientMac, 0x8863, 0x19, 0), true, false},
        {"the host's own address from the wire", PppoeFrame(kGatewayMac, kGatewayMac, 0x8863, 0x07, 0), true,
         false},
        {"the host's initiation", PppoeFrame(all, kGatewayMac, 0x8863, 0x09, 0), false, true},
        {"the host's request", PppoeFrame(kClientMac, kGatewayMac, 0x8863, 0x19, 0), false, true},
        {"the host's termination", PppoeFrame(kClientMac, kGatewayMac, 0x8863, 0xA7, 7), false, true},
        {"the host offering", PppoeFrame(kClientMac, kGatewayMac, 0x8863, 0x07, 0), false, false},
        {"initiation bridged from another station", PppoeFrame(all, kOtherMac, 0x8863, 0x09, 0), false,
         false},
        {"session to the host", PppoeFrame(kGatewayMac, kClientMac, 0x8864, 0, 7), true, true},
        {"session to another station", PppoeFrame(kOtherMac, kClientMac, 0x8864, 0, 7), true, false},
        {"session 0", PppoeFrame(kGatewayMac, kClientMac, 0x8864, 0, 0), true, false},
        {"session with a code", PppoeFrame(kGatewayMac, kClientMac, 0x8864, 0x07, 7), true, false},
        {"the host's session", PppoeFrame(kClientMac, kGatewayMac, 0x8864, 0, 7), false, true},
        {"session bridged from another station", PppoeFrame(kClientMac, kOtherMac, 0x8864, 0, 7), false,
         false},
        {"the host's session to all", PppoeFrame(all, kGatewayMac, 0x8864, 0, 7), false, false},
        {"version 1 type 2", badVersion, true, false},
        {"length beyond the frame", beyond, true, false},
    };
    auto check = [&](const Case& c, EZeDropReason reason) {
        SCOPED_TRACE(c.name);
        ZeDropResetAll();
        m_Device.m_Put.clear();
        m_Device.Feed(kAdapter, c.up ? ZT_PKT_UP : 0, c.frame);
        Run();
        EXPECT_EQ(m_Device.m_Put.size(), c.passes ? 1u : 0u);
        EXPECT_EQ(ZeDropCounter(reason), c.passes ? 0u : 1u);
    };
    for (const Case& c : ipv6)
        check(c, eZeDropIpv6NotLink);
    for (const Case& c : pppoe)
        check(c, eZeDropPppoeNotHost);
    // On another adapter than the only PPPoE interface: not allowed at all.
    g_PPPoEAdapterNumber = int32_t(kAdapter) + 1;
    ZtPublishPacketSwitches(); // as an apply publishes it
    check({"offer on another adapter", PppoeFrame(kGatewayMac, kClientMac, 0x8863, 0x07, 0), true, false},
          eZeDropPppoeDisabled);
    g_PPPoEAdapterNumber = -4;
    ZtPublishPacketSwitches();
    // An adapter the engine has no record of has no own address.
    g_hAdapters.erase(kAdapter);
    check({"adapter without a record", PppoeFrame(kGatewayMac, kClientMac, 0x8864, 0, 7), true, false},
          eZeDropPppoeNotHost);
}

TEST_F(FramePathTest, FragmentsAreReassembledThenPassOnUnchanged) {
    // Second half first: nothing passes until the datagram is whole.
    m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 40, 3, 77));
    Run();
    EXPECT_EQ(m_Device.m_Put.size(), 0u);
    m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 24, 0x2000, 77));
    Run();
    ASSERT_EQ(m_Device.m_Put.size(), 2u);
    EXPECT_EQ(ZtGet16(m_Device.m_Put[0].m_Frame + 20) & 0x1FFF, 0) << "in offset order";
    EXPECT_EQ(ZtGet16(m_Device.m_Put[1].m_Frame + 20) & 0x1FFF, 3);
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
}

TEST_F(FramePathTest, NoFreeBuffersDrainsTheQueue) {
    ZTPacketPool& pool = ZtThePacketPool();
    std::vector<CZeltrane_Packet*> held;
    {
        CQelWin32Locker lock(g_QelGlobalLock, "test");
        lock.Lock(-1);
        while (CZeltrane_Packet* p = pool.AllocPacket())
            held.push_back(p);
        lock.UnLock();
    }
    for (int i = 0; i < 3; ++i)
        m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20));
    Run();
    EXPECT_TRUE(m_Device.m_Queue.empty());
    EXPECT_EQ(m_Device.m_Put.size(), 0u);
    EXPECT_EQ(ZeDropCounter(eZeDropNoFreeBuffer), 3u);
    for (auto* p : held)
        pool.FreePacket(p);
}

// A driver hosted in the process: the filtering path takes its frames in
// batches and sends what it decides in the batch's records; the requests of
// single frames go to it straight, not through the device's serialised
// requests, and a refused put is a drop.
class CFakeHostedDriver : public IZeFrameBatches {
public:
    uint32_t Take(ZeBatchFrame* out, uint32_t max) override {
        uint32_t n = 0;
        for (; n < max && !m_Device.m_Queue.empty(); ++n) {
            const CZeltrane_Packet0& q = m_Device.m_Queue.front();
            auto& record = m_Records.emplace_back(std::make_unique<uint8_t[]>(2048));
            memcpy(record.get(), q.m_Frame, q.m_Header.m_Length);
            out[n] = {record.get(),        record.get(),         q.m_Header.m_Length,
                      q.m_Header.m_Status, q.m_Header.m_Adapter, true};
            m_Device.m_Queue.pop_front();
            ++m_Outstanding;
        }
        m_Takes.push_back(n);
        return n;
    }
    uint32_t Give(ZeBatchFrame* frames, uint32_t count) override {
        uint32_t refused = 0;
        for (uint32_t i = 0; i < count; ++i) {
            --m_Outstanding;
            if (!frames[i].m_Pass)
                continue;
            if (m_RefuseId && ZtGet16(frames[i].m_pData + 18) == m_RefuseId) {
                ++refused; // as for an adapter unbound meanwhile
                continue;
            }
            CZeltrane_Packet0& p = m_Sent.emplace_back();
            p.m_Header = {frames[i].m_Adapter, frames[i].m_Status, 0, frames[i].m_Length};
            memcpy(p.m_Frame, frames[i].m_pData, frames[i].m_Length);
        }
        return refused;
    }
    uint32_t FrameRequest(uint32_t code, uint8_t* buffer, uint32_t inLength, uint32_t outLength,
                          uint32_t* returned) override {
        m_Codes.push_back(code);
        if (code == ZT_IOCTL_PUT_PACKET)
            memcpy(&m_Sent.emplace_back(), buffer, std::min<size_t>(inLength, sizeof(CZeltrane_Packet0)));
        return m_Device.IoControl(code, buffer, inLength, buffer, outLength, returned) ? m_Status : 1;
    }
    CFakeDevice m_Device;
    std::vector<std::unique_ptr<uint8_t[]>> m_Records;
    std::vector<CZeltrane_Packet0> m_Sent; // in the order the driver sends them
    std::vector<uint32_t> m_Codes;
    std::vector<uint32_t> m_Takes;
    int32_t m_Outstanding = 0;
    uint32_t m_Status = 0;
    uint16_t m_RefuseId = 0; // the IPv4 id of frames the driver refuses in a batch
};

class HostedFramePath : public FramePathTest {
protected:
    void SetUp() override {
        FramePathTest::SetUp();
        ZeSetFrameBatches(&m_Hosted);
    }
    void TearDown() override {
        ZeSetFrameBatches(nullptr);
        EXPECT_EQ(m_Hosted.m_Outstanding, 0) << "every record given back once";
        EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
        FramePathTest::TearDown();
    }
    static uint16_t Id(const CZeltrane_Packet0& p) { return ZtGet16(p.m_Frame + 18); }
    CFakeHostedDriver m_Hosted;
};

TEST_F(HostedFramePath, FramesComeInBatchesAndLeaveInOrderWithTheirDrops) {
    auto frame = [](uint16_t id, uint16_t frag = 0, int payload = 20) {
        return IpFrame(kClient, kGateway, kClientMac, payload, frag, id);
    };
    std::vector<std::vector<uint8_t>> in = {frame(1),        frame(2),
                                            frame(3, 3, 40), // a second half: waits
                                            frame(4),        frame(3, 0x2000, 24),
                                            frame(5)};
    std::vector<uint8_t> badSum = frame(6);
    badSum[24] ^= 1;
    in.push_back(badSum);
    std::vector<uint8_t> v6(60, 0);
    ZtPut16(v6.data() + 12, 0x86DD);
    in.push_back(v6);
    in.push_back(frame(7));
    for (const auto& f : in)
        m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, f);
    m_Device.Feed(kAdapter, ZT_PKT_UP, frame(99));
    Run();
    EXPECT_EQ(m_Hosted.m_Takes, (std::vector<uint32_t>{uint32_t(in.size()), 0}));
    EXPECT_TRUE(m_Hosted.m_Codes.empty()) << "no request of a single frame";
    EXPECT_EQ(m_Device.m_Queue.size(), 1u) << "the device is not asked";
    std::vector<uint16_t> ids;
    for (const auto& p : m_Hosted.m_Sent)
        ids.push_back(Id(p));
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 2, 4, 3, 3, 5, 7}));
    ASSERT_EQ(m_Hosted.m_Sent.size(), 7u);
    EXPECT_EQ(ZtGet16(m_Hosted.m_Sent[3].m_Frame + 20) & 0x1FFF, 0) << "the datagram in offset order";
    EXPECT_EQ(m_Hosted.m_Sent[0].m_Header.m_Length, 54u);
    EXPECT_EQ(m_Hosted.m_Sent[0].m_Header.m_Status & ZT_PKT_UP, ZT_PKT_UP);
    EXPECT_EQ(ZeDropCounter(eZeDropIpBadChecksum), 1u);
    EXPECT_EQ(ZeDropCounter(eZeDropIpv6Disabled), 1u);
}

// A frame the driver refuses inside a batch is the engine's drop, as a
// refused put of a single frame is; the others of the batch still leave.
TEST_F(HostedFramePath, AFrameTheDriverRefusesInABatchIsCounted) {
    m_Hosted.m_RefuseId = 2;
    for (uint16_t id : {1, 2, 3})
        m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20, 0, id));
    uint64_t refused = ZeDropCounter(eZeDropPutRefused);
    Run();
    std::vector<uint16_t> ids;
    for (const auto& p : m_Hosted.m_Sent)
        ids.push_back(Id(p));
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(ZeDropCounter(eZeDropPutRefused), refused + 1);
}

// A frame that becomes more frames than the batch has records left: what
// the batch holds leaves first, then the rest alone, in order.
TEST_F(HostedFramePath, MoreFramesThanRecordsLeaveInOrder) {
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 40, 3, 77));
    Run();
    EXPECT_TRUE(m_Hosted.m_Sent.empty());
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20, 0, 1));
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 24, 0x2000, 77));
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20, 0, 2));
    Run();
    ASSERT_EQ(m_Hosted.m_Sent.size(), 4u);
    EXPECT_EQ(Id(m_Hosted.m_Sent[0]), 1);
    EXPECT_EQ(ZtGet16(m_Hosted.m_Sent[1].m_Frame + 20) & 0x1FFF, 0);
    EXPECT_EQ(ZtGet16(m_Hosted.m_Sent[2].m_Frame + 20) & 0x1FFF, 3);
    EXPECT_EQ(Id(m_Hosted.m_Sent[3]), 2);
    EXPECT_EQ(m_Hosted.m_Codes, (std::vector<uint32_t>{ZT_IOCTL_PUT_PACKET})) << "one frame alone";
}

// A datagram the engine made for itself (on the ready list) leaves alone
// between two batches.
TEST_F(HostedFramePath, ReadyDatagramsLeaveBetweenBatches) {
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20, 0, 1));
    Run();
    // Too big for the MTU with DF set: its "fragmentation needed" waits on the ready list.
    ZTPacketPool& pool = ZtThePacketPool();
    CZeltrane_Packet templ{};
    templ.m_Header.m_Adapter = kAdapter;
    uint8_t ether[14] = {2, 0, 0, 0, 0, 9, 2, 0, 0, 0, 0, 8, 0x08, 0x00};
    uint8_t ip[20] = {0x45, 0, 0x05, 0xDC, 0x12, 0x34, 0x40, 0, 64, 17};
    ZtPut32(ip + 12, kClient);
    ZtPut32(ip + 16, 0x0A4D0202);
    std::vector<uint8_t> payload(1480);
    pool.FreeIpPacket(MakeIpPacket(pool, templ, ether, ip, payload.data(), 576, 1480));
    ASSERT_TRUE(pool.HasReady());
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20, 0, 2));
    Run();
    ASSERT_EQ(m_Hosted.m_Sent.size(), 3u);
    EXPECT_EQ(Id(m_Hosted.m_Sent[0]), 1);
    EXPECT_EQ(m_Hosted.m_Sent[1].m_Frame[14 + 9], 1);
    EXPECT_EQ(m_Hosted.m_Sent[1].m_Frame[34], 3) << "the ICMP error";
    EXPECT_EQ(Id(m_Hosted.m_Sent[2]), 2);
}

TEST_F(HostedFramePath, NoFreeBuffersGivesTheBatchBackAndCountsIt) {
    ZTPacketPool& pool = ZtThePacketPool();
    std::vector<CZeltrane_Packet*> held;
    while (CZeltrane_Packet* p = pool.AllocPacket())
        held.push_back(p);
    for (int i = 0; i < 3; ++i)
        m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20));
    Run();
    EXPECT_TRUE(m_Hosted.m_Device.m_Queue.empty());
    EXPECT_TRUE(m_Hosted.m_Sent.empty());
    EXPECT_EQ(ZeDropCounter(eZeDropNoFreeBuffer), 3u);
    for (auto* p : held)
        pool.FreePacket(p);
}

TEST_F(HostedFramePath, SingleFrameRequestsGoToTheHostedDriver) {
    m_Hosted.m_Status = 0xC0000001; // the driver refuses
    m_Hosted.m_Device.Feed(kAdapter, ZT_PKT_UP, IpFrame(kClient, kGateway, kClientMac, 20));
    CZeltrane_Packet p;
    p.m_Header.m_Adapter = ZT_ANY_ADAPTER;
    EXPECT_FALSE(m_Device.GetPacket(p));
    EXPECT_EQ(m_Hosted.m_Device.m_Queue.size(), 0u);
    uint64_t refused = ZeDropCounter(eZeDropPutRefused);
    p.m_Header = {kAdapter, ZT_PKT_UP, 0, 60};
    EXPECT_FALSE(m_Device.PutPacket(p, 0));
    EXPECT_EQ(ZeDropCounter(eZeDropPutRefused), refused + 1);
    EXPECT_EQ(m_Hosted.m_Codes, (std::vector<uint32_t>{ZT_IOCTL_GET_PACKET, ZT_IOCTL_PUT_PACKET}));
    EXPECT_TRUE(m_Device.m_Put.empty()) << "the device is not asked";
}

// Frames of random bytes and mangled ARP and IPv4 frames (fragments with
// random offsets and lengths among them): nothing reads outside a frame
// buffer (the sanitizer build checks) and every buffer comes back.
TEST_F(FramePathTest, RandomFramesLeaveThePoolWhole) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return seed >> 8;
    };
    for (int round = 0; round < 40; ++round) {
        for (int i = 0; i < 100; ++i) {
            std::vector<uint8_t> f;
            switch (next() % 4) {
            case 0:
                f.resize(next() % 1515);
                for (auto& b : f)
                    b = uint8_t(next());
                break;
            case 1:
                f = ArpFrame(uint16_t(next() % 3), kClientMac, kClient, next() % 2 ? kClient : kGateway);
                f.resize(f.size() - next() % 10);
                break;
            default: {
                uint16_t frag = uint16_t((next() % 2 ? 0x2000 : 0) | (next() % 200));
                f = IpFrame(kClient, kGateway, kClientMac, int(next() % 1400), frag, uint16_t(next() % 4));
                f[14] = uint8_t(0x45 + (next() % 8 == 0 ? next() % 11 : 0));
                if (f.size() < 74)
                    f.resize(74); // room for the longest header
                if (next() % 8 == 0)
                    ZtPut16(f.data() + 16, uint16_t(next()));
                FinishIpChecksum(f.data() + 14);
                if (next() % 8 == 0)
                    f.resize(f.size() - next() % f.size());
            }
            }
            m_Device.Feed(kAdapter, next() % 2 ? ZT_PKT_UP : 0, f);
        }
        Run();
        m_Device.m_Put.clear();
    }
    m_Clock.AdvanceMs(60001);
    CancelTimedOutReassembly(ZtThePacketPool());
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(ZtThePacketPool().FreeContexts(), ZTPacketPool::kContexts);
}

class FakeVpn : public IZeVpnAddresses {
public:
    bool PeerFor(uint32_t, uint32_t*) override { return false; }
    uint32_t OwnAddress() override { return 0x0A4D0101; }
    bool IsServerAddress(uint32_t a) override { return a == 0x0A4D0101; }
    bool IsPeerAddress(uint32_t a) override { return a == 0x0A4D0140; }
    bool BridgedLanPeer(uint32_t a, uint32_t* peer) override {
        if ((a & 0xFFFFFF00) != 0xC0A80000)
            return false;
        *peer = 0x0A4D0141;
        return true;
    }
    bool m_Client = false;
    bool ClientLinkExists() override { return m_Client; }
    uint32_t ClientAddress() override { return 0x0A4D0150; }
    bool ClientKnowsAddress(uint32_t a) override { return a == 0x0A4D0151; }
    bool ClientLanRange(uint32_t a, bool* own) override {
        *own = (a & 0xFFFFFF00) == 0x0A4D0100;
        return *own || (a & 0xFFFFFF00) == 0xC0A80000;
    }
};

TEST_F(FramePathTest, VpnAdapterArpAnswersAndOpenTextChecks) {
    FakeVpn vpn;
    g_pZeVpnAddresses = &vpn;
    g_VpnAdapterNumber = int32_t(kAdapter);
    g_VpnAdapterIfIndex = 7;
    g_VpnDhcpServerIp = 0x0A4D01FE;
    struct Case {
        const char* name;
        uint32_t status; // of the request
        uint32_t target;
        bool answered;
        uint32_t tail; // of the VPN MAC (requests of the own stack)
    } cases[] = {
        {"own stack asks for the VPN DHCP server", 0, 0x0A4D01FE, true, 0x0A4D01FE},
        {"own stack asks for a VPN client", 0, 0x0A4D0140, true, 0x0A4D0140},
        {"own stack asks for a bridged LAN address", 0, 0xC0A80007, true, 0x0A4D0141},
        {"own stack asks for the server's own address", 0, 0x0A4D0101, false, 0},
        {"the LAN asks for a VPN client", ZT_PKT_UP, 0x0A4D0140, true, 0},
        {"the LAN asks for an address of its own", ZT_PKT_UP, 0x0A4D0109, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Device.m_Put.clear();
        std::vector<uint8_t> request = ArpFrame(1, kClientMac, kClient, c.target);
        m_Device.Feed(kAdapter, c.status, request);
        Run();
        ASSERT_EQ(m_Device.m_Put.size(), 1u);
        const CZeltrane_Packet0& out = m_Device.m_Put[0];
        if (!c.answered) {
            EXPECT_EQ(memcmp(out.m_Frame, request.data(), request.size()), 0);
            continue;
        }
        const uint8_t* a = out.m_Frame + 14;
        EXPECT_EQ(ZtGet16(a + 6), 2);
        EXPECT_EQ(ZtGet32(a + 14), c.target);
        EXPECT_EQ(ZtGet32(a + 24), kClient);
        EXPECT_EQ(memcmp(a + 18, kClientMac, 6), 0);
        EXPECT_EQ(memcmp(out.m_Frame, kClientMac, 6), 0) << "to the requester";
        uint8_t mac[6] = {g_VpnMac[0], g_VpnMac[1]};
        ZtPut32(mac + 2, c.tail);
        if (c.status == 0) {
            EXPECT_EQ(out.m_Header.m_Status & ZT_PKT_UP, ZT_PKT_UP) << "answered to the own stack";
            EXPECT_EQ(memcmp(a + 8, mac, 6), 0);
        } else {
            EXPECT_EQ(out.m_Header.m_Status & ZT_PKT_UP, 0u) << "answered down to the LAN";
            EXPECT_EQ(memcmp(a + 8, kGatewayMac, 6), 0);
        }
        EXPECT_EQ(memcmp(out.m_Frame + 6, a + 8, 6), 0);
    }

    vpn.m_Client = true;
    struct Open {
        uint32_t source;
        uint32_t status;
        bool passes;
    } open[] = {{0x0A4D0150, ZT_PKT_UP, false}, {0x0A4D0150, 0, true},      {0x0A4D0151, ZT_PKT_UP, false},
                {0xC0A80009, ZT_PKT_UP, false}, {kClient, ZT_PKT_UP, true}, {kClient, 0, false}};
    for (const Open& o : open) {
        SCOPED_TRACE(o.source);
        m_Device.m_Put.clear();
        ZeDropResetAll();
        m_Device.Feed(kAdapter, o.status, IpFrame(o.source, kGateway, kClientMac, 20));
        Run();
        EXPECT_EQ(m_Device.m_Put.size(), o.passes ? 1u : 0u);
        EXPECT_EQ(ZeDropCounter(eZeDropVpnOpenText), o.passes ? 0u : 1u);
    }
    g_pZeVpnAddresses = nullptr;
    g_VpnAdapterNumber = -4;
    g_VpnAdapterIfIndex = -1;
    g_VpnDhcpServerIp = 0;
}

TEST_F(FramePathTest, HardwareAddressResolution) {
    uint8_t mac[6];
    EXPECT_EQ(ArpLookup(0xE00000FB, mac), 0); // 224.0.0.251
    const uint8_t mdns[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    EXPECT_EQ(memcmp(mac, mdns, 6), 0);
    NoteArpRequest(kClient);
    ASSERT_TRUE(CheckArpUpdate(kClient, kClientMac));
    EXPECT_EQ(ArpLookup(kClient, mac), 0) << "a learnt record is known";
    EXPECT_FALSE(ResolveRouteMac(mac, kClient, nullptr)) << "but not used for rewritten frames";
    EXPECT_EQ(memcmp(mac, kUnknownMac, 6), 0);
    EXPECT_EQ(ArpLookup(0x0A4D0177, nullptr), 1);
    // The frame's own source as a fall-back.
    EXPECT_FALSE(ResolveNextHopMac(mac, 0xC0A80009, kClientMac, 0xC0A80009, g_MibII.m_NicList[0].get()));
    EXPECT_EQ(memcmp(mac, kClientMac, 6), 0);
    EXPECT_FALSE(ResolveNextHopMac(mac, 0xC0A80009, kGatewayMac, 0xC0A80009, nullptr)) << "an own NIC's MAC";
    EXPECT_EQ(memcmp(mac, kUnknownMac, 6), 0);
    // Default route through a gateway that is one of the router's own addresses.
    auto route = std::make_unique<CMibII::RouteRec>();
    route->m_NextHop = kGateway;
    route->m_NicInfo = g_MibII.m_NicList[0].get();
    g_MibII.m_RoutingTable.push_back(std::move(route));
    EXPECT_FALSE(ResolveRouteMac(mac, 0x08080808, nullptr));
    // A static next hop resolves.
    g_MibII.m_RoutingTable.back()->m_NextHop = 0x0A4D01FE;
    PlatformNeighbour row;
    row.m_Ip = 0x0A4D01FE;
    memcpy(row.m_Mac, kOtherMac, 6);
    row.m_Static = true;
    ArpSyncStatic({row});
    EXPECT_TRUE(ResolveRouteMac(mac, 0x08080808, nullptr));
    EXPECT_EQ(memcmp(mac, kOtherMac, 6), 0);
}

} // namespace

namespace {

// The learnt ARP records are bounded: past the bound an answer for a new
// address is not learnt (and logged once), one for a known address still is.
TEST(ArpBound, NewAddressesPastTheBoundAreNotLearnt) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    ArpResetTables(PlatformTickCount());
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    for (uint32_t i = 0; i < kZtMaxArpRecords; ++i) {
        NoteArpRequest(0x0A000000 + i);
        ASSERT_TRUE(CheckArpUpdate(0x0A000000 + i, mac)) << i;
    }
    NoteArpRequest(0x0B000000);
    EXPECT_FALSE(CheckArpUpdate(0x0B000000, mac));
    EXPECT_EQ(g_ArpTable.size(), size_t(kZtMaxArpRecords));
    NoteArpRequest(0x0A000005);
    EXPECT_TRUE(CheckArpUpdate(0x0A000005, mac));
    // The pending requests are bounded alike.
    ArpResetTables(PlatformTickCount());
    for (uint32_t i = 0; i < kZtMaxArpRecords + 10; ++i)
        NoteArpRequest(0x0C000000 + i);
    EXPECT_EQ(g_ArpRequestTime.size(), size_t(kZtMaxArpRecords));
    ArpResetTables(PlatformTickCount());
    PlatformSetClock(nullptr);
}

} // namespace
