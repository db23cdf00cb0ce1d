#include "foundation/net/QelUdpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/SocketsClock.h"
#include "platform/LastError.h"
#include "tests/support/Loopback.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// socat answering every datagram of its first peer with the same bytes.
class SocatUdpEcho {
public:
    explicit SocatUdpEcho(int port) {
        std::string listen = "UDP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::execlp("socat", "socat", listen.c_str(), "PIPE", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 200 && !ZtLoopbackBound(port, true); i++)
            ::usleep(10000);
    }
    ~SocatUdpEcho() {
        ::kill(m_Pid, SIGTERM);
        ::waitpid(m_Pid, nullptr, 0);
    }
    pid_t m_Pid;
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

struct Exchange {
    std::vector<std::string> received;
    uint32_t fromIp = 0;
    int32_t fromPort = 0;
};

// Sends each datagram once the echo of the one before has come back, then ends.
class PingClient : public CQelUdpClient {
public:
    PingClient(CQelFdSockets* set, std::vector<std::string> datagrams, int port, Exchange* out)
        : CQelUdpClient(set), m_Datagrams(std::move(datagrams)), m_nPort(port), m_pOut(out) {}
    int32_t Notify_Write() override {
        SendNext();
        return eDisableWrite;
    }
    int32_t Notify_Read() override {
        std::vector<char> buf(65536);
        int32_t n = RecvFrom(buf.data(), int32_t(buf.size()), &m_pOut->fromIp, &m_pOut->fromPort);
        m_pOut->received.emplace_back(buf.data(), size_t(n));
        if (m_pOut->received.size() == m_Datagrams.size())
            RaiseError("all echoes received");
        SendNext();
        return 0;
    }
    void SendNext() {
        const std::string& d = m_Datagrams[m_pOut->received.size()];
        SendTo(d.data(), int32_t(d.size()), kLoopback, m_nPort);
    }
    std::vector<std::string> m_Datagrams;
    int m_nPort;
    Exchange* m_pOut;
};

// Answers each datagram with its bytes reversed, to its sender; ends after `count`.
class ReverseServer : public CQelUdpServer {
public:
    ReverseServer(CQelFdSockets* set, int port, int count)
        : CQelUdpServer(set, port, kLoopback, true), m_nLeft(count) {}
    int32_t Notify_Read() override {
        char buf[65536];
        uint32_t ip = 0;
        int32_t port = 0;
        int32_t n = RecvFrom(buf, sizeof buf, &ip, &port);
        std::string s(buf, size_t(n));
        std::string r(s.rbegin(), s.rend());
        SendTo(r.data(), int32_t(r.size()), ip, port);
        if (--m_nLeft == 0)
            RaiseError("served");
        return 0;
    }
    int m_nLeft;
};

class UdpSocketTest : public ::testing::Test {
protected:
    void SetUp() override { QelSocketsClockStart(); }
    void TearDown() override { QelSocketsClockStop(); }
};

TEST_F(UdpSocketTest, ClientExchangesDatagramsWithSocatKeepingTheirBoundaries) {
    int port = ZtFreeLoopbackPort(SOCK_DGRAM);
    SocatUdpEcho peer(port);
    ASSERT_TRUE(ZtLoopbackBound(port, true));
    std::vector<std::string> datagrams;
    for (size_t n : {1u, 512u, 1472u, 8000u, 3u})
        datagrams.push_back(Pattern(n, uint32_t(n)));
    CQelSockThread t;
    Exchange out;
    auto* c = new PingClient(t.GetSockets(), datagrams, port, &out);
    c->Register();
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.WaitFinished(30000));
    EXPECT_EQ(t.GetSockets()->GetSocketsCount(), 0) << "the raised error ended the client";
    ASSERT_EQ(out.received.size(), datagrams.size());
    for (size_t i = 0; i < datagrams.size(); i++)
        EXPECT_TRUE(out.received[i] == datagrams[i]) << "datagram " << i << " differs";
    EXPECT_EQ(out.fromIp, kLoopback);
    EXPECT_EQ(out.fromPort, port);
}

TEST_F(UdpSocketTest, ServerAnswersSocatClientsAtTheirAddress) {
    const std::string payloads[] = {"hello", Pattern(4000, 7), std::string(1, 'x')};
    for (const auto& p : payloads) {
        SCOPED_TRACE(p.size());
        int port = ZtFreeLoopbackPort(SOCK_DGRAM);
        CQelSockThread t;
        auto* s = new ReverseServer(t.GetSockets(), port, 1);
        EXPECT_EQ(s->GetFdMode(), eRead | eWrite | eWatchClose) << "registered at construction";
        ASSERT_TRUE(t.Start());
        char file[] = "/tmp/zt-udp-XXXXXX";
        int fd = ::mkstemp(file);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, p.data(), p.size()), ssize_t(p.size()));
        ::close(fd);
        std::string cmd = "socat -t 1 - UDP4:127.0.0.1:" + std::to_string(port) + " < " + file;
        FILE* pipe = ::popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string got;
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            got.append(buf, n);
        ::pclose(pipe);
        ::unlink(file);
        ASSERT_TRUE(t.WaitFinished(30000));
        EXPECT_TRUE(got == std::string(p.rbegin(), p.rend())) << "got " << got.size() << " bytes";
    }
}

// A thread that nothing keeps running (a listener's) serves its sockets
// while another thread holds the global lock: its wait cycles take no lock.
// The second datagram is served a cycle after the first.
TEST_F(UdpSocketTest, AThreadServesItsSocketsWhileTheGlobalLockIsHeldElsewhere) {
    int port = ZtFreeLoopbackPort(SOCK_DGRAM);
    CQelSockThread t;
    new ReverseServer(t.GetSockets(), port, 2);
    ASSERT_EQ(t.m_nKeepRunning.load(), 0);
    ASSERT_TRUE(t.Start());
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(kLoopback);
    std::vector<std::string> answers;
    {
        CQelGlobalHold hold("UdpSocketTest");
        for (const char* d : {"abc", "xyz"}) {
            ASSERT_EQ(::sendto(fd, d, 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
            char got[16];
            ssize_t n = ::recv(fd, got, sizeof got, 0);
            if (n < 0)
                break;
            answers.emplace_back(got, size_t(n));
        }
    }
    ::close(fd);
    ASSERT_TRUE(t.WaitFinished(30000));
    EXPECT_EQ(answers, (std::vector<std::string>{"cba", "zyx"}))
        << "no answer within 5 s while the lock was held";
}

// A failing call throws a socket error with its place and the Winsock code,
// names no socket, and leaves the socket usable.
TEST_F(UdpSocketTest, FailuresThrowWithTheirPlaceAndCode) {
    CQelSockThread t;
    CQelFdSockets* set = t.GetSockets();
    int port = ZtFreeLoopbackPort(SOCK_DGRAM);
    CQelUdpServer server(set, port, kLoopback, false);
    CQelUdpClient client(set);
    auto expectFailure = [](const char* place, int32_t code, auto call) {
        SCOPED_TRACE(place);
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (XVRKSockErr& e) {
            EXPECT_EQ(e.GetSock(), nullptr);
            EXPECT_NE(std::strstr(e.GetMsg(), place), nullptr) << e.GetMsg();
            EXPECT_EQ(PlatformWsaGetLastError(), code);
        }
    };
    expectFailure("bind()", 10048, [&] { CQelUdpServer again(set, port, kLoopback, false); });
    const std::string big(70000, 'b');
    expectFailure("sendto ()", 10040,
                  [&] { client.SendTo(big.data(), int32_t(big.size()), kLoopback, port); });
    const std::string longer = Pattern(600, 3);
    client.SendTo(longer.data(), int32_t(longer.size()), kLoopback, port);
    client.SendTo("next", 4, kLoopback, port);
    char small[100];
    expectFailure("recvfrom()", 10040, [&] { server.RecvFrom(small, sizeof small, nullptr, nullptr); });
    uint32_t ip = 0;
    int32_t from = 0;
    ASSERT_EQ(server.RecvFrom(small, sizeof small, &ip, &from), 4) << "the next datagram is intact";
    EXPECT_EQ(std::string(small, 4), "next");
    EXPECT_EQ(ip, kLoopback);
    expectFailure("recvfrom()", 10035, [&] { server.RecvFrom(small, sizeof small, nullptr, nullptr); });
}

} // namespace
