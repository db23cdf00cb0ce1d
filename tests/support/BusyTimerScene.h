#pragma once
// Socket threads kept busy by echo connections on loopback, each with one
// periodic timer that counts its firings: how many of a timer's periods it
// fires while its thread serves sockets. The test of the socket thread and
// the timer benchmark both run it.
//
// The connections run from each socket thread to the next; both ends echo
// what they read, and each connection is seeded with one block, so data flows
// both ways for as long as the scene runs, served by socket threads only.
// Bounded by the run time the caller gives.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelTcpSocket.h"
#include "foundation/net/SocketsClock.h"

namespace zt_busy_timer {

constexpr int32_t kBlock = 16384;
constexpr int32_t kSeed = 16 * kBlock; // in flight on each connection

constexpr int64_t kIdleMicros = 30'000'000;

// One end of an echo connection: echoes what it reads until nothing more is
// waiting, its peer takes no more or a connection's worth has passed, pausing
// reads while a block waits. Like
// the connections of the TCP files, it re-arms a receive and a send idle
// time-out on its thread's timers with every read and every send.
class EchoSide : public CQelTcpSocket {
public:
    explicit EchoSide(CQelFdSockets* set) : CQelTcpSocket(set) {
        m_RecvIdle.Attach(set);
        m_SendIdle.Attach(set);
    }
    int32_t Notify_Read() override {
        if (m_nLength)
            return eDisableRead;
        // at most what one connection holds in flight, then the next socket's turn
        for (int32_t i = 0; i < kSeed / kBlock; i++) {
            int32_t n = Recv(m_Buffer, kBlock);
            if (IsRecvClosed(n))
                return eDisableRead | eDisableWatchClose;
            m_RecvIdle.SetTimer(kIdleMicros, 0);
            m_nBytes.fetch_add(n, std::memory_order_relaxed);
            m_nLength = n;
            m_nOffset = 0;
            if (!Flush())
                return eDisableRead | eWrite;
            if (!(GetFdMode() & eReadPending))
                return 0;
        }
        return 0;
    }
    int32_t Notify_Write() override { return Flush() ? eDisableWrite | eRead : 0; }
    int32_t Notify_Error() override { return eDisableRead | eDisableWrite | eDisableWatchClose; }

private:
    bool Flush() {
        while (m_nOffset < m_nLength) {
            int32_t k = Send(m_Buffer + m_nOffset, m_nLength - m_nOffset);
            if (k <= 0)
                return false;
            m_SendIdle.SetTimer(kIdleMicros, 0);
            m_nOffset += k;
        }
        m_nLength = 0;
        return true;
    }
    // an idle connection is only counted: the scene's connections never idle that long
    struct Idle {
        void OnTimer(int32_t) { m_nIdle++; }
        int32_t m_nIdle = 0;
    } m_Idle;
    CQelSockTimerT<Idle> m_RecvIdle{&m_Idle, 1}, m_SendIdle{&m_Idle, 2};
    char m_Buffer[kBlock];
    int32_t m_nOffset = 0, m_nLength = 0;

public:
    static inline std::atomic<int64_t> m_nBytes{0}; // echoed by every server end
};

// The timer under test: counts its firings and the longest gap between two.
struct TimerCount {
    std::atomic<int64_t> fired{0};
    std::atomic<int64_t> longestGap{0};
    int64_t last = -1;
    void OnTimer(int32_t) {
        int64_t now = QelSocketsLibNow();
        if (last >= 0 && now - last > longestGap.load(std::memory_order_relaxed))
            longestGap.store(now - last, std::memory_order_relaxed);
        last = now;
        fired.fetch_add(1, std::memory_order_relaxed);
    }
};

struct Result {
    int64_t fired = 0;   // firings of all timers
    int64_t periods = 0; // periods that passed on all timers together
    int64_t longestGapMicros = 0;
    int64_t echoedBytes = 0; // by the server ends while the timers ran
    double Ratio() const { return periods > 0 ? double(fired) / double(periods) : 0; }
};

// Runs threads socket threads with one timer of periodMicros each and
// connections echo connections from each thread to the next (every thread
// serves 2 x connections sockets), for runMillis; false when loopback could
// not be set up. The caller runs the sockets library clock.
inline bool Run(int threads, int connections, int64_t periodMicros, int runMillis, Result* result) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1024) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listener >= 0)
            ::close(listener);
        return false;
    }
    std::vector<std::unique_ptr<CQelSockThread>> socketThreads;
    std::vector<std::unique_ptr<TimerCount>> counts;
    std::vector<std::unique_ptr<CQelSockTimerT<TimerCount>>> timers;
    for (int t = 0; t < threads; t++) {
        socketThreads.push_back(std::make_unique<CQelSockThread>());
        socketThreads.back()->IncKeepRunning();
        counts.push_back(std::make_unique<TimerCount>());
        timers.push_back(std::make_unique<CQelSockTimerT<TimerCount>>(counts.back().get(), t));
        timers.back()->Attach(socketThreads.back()->GetSockets());
    }
    bool ok = true;
    static const char seed[kSeed] = {};
    for (int t = 0; t < threads && ok; t++) {
        for (int c = 0; c < connections; c++) {
            int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int server = -1;
            if (client >= 0 &&
                (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS))
                server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (server < 0 || ::send(client, seed, sizeof seed, MSG_NOSIGNAL) <= 0) {
                if (client >= 0)
                    ::close(client);
                if (server >= 0)
                    ::close(server);
                ok = false;
                break;
            }
            int ends[2] = {server, client};
            for (int e = 0; e < 2; e++) {
                CQelFdSockets* set = socketThreads[size_t((t + e) % threads)]->GetSockets();
                auto* echo = new EchoSide(set);
                echo->SetSocket(ends[e]);
                set->AddSocket(echo, eRead | eWatchClose);
            }
        }
    }
    ::close(listener);
    int64_t started = 0, ended = 0;
    for (auto& t : socketThreads)
        ok = ok && t->Start();
    if (ok) {
        // the connections get going before the timers count
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        started = QelSocketsLibNow();
        result->echoedBytes = -EchoSide::m_nBytes.load();
        for (auto& t : timers)
            t->SetTimer(periodMicros, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(runMillis));
        for (auto& t : timers)
            t->Stop();
        ended = QelSocketsLibNow();
        result->echoedBytes += EchoSide::m_nBytes.load();
    }
    for (auto& t : timers)
        t->Detach();
    // with nothing to keep it running, each thread's destructor ends it and deletes its sockets
    for (auto& t : socketThreads) {
        t->DecKeepRunning();
        t->Wake();
    }
    socketThreads.clear();
    if (!ok)
        return false;
    result->fired = 0;
    result->longestGapMicros = 0;
    for (auto& c : counts) {
        result->fired += c->fired.load();
        result->longestGapMicros = std::max(result->longestGapMicros, c->longestGap.load());
    }
    result->periods = int64_t(threads) * ((ended - started) / periodMicros);
    return true;
}

} // namespace zt_busy_timer
