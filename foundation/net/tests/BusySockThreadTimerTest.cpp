// A pass over busy sockets does not hold a socket set's timers back: a timer
// that falls due while one socket is served fires before the next socket's
// turn, not after the whole pass. Driven by the fake clock, which only the
// sockets' handlers move, so the order of events is the same on any machine.
// How large a share of its periods a timer gets under real load is measured
// by bench/SockThreadTimerBench.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/SocketsClock.h"
#include "platform/Clock.h"

namespace {

constexpr int kSockets = 8;
constexpr int64_t kTurnMicros = 4000;   // what serving one socket takes
constexpr int64_t kPeriodMicros = 5000; // the timer's period: longer than a turn, shorter than a pass

struct Events {
    CPlatformFakeClock* clock = nullptr;
    std::vector<std::string> order; // "s" a socket's turn, "t" a firing
    std::vector<int64_t> firings;   // the clock at each firing
    void OnTimer(int32_t) {
        order.push_back("t");
        firings.push_back(QelSocketsLibNow());
    }
};

// A socket whose turn is long: it reads what waits and moves the clock on.
class SlowReader : public CQelTcpSocket {
public:
    SlowReader(CQelFdSockets* set, Events* events) : CQelTcpSocket(set), m_pEvents(events) {}
    int32_t Notify_Read() override {
        char buffer[64];
        Recv(buffer, sizeof buffer);
        m_pEvents->order.push_back("s");
        m_pEvents->clock->m_Micro += kTurnMicros;
        return eDisableRead;
    }

private:
    Events* m_pEvents;
};

class BusySocketsTimers : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        PlatformSetClock(&m_Clock);
        QelSocketsClockStart();
        m_Events.clock = &m_Clock;
    }
    void TearDown() override {
        m_Set.DeleteAllSockets();
        for (int fd : m_Peers)
            ::close(fd);
        QelSocketsClockStop();
        PlatformSetClock(nullptr);
    }
    // kSockets loopback connections whose served ends each have a byte waiting.
    void Connect() {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, kSockets), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        for (int i = 0; i < kSockets; i++) {
            int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(client, 0);
            m_Peers.push_back(client);
            ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            int server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            ASSERT_GE(server, 0);
            ASSERT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1);
            auto* reader = new SlowReader(&m_Set, &m_Events);
            reader->SetSocket(server);
            ASSERT_TRUE(m_Set.AddSocket(reader, eRead));
        }
        ::close(listener);
    }

    CPlatformFakeClock m_Clock;
    CQelFdSockets m_Set{nullptr};
    Events m_Events;
    std::vector<int> m_Peers;
};

TEST_F(BusySocketsTimers, ATimerDueDuringOneSocketsTurnFiresBeforeTheNextSocket) {
    Connect();
    CQelSockTimerT<Events> timer(&m_Events, 1);
    timer.Attach(&m_Set);
    const int64_t start = QelSocketsLibNow();
    timer.SetTimer(kPeriodMicros, 0);
    // every socket has its byte waiting (loopback delivers before send returns),
    // so one cycle serves all of them
    ASSERT_EQ(m_Set.Select(), 1);
    timer.Detach();

    std::string order;
    for (auto& e : m_Events.order)
        order += e;
    SCOPED_TRACE("events: " + order);
    ASSERT_EQ(std::count(order.begin(), order.end(), 's'), kSockets);
    ASSERT_NE(order.back(), 't') << "the pass ended with a firing it had held back";
    // Before each socket's turn the clock stands at start + k turns: every due
    // time reached by then has fired, each at the first turn's end after it.
    const int64_t passedBeforeLastTurn = (kSockets - 1) * kTurnMicros;
    ASSERT_EQ(int64_t(m_Events.firings.size()), passedBeforeLastTurn / kPeriodMicros);
    for (size_t k = 0; k < m_Events.firings.size(); k++) {
        const int64_t due = start + int64_t(k + 1) * kPeriodMicros;
        const int64_t late = m_Events.firings[k] - due;
        EXPECT_GE(late, 0) << "firing " << k << " came before its due time";
        EXPECT_LT(late, kTurnMicros) << "firing " << k << " waited past the socket after its due time";
    }
}

} // namespace
