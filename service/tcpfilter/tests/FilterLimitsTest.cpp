// The bounds of the filter threads and the end of a set-up that no client
// joins, through the loopback stand-in of the engine: with every thread made
// and as loaded as it may be a new connection is refused (reset and counted)
// while the ones taken go on; a server side whose client never came ends at
// once when the engine closes it, the server sees its end, and the record
// leaves through the short removal list; idle threads are closed also while
// many others count.

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/tests/HeldClient.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

namespace {
using namespace std::chrono_literals;

void EchoAll(int fd) {
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        ZtSendAll(fd, std::string(buffer, size_t(n)));
    ::close(fd);
}

TEST(FilterLimits, AFullThreadRefusesNewConnectionsAndTheTakenOnesGoOn) {
    CZtLoopbackEngine engine;
    CZtFilterHost& host = engine.Host();
    host.m_nMinThreads = 1;
    host.m_nMaxThreads = 1;
    // beyond the load a thread shares (10), one more connection of two sockets
    host.m_nMaxThreadLoad = 12;
    host.m_nCountPeriodMicro = 20000;
    host.m_nManagerPort = 0;
    ASSERT_TRUE(engine.Start());
    CZtTestServer server(EchoAll);
    RuleMatchInfo rule;
    const int32_t route = engine.AddRoute(server.m_nPort, rule);
    ASSERT_NE(route, 0);
    // Each connection taken adds its two sockets to the thread's load (1 for
    // the manager): 1, 3, ... 11 are shared, 13 refuses.
    std::vector<int> taken, refused;
    for (int i = 0; i < 9; i++) {
        int fd = ZtConnectLoopback(route, 10);
        ASSERT_GE(fd, 0);
        (ZtEchoes(fd, "hello " + std::to_string(i)) ? taken : refused).push_back(fd);
        std::this_thread::sleep_for(100ms); // the thread's load is counted anew
    }
    EXPECT_EQ(taken.size(), 6u);
    EXPECT_EQ(refused.size(), 3u);
    EXPECT_EQ(engine.m_nRefused.load(), int32_t(refused.size()));
    {
        CQelGlobalHold hold("FilterLimits");
        EXPECT_EQ(host.RefusedCount(), refused.size());
    }
    EXPECT_EQ(host.GetThreadCount(), 1);
    for (size_t i = 0; i < taken.size(); i++)
        EXPECT_TRUE(ZtEchoes(taken[i], "still " + std::to_string(i))) << i;
    for (int fd : taken)
        ::close(fd);
    for (int fd : refused)
        ::close(fd);
    // with the connections gone the thread takes new ones again
    std::this_thread::sleep_for(200ms);
    int fd = ZtConnectLoopback(route, 10);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ZtEchoes(fd, "again"));
    ::close(fd);
    engine.Stop();
}

// The filters' memory: each connection's sides charge their buffers; with the
// cap reached a new connection is refused (counted) while the taken ones go
// on, and once they end their charge is given back and connections come in
// again.
TEST(FilterLimits, AFullMemoryCapRefusesNewConnectionsUntilTheTakenOnesEnd) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    CZtTestServer server(EchoAll);
    RuleMatchInfo rule;
    const int32_t route = engine.AddRoute(server.m_nPort, rule);
    ASSERT_NE(route, 0);
    const int64_t before = CZtFilterMemory::Used();
    // the cap goes back to its default however the test ends, so that the
    // tests after it are not refused
    struct SDefaultCapAtEnd {
        ~SDefaultCapAtEnd() { CZtFilterMemory::SetCap(0); }
    } defaultCapAtEnd;
    // room for two connections (two sides each) and the block one of them
    // fills at a time, not for a third
    CZtFilterMemory::SetCap(before + 4 * kZtFilterSideBytes + CZtFilterMemory::kAdmitRoom);
    std::vector<int> taken;
    for (int i = 0; i < 2; i++) {
        int fd = ZtConnectLoopback(route, 10);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(ZtEchoes(fd, "hello " + std::to_string(i)));
        taken.push_back(fd);
        // the echo's block goes back once its send returns, which may be
        // just after the client has the bytes; till then the cap has no
        // room for the next connection
        const int64_t sides = before + 2 * int64_t(taken.size()) * kZtFilterSideBytes;
        for (int wait = 0; wait < 400 && CZtFilterMemory::Used() != sides; wait++)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(CZtFilterMemory::Used(), sides);
    }
    EXPECT_TRUE(CZtFilterMemory::Full());
    int fd = ZtConnectLoopback(route, 10);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(ZtEchoes(fd, "refused"));
    ::close(fd);
    EXPECT_EQ(engine.m_nRefused.load(), 1);
    {
        CQelGlobalHold hold("FilterLimits");
        EXPECT_EQ(engine.Host().MemoryRefusedCount(), 1u);
    }
    for (size_t i = 0; i < taken.size(); i++)
        EXPECT_TRUE(ZtEchoes(taken[i], "still " + std::to_string(i))) << i;
    for (int t : taken)
        ::close(t);
    for (int i = 0; i < 400 && CZtFilterMemory::Used() != before; i++)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(CZtFilterMemory::Used(), before);
    fd = ZtConnectLoopback(route, 10);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ZtEchoes(fd, "again"));
    ::close(fd);
    engine.Stop();
    CZtFilterMemory::SetCap(0);
}

// A filter thread serves at most the host's bound of sockets (1024 in the
// service, lowered here). With the load bound set beyond that, one thread
// takes connection after connection until the socket past its bound is
// refused: that connection is refused, the thread and the connections it
// serves go on. The manager's socket and two per connection: with a bound of
// 2n, n - 1 connections fit beside it, the next has its server side as the
// last socket and its client side refused.
TEST(FilterLimits, TheSocketPastAThreadsBoundIsRefusedAndTheThreadGoesOn) {
    for (int32_t bound : {64, 128}) {
        SCOPED_TRACE(bound);
        CZtLoopbackEngine engine;
        CZtFilterHost& host = engine.Host();
        host.m_nMinThreads = 1;
        host.m_nMaxThreads = 1;
        host.m_nMaxThreadLoad = 1000;
        host.m_nThreadSockets = bound;
        host.m_nManagerPort = 0;
        ASSERT_TRUE(engine.Start());
        CZtTestServer server(EchoAll);
        RuleMatchInfo rule;
        const int32_t route = engine.AddRoute(server.m_nPort, rule);
        ASSERT_NE(route, 0);
        const size_t fit = size_t(bound / 2 - 1);
        std::vector<int> taken, refused;
        for (size_t i = 0; i < fit + 3; i++) {
            int fd = ZtConnectLoopback(route, 10);
            ASSERT_GE(fd, 0);
            (ZtEchoes(fd, "hello " + std::to_string(i)) ? taken : refused).push_back(fd);
        }
        EXPECT_EQ(taken.size(), fit);
        EXPECT_EQ(refused.size(), 3u);
        EXPECT_EQ(host.GetThreadCount(), 1);
        for (size_t i = 0; i < taken.size(); i++)
            EXPECT_TRUE(ZtEchoes(taken[i], "still " + std::to_string(i))) << i;
        for (int fd : taken)
            ::close(fd);
        for (int fd : refused)
            ::close(fd);
        std::this_thread::sleep_for(200ms);
        int fd = ZtConnectLoopback(route, 10);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(ZtEchoes(fd, "again"));
        ::close(fd);
        engine.Stop();
    }
}

TEST(FilterLimits, AServerSideThatNoClientJoinedEndsAtOnceOnTheShortList) {
    CZtLoopbackEngine engine;
    engine.m_nRemoveFastAgeMs = 60000; // kept for the look
    // the client's SYN goes nowhere: no client side will ever be accepted
    CZtHeldClient held(engine);
    ASSERT_TRUE(engine.Start());
    CTcpConnInfo2* record = held.Connect();
    ASSERT_NE(record, nullptr);
    // the engine's close of the hand-over (the client reset, or its accept wait aged)
    auto start = std::chrono::steady_clock::now();
    {
        CQelGlobalHold hold("FilterLimits");
        ASSERT_NE(record->m_pServerFilter, nullptr);
        record->m_pServerFilter->CloseSoon();
    }
    EXPECT_TRUE(held.AwaitServerSawEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    {
        CQelGlobalHold hold("FilterLimits");
        EXPECT_EQ(record->m_pServerFilter, nullptr);
        EXPECT_EQ(record->m_nList, CTcpConnInfo2::eListRemoveFast);
        EXPECT_EQ(record->m_pFilterThread, nullptr);
    }
    ZtAbort(held.m_hClient);
    ::close(held.m_hTest);
    engine.Stop();
}

// Many managers count so often that some count runs every few
// milliseconds: the idle ones beyond those kept are closed all the same, as
// each knows how long it has been idle.
TEST(FilterLimits, IdleThreadsAreClosedWhileManyCountOften) {
    CZtLoopbackEngine engine;
    CZtFilterHost& host = engine.Host();
    host.m_nMinThreads = 12;
    host.m_nMaxIdle = 1;
    host.m_nCountPeriodMicro = 3000; // twelve managers: a count about every 250 us
    host.m_nIdleTrimMs = 30;
    host.m_nManagerPort = 0;
    ASSERT_TRUE(engine.Start());
    CZtTestServer server(EchoAll);
    RuleMatchInfo rule;
    int fd = ZtConnectLoopback(engine.AddRoute(server.m_nPort, rule), 10);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(ZtEchoes(fd, "made"));
    ::close(fd);
    int32_t threads = host.GetThreadCount();
    for (int i = 0; i < 1000 && threads != 1; i++) {
        std::this_thread::sleep_for(5ms);
        threads = host.GetThreadCount();
    }
    EXPECT_EQ(threads, 1);
    engine.Stop();
}

} // namespace
