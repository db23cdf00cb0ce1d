// The filter threads' managers: each holds a placeholder UDP socket that asks
// for no events; the count update closes idle managers beyond the number kept
// (on shortened timers here) and keeps a busy one, whose connection goes on.

#include <chrono>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

namespace {
using namespace std::chrono_literals;

bool AwaitThreads(CZtFilterHost& host, int32_t count) {
    for (int i = 0; i < 1000 && host.GetThreadCount() != count; i++)
        std::this_thread::sleep_for(5ms);
    return host.GetThreadCount() == count;
}

TEST(FilterThreads, SurplusIdleManagersAreClosedAndABusyOneKept) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    CZtFilterHost& host = engine.Host();
    host.m_nMinThreads = 4;
    host.m_nMaxIdle = 1;
    host.m_nCountPeriodMicro = 20000;
    host.m_nIdleTrimMs = 15;
    host.m_nManagerPort = 0; // the placeholders bind any port here
    CZtTestServer server([](int fd) {
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            ZtSendAll(fd, std::string(buffer, size_t(n)));
        ::close(fd);
    });
    RuleMatchInfo rule;
    const int32_t route = engine.AddRoute(server.m_nPort, rule);
    ASSERT_NE(route, 0);
    int client = ZtConnectLoopback(route, 10);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(ZtEchoes(client, "first"));
    // four made; of the three idle ones one is kept, beside the busy one
    EXPECT_TRUE(AwaitThreads(host, 2)) << host.GetThreadCount();
    std::this_thread::sleep_for(100ms); // several further counts
    EXPECT_EQ(host.GetThreadCount(), 2);
    EXPECT_TRUE(ZtEchoes(client, "still here"));
    // the connection ends: its manager is idle too, and one idle one stays
    ::close(client);
    EXPECT_TRUE(AwaitThreads(host, 1)) << host.GetThreadCount();
    // a new connection is served by the one left (load 1)
    client = ZtConnectLoopback(route, 10);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(ZtEchoes(client, "again"));
    EXPECT_EQ(host.GetThreadCount(), 1);
    ::close(client);
    engine.Stop();
}

} // namespace
