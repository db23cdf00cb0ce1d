// The route look-up, adapter binding by name, the firewall object's parts
// and port pools, and the driver interface object's replies.
#include <gtest/gtest.h>

#include <set>

#include "platform/RouteTable.h"
#include "service/config/Config.h"
#include "service/engine/core/Firewall.h"
#include "service/records/conn/TcpLimits.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/tests/FakeDevice.h"
#include "tests/support/ScratchFolder.h"

namespace {

class FakeTables : public IZeSystemTables {
public:
    std::vector<PlatformInterface> m_Nics;
    std::vector<PlatformRoute> m_Routes;
    bool ReadInterfaces(std::vector<PlatformInterface>& out) override {
        out = m_Nics;
        return !m_Nics.empty();
    }
    bool ReadRoutes(std::vector<PlatformRoute>& out) override {
        out = m_Routes;
        return true;
    }
};

TEST(TablesTest, RoutesAndNics) {
    FakeTables t;
    PlatformInterface a;
    a.m_Index = 2;
    a.m_Type = 6;
    a.m_Ip = 0x0A000001;
    a.m_Mask = 0xFFFFFF00;
    a.m_Name = "eth0";
    PlatformInterface b;
    b.m_Index = 3;
    b.m_Type = 6;
    b.m_Name = "eth1"; // no IPv4 address
    t.m_Nics = {a, b};
    t.m_Routes = {{0x0A000000, 0xFFFFFF00, 0, 2, 100}, // on-link
                  {0x0B000000, 0xFF000000, 0x0A000002, 2, 20},
                  {0x0B000000, 0xFF000000, 0x0A000003, 2, 10}, // smaller metric wins
                  {0x0C000000, 0xFF000000, 0x0A000004, 2, 10},
                  {0x0C000000, 0xFF000000, 0x0A000005, 2, 10}, // equal: the first wins
                  {0, 0, 0x0A0000FE, 3, 0xFFFFFFFF}};          // never chosen
    ZeSetSystemTables(&t);
    CMibII mib;
    GetNicAndRouteInfo(false, mib);
    ASSERT_EQ(mib.m_NicList.size(), 2u);
    EXPECT_EQ(mib.m_NicList[1]->m_Ip, 0u);
    EXPECT_EQ(mib.m_NicList[1]->m_Mask, 0xFFFFFFFFu);
    EXPECT_TRUE(IsInterfaceIp(0x0A000001, mib));
    EXPECT_FALSE(IsInterfaceIp(0, mib));
    EXPECT_EQ(mib.m_RoutingTable[0]->m_NextHop, 0x0A000001u) << "on-link: the interface's own address";
    struct {
        uint32_t ip;
        int nic; // -1 any
        int route;
    } cases[] = {{0x0A000009, -1, 0},
                 {0x0B010101, -1, 2},
                 {0x0C010101, -1, 3},
                 {0x0D000001, -1, -1},
                 {0x0B010101, 1, -1}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.ip);
        CMibII::RouteRec* r =
            FindBestRoute(c.ip, c.nic < 0 ? nullptr : mib.m_NicList[size_t(c.nic)].get(), mib);
        EXPECT_EQ(r, c.route < 0 ? nullptr : mib.m_RoutingTable[size_t(c.route)].get());
    }
    EXPECT_EQ(GetAdapterByName(CQelString("<null>"), mib), nullptr) << "unbound interfaces are skipped";
    ZTAdapterNode node;
    memcpy(node.m_Info.m_Name, "LAN", 4);
    mib.m_NicList[0]->m_UserPtr = &node;
    EXPECT_EQ(GetAdapterByName(CQelString("LAN"), mib), mib.m_NicList[0].get());
    EXPECT_STREQ(mib.m_RoutingTable[0]->GetName().CStr(), "LAN");

    t.m_Nics.clear(); // no adapters: both tables empty
    GetNicAndRouteInfo(true, mib);
    EXPECT_TRUE(mib.m_NicList.empty());
    EXPECT_TRUE(mib.m_RoutingTable.empty());
    ZeSetSystemTables(nullptr);
}

class FakePart : public IZeFirewallPart {
public:
    static inline int s_Started = 0;
    static inline bool s_Fail = false;
    bool Start() override {
        ++s_Started;
        return !s_Fail;
    }
    void Stop() override { --s_Started; }
};

std::unique_ptr<IZeFirewallPart> MakeFake() {
    return std::make_unique<FakePart>();
}

TEST(TablesTest, FirewallStartsRegisteredPartsAndLogsTheOthers) {
    CScratchFolder home;
    CLogCapture log;
    g_nStartupErrors = 0;
    {
        CFirewall fw;
        EXPECT_TRUE(log.Has("http server on port 10000: not built"));
        EXPECT_EQ(g_nStartupErrors, 0);
        EXPECT_FALSE(fw.StopServers()) << "before StartServers";
        EXPECT_TRUE(fw.StartServers());
        EXPECT_FALSE(fw.StartServers()) << "twice";
        EXPECT_TRUE(fw.StopServers());
        EXPECT_FALSE(fw.StopServers());
    }
    ZeRegisterFirewallPart(eZeRecvFilter, MakeFake);
    ZeRegisterFirewallPart(eZeSendFilter, MakeFake);
    {
        CFirewall fw;
        EXPECT_TRUE(fw.StartServers());
        EXPECT_EQ(FakePart::s_Started, 2);
        EXPECT_TRUE(fw.StopServers());
        EXPECT_EQ(FakePart::s_Started, 0);
        FakePart::s_Fail = true;
        EXPECT_FALSE(fw.StartServers());
        EXPECT_TRUE(log.Has("Error creating RecvFilter Server"));
        FakePart::s_Fail = false;
    }
    ZeRegisterFirewallPart(eZeWebServer, MakeFake);
    FakePart::s_Fail = true;
    {
        CFirewall fw;
        EXPECT_EQ(g_nStartupErrors, 1);
        EXPECT_TRUE(log.Has("Error creating http server on port 10000"));
    }
    FakePart::s_Fail = false;
    for (auto k : {eZeWebServer, eZeRecvFilter, eZeSendFilter})
        ZeRegisterFirewallPart(k, nullptr);
    g_nStartupErrors = 0;
}

TEST(TablesTest, PortPools) {
    CScratchFolder home;
    CFirewall fw;
    EXPECT_NE(g_pConfig, nullptr) << "the firewall object makes the configuration store";
    int32_t first = fw.m_TcpPortPool.Alloc();
    EXPECT_GE(first, kZtTcpPortLow);
    EXPECT_LE(first, kZtTcpPortHigh);
    EXPECT_GE(fw.m_TcpPortPool.Size(), 60000) << "ports for 50,000 connections with the reserve";
    CPortPool small(10, 14);
    std::set<int32_t> got;
    for (int i = 0; i < 5; ++i)
        got.insert(small.Alloc());
    EXPECT_EQ(got, (std::set<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(small.Alloc(), -1);
    EXPECT_TRUE(small.Free(12));
    EXPECT_FALSE(small.Free(12));
    EXPECT_EQ(small.Alloc(), 12);
    EXPECT_EQ(small.InUse(), 5);
}

TEST(TablesTest, DriverInterfaceReplies) {
    int32_t debug = 0;
    EXPECT_STREQ(CZeltraneApi::VersionText(0x00C8004A, &debug).CStr(), "2.00-74");
    EXPECT_EQ(debug, 0);
    EXPECT_STREQ(CZeltraneApi::VersionText(0x80C8004A, &debug).CStr(), "2.00-74 (Debug)");
    EXPECT_EQ(debug, 1);
    EXPECT_STREQ(CZeltraneApi::GetWanAdapterName(CQelString("\\DEVICE\\NdisWanIp")).CStr(),
                 "WAN Network Interface (IP)");
    EXPECT_STREQ(CZeltraneApi::GetWanAdapterName(CQelString("zt0")).CStr(), "zt0");

    CFakeDevice dev;
    dev.m_Adapters.assign(512, 7);
    EXPECT_EQ(dev.GetAdapterList(nullptr, 0), -1) << "a full buffer";
    dev.m_Adapters.assign(3, 7);
    EXPECT_EQ(dev.GetAdapterList(nullptr, 0), 3);
    CZeltrane_Packet p;
    p.m_Header.m_Adapter = ZT_ANY_ADAPTER;
    dev.m_PacketReplyBytes = 4;
    EXPECT_FALSE(dev.GetPacket(p));
    dev.m_PacketReplyBytes = 0xFFFFFFFF;
    p.m_Header.m_Adapter = 7;
    p.m_Header.m_Length = 1515;
    EXPECT_FALSE(dev.PutPacket(p, 0));
    p.m_Header.m_Length = 1514;
    EXPECT_TRUE(dev.PutPacket(p, 0));
    // A broadcast sent down on the VPN adapter with flags 0: not given to the driver.
    g_VpnAdapterNumber = 7;
    memset(p.m_Frame, 0xFF, 6);
    p.m_Frame[12] = 0x08;
    p.m_Frame[13] = 0x00;
    p.m_Header.m_Status = 0;
    dev.m_Put.clear();
    EXPECT_TRUE(dev.PutPacket(p, 0));
    EXPECT_TRUE(dev.m_Put.empty());
    g_VpnAdapterNumber = -4;
}

} // namespace
