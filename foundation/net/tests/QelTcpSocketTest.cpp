#include "foundation/net/QelTcpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelShaperThread.h"
#include "foundation/net/SocketsClock.h"
#include "platform/Clock.h"
#include "platform/LastError.h"
#include "tests/support/Loopback.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A socat listener on loopback, started with an argument vector and killed at the end.
class Socat {
public:
    Socat(int port, const char* action) {
        std::string listen =
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=64";
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::execlp("socat", "socat", listen.c_str(), action, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !ZtLoopbackBound(port); i++)
            ::usleep(10000);
    }
    ~Socat() {
        ::kill(m_Pid, SIGTERM);
        ::waitpid(m_Pid, nullptr, 0);
    }
    pid_t m_Pid;
};

struct Outcome {
    std::string received;
    int32_t lastError = 0;
    bool connected = false;
    bool closed = false;
};

// Sends its payload, half-closes, reads the echo until the peer closes.
class EchoClient : public CQelTcpSocket {
public:
    EchoClient(CQelFdSockets* set, std::string payload, Outcome* out)
        : CQelTcpSocket(set), m_Payload(std::move(payload)), m_pOut(out) {}
    int32_t Notify_Connected(uint32_t, int32_t, const char*) override {
        m_pOut->connected = true;
        return eRead | eWrite | eWatchClose;
    }
    int32_t Notify_Write() override {
        while (m_nOffset < m_Payload.size()) {
            int32_t n = Send(m_Payload.data() + m_nOffset,
                             int32_t(std::min<size_t>(65536, m_Payload.size() - m_nOffset)));
            if (n <= 0)
                return 0; // writable again later
            m_nOffset += size_t(n);
        }
        ::shutdown(GetSocket(), SHUT_WR);
        return eDisableWrite;
    }
    int32_t Notify_Read() override {
        char buf[65536];
        int32_t n = Recv(buf, sizeof buf);
        if (IsRecvClosed(n)) {
            m_pOut->closed = true;
            RaiseClose();
        }
        m_pOut->received.append(buf, size_t(n));
        return 0;
    }
    int32_t Notify_Error() override {
        m_pOut->lastError = PlatformWsaGetLastError();
        // the close timer reports a peer's close after the last byte was read
        m_pOut->closed = m_pOut->lastError == 9999;
        return CQelTcpSocket::Notify_Error();
    }
    std::string m_Payload;
    size_t m_nOffset = 0;
    Outcome* m_pOut;
};

// An echo client that stops sending at a mark until it is let go, so that
// another thread can act while the transfer stands at a known point.
class GatedEchoClient : public EchoClient {
public:
    GatedEchoClient(CQelFdSockets* set, std::string payload, Outcome* out, size_t mark)
        : EchoClient(set, std::move(payload), out), m_nMark(mark) {}
    int32_t Notify_Write() override {
        if (m_Go.load())
            return EchoClient::Notify_Write();
        while (m_nOffset < m_nMark) {
            int32_t n =
                Send(m_Payload.data() + m_nOffset, int32_t(std::min<size_t>(4096, m_nMark - m_nOffset)));
            if (n <= 0)
                return 0;
            m_nOffset += size_t(n);
        }
        m_AtMark.store(true);
        return 0; // asked again on the next pass
    }
    size_t m_nMark;
    std::atomic<bool> m_AtMark{false}, m_Go{false};
};

std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override { QelSocketsClockStart(); }
    void TearDown() override { QelSocketsClockStop(); }
    // Runs the thread until its last socket has gone.
    static void Serve(CQelSockThread& t) {
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(t.WaitFinished(60000));
    }
};

TEST_F(SocketTest, EchoThroughSocatIsByteExactForManySocketsOnOneThread) {
    int port = ZtFreeLoopbackPort();
    Socat peer(port, "EXEC:cat");
    ASSERT_TRUE(ZtLoopbackBound(port));
    struct Case {
        size_t bytes;
        int count;
    };
    for (const Case c : {Case{4u << 20, 1}, Case{65536, 20}, Case{1, 3}}) {
        SCOPED_TRACE(c.count);
        CQelSockThread t;
        std::vector<Outcome> out(size_t(c.count));
        std::vector<std::string> sent;
        for (int i = 0; i < c.count; i++) {
            sent.push_back(Pattern(c.bytes, uint32_t(i + 1)));
            auto* s = new EchoClient(t.GetSockets(), sent.back(), &out[size_t(i)]);
            t.GetSockets()->AddSocket(s, eConnect);
            s->Connect(kLoopback, port);
        }
        Serve(t);
        EXPECT_EQ(t.ExitCode(), 0);
        for (int i = 0; i < c.count; i++) {
            EXPECT_TRUE(out[size_t(i)].connected);
            EXPECT_TRUE(out[size_t(i)].closed)
                << "error " << out[size_t(i)].lastError << " got " << out[size_t(i)].received.size();
            EXPECT_TRUE(out[size_t(i)].received == sent[size_t(i)]) << "echo " << i << " differs";
        }
    }
}

TEST_F(SocketTest, FailedAndClosedConnectionsReachNotifyErrorWithTheirCodes) {
    int closedPort = ZtFreeLoopbackPort();
    int quitPort = ZtFreeLoopbackPort();
    Socat quitter(quitPort, "EXEC:/bin/true");
    ASSERT_TRUE(ZtLoopbackBound(quitPort));
    struct Case {
        const char* name;
        int port;
        int32_t error;
        bool connected;
    };
    const Case cases[] = {
        {"closed port", closedPort, 10061, false},     // connection refused
        {"peer closes at once", quitPort, 9999, true}, // closed by the remote host
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQelSockThread t;
        Outcome out;
        auto* s = new EchoClient(t.GetSockets(), std::string(), &out);
        // watch for the close only, so the close is reported as an error
        struct Watcher : EchoClient {
            using EchoClient::EchoClient;
            int32_t Notify_Connected(uint32_t, int32_t, const char*) override {
                m_pOut->connected = true;
                return eWatchClose;
            }
        };
        delete s;
        auto* w = new Watcher(t.GetSockets(), std::string(), &out);
        t.GetSockets()->AddSocket(w, eConnect);
        w->Connect(kLoopback, c.port);
        Serve(t);
        EXPECT_EQ(out.lastError, c.error);
        EXPECT_EQ(out.connected, c.connected);
        EXPECT_EQ(t.GetSockets()->GetSocketsCount(), 0) << "the error ended its socket";
    }
}

// A send shaper of 500000 bytes per second holds a 1 MB upload below that
// rate (with a margin for the first tick's bank), and the echo stays exact.
// Reads the first server's greeting, then moves to the second server as a
// redirect does: a fresh handle is swapped in, the object reconnects by host
// text (whose port replaces the given one), and the old connection closes.
class MovingClient : public CQelTcpSocket {
public:
    MovingClient(CQelFdSockets* set, std::string target, Outcome* out, std::vector<int32_t>* ports)
        : CQelTcpSocket(set), m_Target(std::move(target)), m_pOut(out), m_pPorts(ports) {}
    int32_t Notify_Connected(uint32_t, int32_t port, const char*) override {
        m_pPorts->push_back(port);
        m_pOut->connected = true;
        return eRead | eWatchClose;
    }
    int32_t Notify_Read() override {
        char buf[256];
        int32_t n = Recv(buf, sizeof buf);
        if (IsRecvClosed(n)) {
            m_pOut->closed = true;
            RaiseClose();
        }
        m_pOut->received.append(buf, size_t(n));
        if (m_pOut->received == "first\n" && !m_bMoved) {
            m_bMoved = true;
            SetFdMode(0x1f00);
            CQelTcpSocket old(m_pSet);
            int h = old.GetSocket();
            SwapSocket(&h);
            old.SwapSocket(&h);
            EXPECT_EQ(Reconnect(m_Target.c_str(), 1), 1);
            return 0; // the old connection closes with the temporary object
        }
        if (m_pOut->received == "first\nsecond\n")
            ::shutdown(GetSocket(), SHUT_WR);
        return 0;
    }
    int32_t Notify_Error() override {
        m_pOut->lastError = PlatformWsaGetLastError();
        m_pOut->closed = m_pOut->lastError == 9999;
        return CQelTcpSocket::Notify_Error();
    }
    std::string m_Target;
    Outcome* m_pOut;
    std::vector<int32_t>* m_pPorts;
    bool m_bMoved = false;
};

TEST_F(SocketTest, ReconnectByHostTextMovesAConnectionToASecondServer) {
    int first = ZtFreeLoopbackPort(), second = ZtFreeLoopbackPort();
    Socat a(first, "SYSTEM:echo first; cat");
    Socat b(second, "SYSTEM:echo second; cat");
    ASSERT_TRUE(ZtLoopbackBound(first) && ZtLoopbackBound(second));
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        CQelSockThread t;
        Outcome out;
        std::vector<int32_t> seen;
        auto* s = new MovingClient(t.GetSockets(), host + ":" + std::to_string(second), &out, &seen);
        t.GetSockets()->AddSocket(s, eConnect);
        s->Connect(kLoopback, first);
        Serve(t);
        EXPECT_EQ(out.received, "first\nsecond\n");
        EXPECT_TRUE(out.closed) << "error " << out.lastError;
        EXPECT_EQ(seen, (std::vector<int32_t>{first, second}));
    }
}

// A cat peer on loopback and the shaper thread, for the shaped transfers.
class ShapedEchoTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        m_Port = ZtFreeLoopbackPort();
        m_Peer = std::make_unique<Socat>(m_Port, "EXEC:cat");
        ASSERT_TRUE(ZtLoopbackBound(m_Port));
        m_Shaper = std::make_unique<CQelShaperThread>();
    }
    void TearDown() override {
        m_Shaper.reset();
        m_Peer.reset();
        SocketTest::TearDown();
    }
    // A node of that limit under the send root (the tree owns it).
    CQelTcpShaper* LimitedNode(int32_t limit) {
        auto* node = new CQelTcpShaper(CQelString("limited"), 1.0, limit);
        CQelGlobalHold hold("ShapedEchoTest");
        m_Shaper->m_pSendRoot->AddChild(node);
        return node;
    }
    int m_Port = 0;
    std::unique_ptr<Socat> m_Peer;
    std::unique_ptr<CQelShaperThread> m_Shaper;
};

TEST_F(ShapedEchoTest, ShapedTransferStaysUnderItsLimit) {
    const int32_t limit = 500000;
    const std::string payload = Pattern(1 << 20, 99);
    CQelTcpShaper* node = LimitedNode(limit);
    CQelSockThread t;
    Outcome out;
    auto* s = new EchoClient(t.GetSockets(), payload, &out);
    {
        CQelGlobalHold hold("ShapedTransferStaysUnderItsLimit");
        node->AddConnection(&s->m_SendShaper);
    }
    t.GetSockets()->AddSocket(s, eConnect);
    s->Connect(kLoopback, m_Port);
    int64_t start = PlatformMicroseconds();
    Serve(t);
    double seconds = double(PlatformMicroseconds() - start) / 1e6;
    EXPECT_TRUE(out.received == payload);
    EXPECT_LE(double(payload.size()) / seconds, limit * 1.5) << "took " << seconds << " s";
}

// A socket never shaped sends and receives without the global lock; a node
// attached by another thread while the transfer runs limits it from then on.
TEST_F(ShapedEchoTest, ShaperAttachedDuringATransferLimitsTheRest) {
    const int32_t limit = 2000000;
    const std::string payload = Pattern(4 << 20, 7);
    CQelTcpShaper* node = LimitedNode(limit);
    CQelSockThread t;
    Outcome out;
    const size_t mark = 256 * 1024;
    auto* s = new GatedEchoClient(t.GetSockets(), payload, &out, mark); // the thread deletes it
    EXPECT_FALSE(s->m_SendShaper.WasEverAttached());
    t.GetSockets()->AddSocket(s, eConnect);
    s->Connect(kLoopback, m_Port);
    ASSERT_TRUE(t.Start());
    bool ended = false; // the thread deleted the socket
    while (!s->m_AtMark.load() && !(ended = t.WaitFinished(0)))
        std::this_thread::yield();
    ASSERT_FALSE(ended) << "the transfer ended before its mark";
    int64_t start = PlatformMicroseconds();
    {
        CQelGlobalHold hold("ShaperAttachedDuringATransferLimitsTheRest");
        node->AddConnection(&s->m_SendShaper);
    }
    EXPECT_TRUE(s->m_SendShaper.WasEverAttached());
    s->m_Go.store(true);
    ASSERT_TRUE(t.WaitFinished(60000));
    double seconds = double(PlatformMicroseconds() - start) / 1e6;
    EXPECT_TRUE(out.received == payload);
    EXPECT_LE(double(payload.size() - mark) / seconds, limit * 1.5) << "took " << seconds << " s";
}

TEST_F(SocketTest, ModeChangeWordsTable) {
    struct Case {
        int32_t mode, change, result;
    };
    const Case cases[] = {
        {eRead | eWrite | eWatchClose | eConnect | eSuspend, 0x1f00, 0},
        {eRead | eWrite, 0, eRead | eWrite},
        {eRead | eWrite, eDisableWrite, eRead},
        {eRead, eWrite | eDisableRead, eWrite},
        {eRead | eReadPending | eWriteReady, 0x2000000, eRead | eReadPending},
        {0, eReadPending, eReadPending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_EQ(QelApplyModeChange(c.mode, c.change), c.result);
    }
}

TEST_F(SocketTest, SocketBasicsWithoutAPeer) {
    CQelSockThread t;
    auto* s = new CQelTcpSocket(t.GetSockets());
    EXPECT_EQ(s->Send("x", 0), 0);
    EXPECT_TRUE(CQelTcpSocket::IsRecvClosed(-1));
    EXPECT_FALSE(CQelTcpSocket::IsRecvClosed(0));
    EXPECT_EQ(s->GetTimeBetween(1, 4, 1000), -1) << "mark 4 never set";
    s->SetTimeMark(4);
    EXPECT_GE(s->GetTimeBetween(5, 4, 1000000), -1);
    EXPECT_EQ(s->SetTimeMark(11), -1);
    int32_t port = 0;
    uint32_t list[3] = {};
    int32_t count = 3;
    EXPECT_EQ(QelResolveAddress(s, "10.0.0.1:8080", &port, list, &count), 0x0A000001u);
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[1], 0u);
    try {
        QelResolveAddress(s, "no-such-host.invalid", nullptr, nullptr, nullptr);
        ADD_FAILURE() << "resolved an invalid name";
    } catch (const XVRKSockDnsErr&) {
    }
    t.GetSockets()->AddSocket(s, eRead | eWrite | eWatchClose);
    EXPECT_EQ(s->GetFdMode(), eRead | eWrite | eWatchClose);
    s->SetFdMode(0x1f00);
    EXPECT_EQ(s->GetFdMode(), 0);
    delete s;
    EXPECT_EQ(t.GetSockets()->GetSocketsCount(), 0);
}

// Dotted text means what the library's own parser reads (leading zeros are
// decimal); numeric forms that parser refuses are not names either.
TEST(ResolveAddress, DottedTextIsReadByTheLibraryParserNamesByTheResolver) {
    struct Case {
        const char* text;
        bool resolves;
        uint32_t address;
        int32_t port;
    } cases[] = {
        {"010.0.0.1", true, 0x0A000001u, 21},
        {"10.0.0.1:8080", true, 0x0A000001u, 8080},
        {"192.168.000.001:0080", true, 0xC0A80001u, 80},
        {"localhost", true, 0x7F000001u, 21},
        {"localhost:8080", true, 0x7F000001u, 8080},
        {"10.1", false, 0, 21},
        {"0x7f.1", false, 0, 21},
        {"2130706433", false, 0, 21},
        {"256.1.1.1", false, 0, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t port = 21, count = 4;
        uint32_t list[4] = {1, 1, 1, 1};
        if (c.resolves) {
            EXPECT_EQ(QelResolveAddress(nullptr, c.text, &port, list, &count), c.address);
            EXPECT_EQ(port, c.port);
            ASSERT_GE(count, 1);
            EXPECT_EQ(list[0], c.address);
            EXPECT_EQ(list[count], 0u);
            continue;
        }
        try {
            uint32_t a = QelResolveAddress(nullptr, c.text, &port, list, &count);
            ADD_FAILURE() << "resolved to " << std::hex << a;
        } catch (const XVRKSockDnsErr&) {
            EXPECT_EQ(PlatformWsaGetLastError(), 11001) << "WSAHOST_NOT_FOUND";
        }
    }
}

TEST_F(SocketTest, ThreadWithNothingToServeEndsAtItsFirstPass) {
    CQelSockThread t;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.WaitFinished(10000));
    EXPECT_EQ(t.ExitCode(), 0);
}

} // namespace

namespace {
// A set serves at most its bound of sockets (64 unless its owner sets
// another): the next one is refused (Register throws with WSAEMFILE) and the
// thread's cycle goes on for those it has, where one taken beyond the bound
// would have failed the cycle and ended the thread.
TEST(QelFdSockets, TheSocketPastTheBoundIsRefusedAndTheCycleGoesOn) {
    for (int32_t bound : {0, 200}) {
        SCOPED_TRACE(bound);
        CQelSockThread t;
        CQelFdSockets* set = t.GetSockets();
        if (bound)
            set->SetMaxSockets(bound);
        const int32_t most = bound ? bound : CQelFdSockets::kMaxSockets;
        EXPECT_EQ(set->MaxSockets(), most);
        std::vector<CQelTcpSocket*> sockets;
        for (int32_t i = 0; i < most; i++) {
            sockets.push_back(new CQelTcpSocket(set));
            ASSERT_TRUE(set->AddSocket(sockets.back(), eRead | eWatchClose)) << i;
        }
        auto* extra = new CQelTcpSocket(set);
        EXPECT_FALSE(set->AddSocket(extra, eRead | eWatchClose));
        EXPECT_FALSE(set->Contains(extra));
        try {
            extra->Register();
            ADD_FAILURE() << "the socket past the bound was registered";
        } catch (const XVRKSockErr& e) {
            EXPECT_EQ(e.GetCode(), 10024);
        }
        EXPECT_EQ(set->GetSocketsCount(), most);
        set->SetWaitTimeout(0, 1000);
        EXPECT_GE(set->Select(), 0) << "the cycle failed with the sockets it serves";
        // one gone, another is taken
        delete sockets.back();
        sockets.pop_back();
        EXPECT_TRUE(set->AddSocket(extra, eRead | eWatchClose));
        EXPECT_GE(set->Select(), 0);
        delete extra;
        for (CQelTcpSocket* s : sockets)
            delete s;
        EXPECT_EQ(set->GetSocketsCount(), 0);
    }
}
} // namespace
