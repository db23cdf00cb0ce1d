// The filter listeners and the TCP log text: listening options on the fixed
// ports, connections that belong to no waiting pair, and the limits of the
// TCP log text with its notification.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <sstream>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "foundation/core/QelLockHolds.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/ZTNotify.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/ZTTcpFilterServer.h"
#include "service/tcpfilter/tests/HeldClient.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

namespace {
using namespace std::chrono_literals;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(FilterListeners, ReuseAddressAndLargestBacklog) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    for (bool send : {false, true}) {
        SCOPED_TRACE(send);
        CZTTcpFilterServer* listener = engine.Host().GetListener(send);
        ASSERT_NE(listener, nullptr);
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(listener->GetSocket(), SOL_SOCKET, SO_REUSEADDR, &on, &len), 0);
        EXPECT_NE(on, 0);
        EXPECT_NE(std::string(listener->GetName()).find(send ? "/Send on port" : "/Recv on port"),
                  std::string::npos);
        // the listen queue of a listener is what ss shows as its Send-Q
        std::string out;
        if (ZtRunProgram({"ss", "-ltnH", "sport", "=", ":" + std::to_string(listener->m_nPort)}, &out, 10) ==
                0 &&
            !out.empty()) {
            std::istringstream row(out);
            std::string state;
            long recvQ = -1, sendQ = -1;
            row >> state >> recvQ >> sendQ;
            EXPECT_GT(sendQ, 5) << out;
        }
    }
}

TEST(FilterListeners, ConnectionsOfNoWaitingPairAreClosed) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    CZTTcpFilterServer* listener = engine.Host().GetListener(false);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // no record waits under this client's key
    EXPECT_EQ(listener->OnAccepted(pair[0], 0x7f000001, 40000), 0);
    EXPECT_FALSE(IsOpen(pair[0]));
    ::close(pair[1]);

    // a second connection from the client of a record that is already accepted
    CZtTestServer server([](int fd) {
        std::this_thread::sleep_for(300ms);
        ::close(fd);
    });
    RuleMatchInfo rule;
    int fd = ZtConnectLoopback(engine.AddRoute(server.m_nPort, rule));
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    // the first connection's own accept at the listener comes after the
    // server side's connect
    auto accepted = [&engine] {
        bool any = false;
        engine.ForEachConnection([&any](CTcpConnInfo2* r) { any = any || r->m_bAccepted; });
        return any;
    };
    for (int i = 0; i < 2000 && !accepted(); i++)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(accepted());
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    listener->OnAccepted(pair[0], 0x7f000001, ntohs(local.sin_port));
    EXPECT_FALSE(IsOpen(pair[0]));
    ::close(pair[1]);
    ::close(fd);
}

// Connections queued at a listener are all accepted by one read and paired
// under one hold of the lock; those of no waiting record are closed.
TEST(FilterListeners, ABurstOfQueuedConnectionsIsPairedUnderOneHold) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    // a listener of its own on a thread that never runs: the test reads it
    CQelSockThread thread;
    int32_t port = ZtFreeLoopbackPort(SOCK_STREAM);
    auto* listener = new CZTTcpFilterServer(&thread, false, &engine.Host(), port, INADDR_LOOPBACK);
    constexpr int kQueued = CZTTcpFilterServer::kAcceptBurst + 3;
    std::vector<int> clients;
    for (int i = 0; i < kQueued; i++) {
        clients.push_back(ZtConnectLoopback(port));
        ASSERT_GE(clients.back(), 0);
    }
    auto holds = [] {
        for (const CQelLockHoldFigures& f : QelLockHoldFigures())
            if (f.m_Name == "CZTTcpFilterServer::Notify_Read()")
                return f.m_Holds;
        return uint64_t(0);
    };
    auto closedByListener = [&clients](int count) {
        int closed = 0;
        for (int i = 0; i < count; i++) {
            pollfd p{clients[size_t(i)], POLLIN, 0};
            char c;
            if (::poll(&p, 1, 2000) == 1 && ::recv(clients[size_t(i)], &c, 1, MSG_DONTWAIT) == 0)
                closed++;
        }
        return closed;
    };
    uint64_t before = holds();
    EXPECT_EQ(listener->Notify_Read(), 0);
    EXPECT_EQ(holds(), before + 1) << "one hold for the burst";
    EXPECT_EQ(closedByListener(CZTTcpFilterServer::kAcceptBurst), CZTTcpFilterServer::kAcceptBurst);
    // the rest waits for the next read
    pollfd rest{listener->GetSocket(), POLLIN, 0};
    EXPECT_EQ(::poll(&rest, 1, 0), 1);
    EXPECT_EQ(listener->Notify_Read(), 0);
    EXPECT_EQ(holds(), before + 2);
    for (int fd : clients)
        ::close(fd);
}

// The listener's starts held back by the test: the hook says it is held and
// waits (bounded) until the test lets it go.
std::mutex g_ArmingMutex;
std::condition_variable g_ArmingChanged;
bool g_ArmingHeld = false, g_ArmingGo = false;

void HoldArming() {
    std::unique_lock<std::mutex> hold(g_ArmingMutex);
    g_ArmingHeld = true;
    g_ArmingChanged.notify_all();
    g_ArmingChanged.wait_for(hold, 20s, [] { return g_ArmingGo; });
}

// A server side whose end comes while the listener that paired it still
// owes it its timer start (held back after the listener's hold) waits at
// its end until the start is made, and only then goes.
TEST(FilterListeners, ASideThatEndsWhileItsTimerStartIsOwedWaitsForIt) {
    CZtLoopbackEngine engine;
    // the test hands the client to the listener itself
    CZtHeldClient held(engine);
    ASSERT_TRUE(engine.Start());
    CTcpConnInfo2* record = held.Connect();
    ASSERT_NE(record, nullptr);

    g_ArmingHeld = g_ArmingGo = false;
    CZTTcpFilterServer::s_BeforeArming = &HoldArming;
    CZTTcpFilterServer* listener = engine.Host().GetListener(false);
    std::thread accepting([&] { listener->OnAccepted(held.m_hClient, 0x7f000001, held.ClientPort()); });
    {
        std::unique_lock<std::mutex> hold(g_ArmingMutex);
        ASSERT_TRUE(g_ArmingChanged.wait_for(hold, 10s, [] { return g_ArmingHeld; }));
    }
    const uint64_t waitsBefore = CZTTcpFilterBase::OwedStartWaits();
    {
        CQelGlobalHold hold("FilterListeners");
        ASSERT_NE(record->m_pServerFilter, nullptr);
        EXPECT_EQ(record->m_bAccepted, 1);
        record->m_pServerFilter->CloseSoon();
    }
    // the side's end has let the record go and waits for the owed start
    bool waiting = false;
    for (int i = 0; i < 2000 && !waiting; i++) {
        waiting = CZTTcpFilterBase::OwedStartWaits() > waitsBefore;
        if (!waiting)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(waiting) << "the side ended while a start of its timer was owed";
    {
        CQelGlobalHold hold("FilterListeners");
        EXPECT_EQ(record->m_pServerFilter, nullptr);
    }
    {
        std::lock_guard<std::mutex> hold(g_ArmingMutex);
        g_ArmingGo = true;
        g_ArmingChanged.notify_all();
    }
    accepting.join();
    CZTTcpFilterServer::s_BeforeArming = nullptr;
    EXPECT_TRUE(held.AwaitServerSawEnd());
    ::close(held.m_hTest);
    engine.Stop();
}

int32_t g_Notified = 0;
void CountNotify(int32_t code, const CQelString&) {
    if (code == 8)
        g_Notified++;
}

TEST(TcpLogText, LimitAndNotification) {
    CZtLoopbackEngine engine;
    ZTNotifyHook previous = QelSetZTNotifyHook(CountNotify);
    CZtFilterHost& host = engine.Host();
    g_Notified = 0;
    const std::string line(1000, 'x');
    host.AppendTcpLog(CQelString(std::string(65535, 'a').c_str()));
    EXPECT_EQ(g_Notified, 0);
    host.AppendTcpLog(CQelString("b"));
    EXPECT_EQ(g_Notified, 1) << "crossing 65536 bytes posts once";
    host.AppendTcpLog(CQelString(line.c_str()));
    EXPECT_EQ(g_Notified, 1);
    // fill to 204799 bytes: one more line is still taken, then none
    host.AppendTcpLog(CQelString(std::string(204799 - 65536 - 1000, 'c').c_str()));
    host.AppendTcpLog(CQelString(line.c_str()));
    EXPECT_EQ(host.TakeTcpLog().Length(), 204799 + 1000);
    host.AppendTcpLog(CQelString(std::string(204800, 'd').c_str()));
    host.AppendTcpLog(CQelString(line.c_str()));
    EXPECT_EQ(host.TakeTcpLog().Length(), 204800);
    QelSetZTNotifyHook(previous);
}

// A pair's last side adds its line after it let the global lock go: the
// text has a lock of its own, so neither adding nor taking waits for a
// holder of the global lock.
TEST(TcpLogText, LinesComeAndGoWhileTheGlobalLockIsHeldElsewhere) {
    CZtLoopbackEngine engine;
    CZtFilterHost& host = engine.Host();
    std::optional<CQelGlobalHold> hold;
    hold.emplace("TcpLogText test");
    std::atomic<bool> done{false};
    std::string taken;
    std::thread other([&] {
        host.AppendTcpLog(CQelString("one\r\n"));
        host.AppendTcpLog(CQelString("two\r\n"));
        taken = std::string(host.TakeTcpLog().View());
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "the log text waited for the global lock";
    hold.reset();
    other.join();
    EXPECT_EQ(taken, "one\r\ntwo\r\n");
}
} // namespace

namespace {

// A server on loopback that accepts and holds its connections.
struct CHoldingServer {
    int m_hListen = -1;
    int32_t m_nPort = 0;
    std::vector<int> m_Held; // the accepting thread's own until it is joined
    std::atomic<size_t> m_nHeld{0};
    std::thread m_Thread;
    std::atomic<bool> m_bStop{false};
    CHoldingServer() {
        m_hListen = ZtListenOn(INADDR_LOOPBACK, &m_nPort, 128, SOCK_NONBLOCK);
        m_Thread = std::thread([this] {
            while (!m_bStop) {
                int c = ::accept(m_hListen, nullptr, nullptr);
                if (c >= 0) {
                    m_Held.push_back(c);
                    ++m_nHeld;
                } else
                    std::this_thread::sleep_for(2ms);
            }
        });
    }
    ~CHoldingServer() {
        m_bStop = true;
        m_Thread.join();
        for (int fd : m_Held)
            ::close(fd);
        ::close(m_hListen);
    }
};

} // namespace

TEST(FilterThreads, MadeAheadAndSharedByLoad) {
    CHoldingServer server;
    CZtLoopbackEngine engine;
    engine.Host().m_nMinThreads = 3; // 2 x C - 1 on a machine of two cores
    ASSERT_TRUE(engine.Start());
    RuleMatchInfo rule;
    rule.RuleName = "Hold";
    int32_t port = engine.AddRoute(server.m_nPort, rule);
    ASSERT_GT(port, 0);
    std::vector<int> clients;
    auto open = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clients.push_back(ZtConnectLoopback(port));
            // the pair is made before the next one is handed over
            for (int w = 0; w < 500 && server.m_nHeld < clients.size(); ++w)
                std::this_thread::sleep_for(2ms);
        }
    };
    open(1);
    EXPECT_EQ(engine.Host().GetThreadCount(), 3);
    // Each pair adds at most two sockets and one waiting record to its
    // thread's load: three threads take five pairs each at least before
    // every load is above 10, then two more threads are made at once.
    while (engine.Host().GetThreadCount() == 3 && clients.size() < 40)
        open(1);
    EXPECT_GE(clients.size(), 16u);
    EXPECT_EQ(engine.Host().GetThreadCount(), 5);
    for (int fd : clients)
        ::close(fd);
    engine.Stop();
}
