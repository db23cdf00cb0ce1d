// The host's VPN links: the configuration's range of VPN users' addresses
// follows the engine's VPN plan, the GUI's VPN commands reach the VPN (a key
// generation makes the VPN object and its key set is then exported), and
// the client's reconnect delay grows with its failures; the state report
// shows the key fingerprints.
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/frame/Arp.h"
#include "foundation/core/QelWin32Locker.h"
#include "service/config/ConfigHooks.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/guilink/commands/GuiCommandHooks.h"
#include "service/host/VpnLinks.h"
#include "service/records/base/ZeltranePacket.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/vpn/Vpn.h"
#include "service/vpn/VpnClientData.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

TEST(VpnLinks, TheUsersRangeFollowsTheVpnNetwork) {
    ZtInstallVpnLinks();
    IZtVpnNetwork* range = ZtConfigHooks().m_pVpnNetwork;
    ASSERT_NE(range, nullptr);
    struct Case {
        uint32_t network;
        int32_t prefix;
        uint32_t lowest, highest;
    } cases[] = {
        {0x0A010000, 16, 0x0A010001, 0x0A01FFFC},
        {0xC0A80700, 24, 0xC0A80701, 0xC0A807FC},
        {0xAC100000, 30, 0xAC100001, 0xAC1000FC}, // a prefix past 24 counts as 24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        ZeSetVpnNetwork(c.network, c.prefix);
        uint32_t lowest = 0, highest = 0;
        range->GetRange(lowest, highest);
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, c.highest);
    }
    ZeSetVpnNetwork(0x0A010000, 16);
}

// The Time of sealed records: the wall clock in 4-second steps once the
// links are installed, one step more each housekeeping round when the wall
// clock is behind it, and the wall clock again when it is ahead.
TEST(VpnLinks, TheVpnTickFollowsTheWallClockAndTheHousekeepingRounds) {
    g_VpnTick = 0;
    ZtInstallVpnLinks();
    const uint32_t wall = uint32_t(uint64_t(PlatformTimeNow()) / 4);
    EXPECT_GE(g_VpnTick.load(), wall);
    EXPECT_LE(g_VpnTick.load(), wall + 1);
    g_VpnTick = wall + 1000; // the wall clock went back
    CMyCleaner::Round();
    EXPECT_EQ(g_VpnTick.load(), wall + 1001);
    ZtAdvanceVpnTick();
    EXPECT_EQ(g_VpnTick.load(), wall + 1002);
    g_VpnTick = 5; // far behind: a start
    ZtAdvanceVpnTick();
    EXPECT_GE(g_VpnTick.load(), wall);
}

TEST(VpnLinks, KeyGenerationFromTheGuiMakesTheVpnAndItsKeyIsExported) {
    ZtInstallVpnLinks();
    IZtGuiVpn* gui = ZtGuiCommandHooks().m_pVpn;
    ASSERT_NE(gui, nullptr);
    CQelString n, e;
    EXPECT_FALSE(gui->GetServerPublicKey(n, e)); // no VPN yet
    CQelString server, client;
    ZtVpnStateFingerprints(server, client);
    EXPECT_EQ(server, "<no key>");
    EXPECT_EQ(client, "<no key>");
    ASSERT_EQ(g_Vpn, nullptr);
    gui->EnsureVpnAndGenerateKeys();
    ASSERT_NE(g_Vpn, nullptr);
    EXPECT_TRUE(g_Vpn->WaitRsaKeysTest(60000));
    ASSERT_TRUE(g_Vpn->WaitKeyGeneration(120000));
    ASSERT_TRUE(gui->GetServerPublicKey(n, e));
    EXPECT_EQ(n.Length(), 256);
    EXPECT_EQ(e.Length(), 256);
    // the state report shows the key set in force
    ZtVpnStateFingerprints(server, client);
    EXPECT_EQ(server, g_Vpn->RsaKeys()->GetFingerprint());
    EXPECT_EQ(client, "<no key>");
    ZtDeleteVpn();
    EXPECT_EQ(g_Vpn, nullptr);
    VpnSetPortalKeys(nullptr);
}

TEST(VpnLinks, TheReconnectDelayGrowsWithTheClientsFailuresToTheLongest) {
    EXPECT_EQ(ZtVpnReconnectSeconds(), 15); // no VPN object
    EnsureVpnAndRestart();
    ASSERT_NE(g_Vpn, nullptr);
    // after the third failure every attempt keeps the longest wait
    const int32_t delays[] = {15, 15, 60, 90, 90, 90, 90};
    for (int32_t failures = 0; failures < 7; failures++) {
        SCOPED_TRACE(failures);
        g_Vpn->m_ClientFailures = failures;
        EXPECT_EQ(ZtVpnReconnectSeconds(), delays[failures]);
    }
    ZtDeleteVpn();
}

// A frame the engine sends on the VPN adapter reaches the client's data
// once its member has logged in, and is sealed for the member it names.
TEST(VpnLinks, FramesOfTheVpnAdapterReachTheClientData) {
    ZtInstallVpnLinks();
    ASSERT_NE(g_pZeVpnTunnel, nullptr);
    struct CRoute : IVpnPacketRoute {
        bool ClientLoggedIn() override { return true; }
        void SendToServer(const uint8_t* b, const uint8_t* e) override { m_Records.emplace_back(b, e); }
        std::vector<std::vector<uint8_t>> m_Records;
    } route;
    CVpnClientData* data = new CVpnClientData();
    g_VpnLock.Lock(-1);
    data->m_pRoute = &route;
    data->m_KeyNo = data->m_MaxKeyNo = data->m_CurrentKeyNo = 0;
    g_VpnLock.UnLock();
    sIdKeyData a, b{};
    a.m_Key[0] = 1;
    // member 6 bridges 10.8.6.0-10.8.6.255
    const uint32_t range[2] = {0x0A080600, 0x0A0806FF};
    data->ApplyLoginNotice(6, 0x0A080006, a, b, CQelString("six"),
                           std::string(reinterpret_cast<const char*>(range), sizeof range));
    CZeltrane_Packet packet;
    memset(packet.m_Frame, 0x45, 74);
    // the virtual MAC the engine's ARP gives for member 10.8.0.6
    const uint8_t dest[6] = {g_VpnMac[0], g_VpnMac[1], 0x0A, 0x08, 0, 6};
    memcpy(packet.m_Frame, dest, 6);
    packet.m_Frame[12] = 0x08;
    packet.m_Frame[13] = 0x00;
    packet.m_Header.m_Length = 74;
    EXPECT_FALSE(g_pZeVpnTunnel->SendFrame(packet)); // not logged in yet
    data->SetOwnAddress(5, 0x0A080005);
    EXPECT_TRUE(g_pZeVpnTunnel->SendFrame(packet));
    {
        // the engine's ARP answers for the member and its bridged range with the member's address
        ASSERT_NE(g_pZeVpnAddresses, nullptr);
        CQelWin32Locker global(g_QelGlobalLock, CQelString("FramesOfTheVpnAdapterReachTheClientData()"));
        global.Lock(-1);
        uint32_t peer = 0;
        EXPECT_TRUE(g_pZeVpnAddresses->PeerFor(0x0A080006, &peer));
        EXPECT_EQ(peer, 0x0A080006u);
        peer = 0;
        EXPECT_TRUE(g_pZeVpnAddresses->PeerFor(0x0A080642, &peer));
        EXPECT_EQ(peer, 0x0A080006u);
        EXPECT_FALSE(g_pZeVpnAddresses->PeerFor(0x0A080742, &peer));
        EXPECT_TRUE(g_pZeVpnAddresses->IsServerAddress(0x0A080005)); // its own: no answer
        bool own = true;
        EXPECT_TRUE(g_pZeVpnAddresses->ClientLanRange(0x0A080642, &own));
        EXPECT_FALSE(own);
        global.UnLock();
    }
    ASSERT_EQ(route.m_Records.size(), 1u);
    EXPECT_EQ(VpnRecord(route.m_Records[0].data()).ReceiverId(), 6);
    EXPECT_EQ(route.m_Records[0].size(), size_t(kVpnHeaderSize + 60));
    data->Release();
    EXPECT_EQ(g_VpnPeers.m_Owner, nullptr);
    EXPECT_FALSE(g_pZeVpnTunnel->SendFrame(packet));
}

} // namespace
