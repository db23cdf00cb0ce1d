// Start-up and stop of the engine without a driver: Main reports the driver
// as not loaded after the threads were released, and MainCleanup still
// stops everything; the UDP and ICMP paths are installed for the engine's life.
#include "service/engine/core/Engine.h"

#include <gtest/gtest.h>

#include "service/config/Config.h"
#include "service/engine/core/Cleaner.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/ip/Icmp.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/ip/Udp.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/engine/tests/FakeDevice.h"
#include "tests/support/ScratchFolder.h"

namespace {

TEST(EngineTest, WithoutTheDriverStartFailsAndCleanupStopsAll) {
    CScratchFolder folders(CScratchFolder::eHome | CScratchFolder::eRun);
    CLogCapture log;
    ZeSetDriverDeviceName("ZtNoSuchDevice");
    EXPECT_EQ(Main(), -1);
    EXPECT_TRUE(log.Has("Driver Zeltrane is not loaded."));
    EXPECT_EQ(g_nStartupErrors, -2);
    ASSERT_NE(g_pFirewall, nullptr);
    EXPECT_NE(g_pConfig, nullptr);
    EXPECT_NE(g_pCleaner, nullptr);
    for (CMyPktThread* t : g_apPktThreads)
        ASSERT_NE(t, nullptr);
    EXPECT_EQ(ZeProtocolHandlerOf(17), DoUdp); // the UDP and ICMP paths
    EXPECT_EQ(ZeProtocolHandlerOf(1), DoIcmp);
    EXPECT_EQ(MainCleanup(), 0);
    EXPECT_EQ(ZeProtocolHandlerOf(17), nullptr);
    EXPECT_EQ(ZeProtocolHandlerOf(1), nullptr);
    for (CMyPktThread* t : g_apPktThreads)
        EXPECT_EQ(t, nullptr);
    EXPECT_EQ(g_pFirewall, nullptr);
    EXPECT_EQ(g_pConfig, nullptr);
    EXPECT_EQ(g_pCleaner, nullptr);
    EXPECT_EQ(g_pZeltraneApi, nullptr);
    EXPECT_TRUE(log.Has("Exiting thread with id="));
    ZeSetDriverDeviceName(nullptr);
}

} // namespace
