#pragma once
// An in-process gateway for the UDP and ICMP tests: a LAN interface
// 10.77.1.1/24 on adapter 5 and a WAN interface 10.77.2.1/24 on adapter 6,
// their routes, the adapters' records, a static ARP record of the server
// 10.77.2.2, a configuration store with the rules the test gives, and the
// fake device whose frames PassThrough hands to the protocol handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/DropCounters.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/tests/FakeDevice.h"
#include "service/engine/tests/OwnAddress.h"
#include "tests/support/ScratchFolder.h"

namespace flowlab {

constexpr uint32_t kLanIp = 0x0A4D0101, kClient = 0x0A4D0102, kWanIp = 0x0A4D0201, kServer = 0x0A4D0202;
constexpr uint32_t kLan = 5, kWan = 6;
inline const uint8_t kLanMac[6] = {2, 0, 0, 0, 1, 1}, kWanMac[6] = {2, 0, 0, 0, 2, 1};
inline const uint8_t kClientMac[6] = {2, 0, 0, 0, 1, 2}, kServerMac[6] = {2, 0, 0, 0, 2, 2};

// The rules of most tests: pings to the gateway, UDP to port 7, pings and
// timestamps from the LAN allowed with NAT, UDP to 9998 denied, everything
// else by default.
inline const char kRules[] = R"(
 <Rule Name="gw" SourceAdapter="all" DestinationAdapter="all" SourceIp="any" DestinationIp="fw" Users="None,All" Action="Allow"><Protocol Name="ping"/></Rule>
 <Rule Name="deny9998" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any" Users="None,All" Action="Deny"><Protocol Name="blocked"/></Rule>
 <Rule Name="out" SourceAdapter="all" DestinationAdapter="all" SourceIp="lan" DestinationIp="any" Users="None,All" Action="Allow" NAT="yes">
  <Protocol Name="echo"/><Protocol Name="ping"/><Protocol Name="tstamp"/></Rule>)";

inline std::string Document(const char* rules) {
    return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<Config>
 <IpAddressesLists>
  <List name="lan"><Range from="10.77.1.0" to="10.77.1.255"/></List>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
  <List name="fw"><FirewallIP/></List>
 </IpAddressesLists>
 <AdaptersLists>
  <List Name="all"><Adapter Name="lan"/><Adapter Name="wan"/></List>
  <List Name="wanside"><Adapter Name="lan"/><Adapter Name="wan"/></List>
 </AdaptersLists>
 <NetworkProtocols>
  <Protocol Name="echo" Type="UDP" SourcePorts="0-65535" DestinationPorts="7" Bidirectional="true"/>
  <Protocol Name="blocked" Type="UDP" SourcePorts="0-65535" DestinationPorts="9998"/>
  <Protocol Name="netbios" Type="UDP" SourcePorts="137" DestinationPorts="137" Broadcast="true"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="true"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0" Bidirectional="true"/>
  <Protocol Name="tstamp" Type="ICMP" SourcePorts="13" DestinationPorts="0" Bidirectional="true"/>
 </NetworkProtocols>
 <Rules>)") +
           rules + R"(
 </Rules>
</Config>
)";
}

// One Ethernet frame with an IPv4 header; payload is the transport part.
inline std::vector<uint8_t> Frame(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t src, uint32_t dst,
                                  uint8_t protocol, const std::vector<uint8_t>& payload, uint8_t ttl = 64) {
    std::vector<uint8_t> f(34 + payload.size());
    memcpy(f.data(), dstMac, 6);
    memcpy(f.data() + 6, srcMac, 6);
    ZtPut16(f.data() + 12, 0x0800);
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(20 + payload.size()));
    ZtPut16(ip + 4, 0x1234);
    ip[8] = ttl;
    ip[9] = protocol;
    ZtPut32(ip + 12, src);
    ZtPut32(ip + 16, dst);
    memcpy(ip + 20, payload.data(), payload.size());
    if (protocol == 17)
        FinishUdpChecksums(ip, ip + 20, uint16_t(payload.size()));
    else if (protocol == 1) {
        ip[22] = ip[23] = 0;
        uint16_t s = uint16_t(~ChecksumAdd(ip + 20, int32_t(payload.size()), 0));
        ZtPut16(ip + 22, s);
        FinishIpChecksum(ip);
    } else
        FinishIpChecksum(ip);
    return f;
}

inline std::vector<uint8_t> Udp(uint16_t sp, uint16_t dp, const char* text = "hello") {
    std::vector<uint8_t> u(8 + strlen(text));
    ZtPut16(u.data(), sp);
    ZtPut16(u.data() + 2, dp);
    ZtPut16(u.data() + 4, uint16_t(u.size()));
    memcpy(u.data() + 8, text, strlen(text));
    return u;
}

inline std::vector<uint8_t> Echo(uint8_t type, uint16_t id, uint16_t seq) {
    std::vector<uint8_t> e(16, 0x61);
    e[0] = type;
    e[1] = 0;
    ZtPut16(e.data() + 4, id);
    ZtPut16(e.data() + 6, seq);
    return e;
}

// An ARP answer of sender (at srcMac) to target (at dstMac).
inline std::vector<uint8_t> ArpReply(const uint8_t* srcMac, uint32_t sender, const uint8_t* dstMac,
                                     uint32_t target) {
    std::vector<uint8_t> f(42, 0);
    memcpy(f.data(), dstMac, 6);
    memcpy(f.data() + 6, srcMac, 6);
    ZtPut16(f.data() + 12, 0x0806);
    uint8_t* a = f.data() + 14;
    ZtPut16(a, 1);
    ZtPut16(a + 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    ZtPut16(a + 6, 2);
    memcpy(a + 8, srcMac, 6);
    ZtPut32(a + 14, sender);
    memcpy(a + 18, dstMac, 6);
    ZtPut32(a + 24, target);
    return f;
}

// The frame's IP, UDP and ICMP checksums verify.
inline bool ChecksumsVerify(const CZeltrane_Packet0& p) {
    const uint8_t* ip = p.m_Frame + 14;
    int32_t ihl = (ip[0] & 15) * 4, total = ZtGet16(ip + 2);
    if (ChecksumAdd(ip, ihl, 0) != 0xFFFF)
        return false;
    const uint8_t* t = ip + ihl;
    int32_t len = total - ihl;
    if (ip[9] == 17 && ZtGet16(t + 6) != 0) {
        int32_t s = ChecksumAdd(ip + 12, 8, 0);
        s = ChecksumAdd(t, len, s + 17 + len);
        return (s & 0xFFFF) == 0xFFFF;
    }
    if (ip[9] == 1)
        return ChecksumAdd(t, len, 0) == 0xFFFF;
    return true;
}

class FlowLab : public ::testing::Test {
protected:
    void Start(const char* rules = kRules) {
        PlatformSetClock(&m_Clock);
        ZeDropResetAll();
        ArpResetTables(PlatformTickCount());
        { std::ofstream(m_Home.File("ZT.xml")) << Document(rules); }
        ZeClearMibII();
        AddNic(1, "lan", kLanIp, kLanMac, kLan);
        AddNic(2, "wan", kWanIp, kWanMac, kWan);
        AddRoute(0x0A4D0100, kLanIp, 0);
        AddRoute(0x0A4D0200, kWanIp, 1);
        g_ArpTable[kServer] = {kServerMac[0], kServerMac[1], kServerMac[2],
                               kServerMac[3], kServerMac[4], kServerMac[5]};
        g_ArpTimeAndTypeTable[kServer] = 0;
        m_Firewall = std::make_unique<CFirewall>();
        g_pFirewall = m_Firewall.get();
        for (auto& e : m_Handles)
            m_Pointers[&e - m_Handles] = &e;
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto& l : m_Log.Lines())
                printf("  log: %s", l.c_str());
        // The paths let the global lock go while the rules judge.
        if (g_pConfig) {
            EXPECT_EQ(g_pConfig->MatchesUnderGlobalLock(), 0u);
        }
        ClearConnectionRecords();
        g_pFirewall = nullptr;
        m_Firewall.reset();
        g_hAdapters.clear();
        ZeClearMibII();
        ArpResetTables(0);
        PlatformSetClock(nullptr);
    }
    void AddNic(uint32_t index, const char* name, uint32_t ip, const uint8_t* mac, uint32_t adapter) {
        auto nic = std::make_unique<CMibII::NicInfo>();
        nic->m_Index = index;
        nic->m_Ip = ip;
        nic->m_Mask = 0xFFFFFF00;
        memcpy(nic->m_Mac, mac, 6);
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
    void AddRoute(uint32_t dest, uint32_t via, int nic) {
        auto r = std::make_unique<CMibII::RouteRec>();
        r->m_Dest = dest;
        r->m_Mask = 0xFFFFFF00;
        r->m_NextHop = via;
        r->m_NicInfo = g_MibII.m_NicList[size_t(nic)].get();
        r->m_IfIndex = r->m_NicInfo->m_Index;
        g_MibII.m_RoutingTable.push_back(std::move(r));
    }
    // Feeds one frame received on an adapter (or sent by the stack) and
    // answers what the engine put back.
    std::vector<CZeltrane_Packet0> Pass(uint32_t adapter, bool up, const std::vector<uint8_t>& frame) {
        m_Device.m_Put.clear();
        m_Device.Feed(adapter, up ? ZT_PKT_UP : 0, frame);
        PassThrough(m_Device, m_Pointers);
        return m_Device.m_Put;
    }
    static uint32_t Src(const CZeltrane_Packet0& p) { return ZtGet32(p.m_Frame + 26); }
    static uint32_t Dst(const CZeltrane_Packet0& p) { return ZtGet32(p.m_Frame + 30); }
    static uint16_t Port(const CZeltrane_Packet0& p, int which) {
        return ZtGet16(p.m_Frame + 34 + 2 * which);
    }

    CPlatformFakeClock m_Clock;
    CScratchFolder m_Home;
    std::vector<std::unique_ptr<ZTAdapterNode>> m_Nodes;
    std::unique_ptr<CFirewall> m_Firewall;
    CFakeDevice m_Device;
    CLogCapture m_Log;
    CPlatformEvent m_Handles[3] = {{true, false}, {true, false}, {true, false}};
    CPlatformEvent* m_Pointers[3];
};

} // namespace flowlab
