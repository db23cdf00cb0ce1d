#include "foundation/net/QelUnivServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "platform/ThreadId.h"
#include "tests/support/Loopback.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A blocking loopback client; -1 when the connection fails.
int Dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(kLoopback);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or the line ends; the text read.
std::string ReadLine(int fd) {
    std::string s;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
        s += c;
        if (c == '\n')
            break;
    }
    return s;
}

struct Record {
    std::mutex lock;
    std::set<uint32_t> acceptThreads, serveThreads;
    std::atomic<int> accepted{0};
};

// Echoes each line prefixed by the number of its accepting; records the
// threads on which it was accepted and served. The peer's close ends it.
class EchoConnection : public CQelTcpSocket {
public:
    EchoConnection(CQelFdSockets* set, CQelUnivServer* server);
    int32_t Notify_Accepted(uint32_t ip, int32_t) override {
        EXPECT_EQ(ip, kLoopback);
        m_nNumber = ++m_pRec->accepted;
        std::lock_guard<std::mutex> g(m_pRec->lock);
        m_pRec->acceptThreads.insert(PlatformCurrentThreadId());
        return 0;
    }
    int32_t Notify_Read() override {
        char buf[4096];
        int32_t n = Recv(buf, sizeof buf);
        if (IsRecvClosed(n))
            RaiseClose();
        {
            std::lock_guard<std::mutex> g(m_pRec->lock);
            m_pRec->serveThreads.insert(PlatformCurrentThreadId());
        }
        std::string out = std::to_string(m_nNumber) + ":" + std::string(buf, size_t(n));
        Send(out.data(), int32_t(out.size()));
        return 0;
    }
    Record* m_pRec;
    int m_nNumber = 0;
};

Record* g_pRecord = nullptr;

EchoConnection::EchoConnection(CQelFdSockets* set, CQelUnivServer*) : CQelTcpSocket(set), m_pRec(g_pRecord) {}

// Throws from Notify_Accepted for the first connection only.
class FailFirstConnection : public EchoConnection {
public:
    using EchoConnection::EchoConnection;
    int32_t Notify_Accepted(uint32_t ip, int32_t port) override {
        if (m_pRec->accepted.load() == 0) {
            m_pRec->accepted++;
            throw XVRKSockErr("refused", this, nullptr, 0, 0);
        }
        return EchoConnection::Notify_Accepted(ip, port);
    }
};

class RefusingServer : public CQelUnivServer {
public:
    using CQelUnivServer::CQelUnivServer;
    CQelTcpSocket* CreateConnection(CQelFdSockets*) override { return nullptr; }
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_pRecord = &m_Rec;
        m_Port = ZtFreeLoopbackPort();
    }
    void TearDown() override { g_pRecord = nullptr; }
    // Ends the server's thread once every client has gone.
    void Finish() {
        m_Thread.PostCommand(-1, &m_Thread, 0);
        EXPECT_TRUE(m_Thread.WaitFinished(30000));
    }
    CQelSocketsLibrary m_Library;
    Record m_Rec;
    int m_Port = 0;
    CQelSockThread m_Thread;
};

TEST_F(ServerTest, ServesManyConcurrentClientsEachOnItsOwnThread) {
    new CQelServer<EchoConnection>(m_Thread.GetSockets(), m_Port, "Echo");
    ASSERT_TRUE(m_Thread.Start());
    constexpr int kClients = 24;
    std::vector<int> fds;
    for (int i = 0; i < kClients; i++) {
        fds.push_back(Dial(m_Port));
        ASSERT_GE(fds.back(), 0);
    }
    // every client is connected at once; each is answered while all stay open
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < kClients; i++)
        clients.emplace_back([&, i] {
            std::string line = "hello " + std::to_string(i) + "\n";
            for (int round = 0; round < 3; round++) {
                ::send(fds[size_t(i)], line.data(), line.size(), 0);
                std::string got = ReadLine(fds[size_t(i)]);
                size_t colon = got.find(':');
                if (colon != std::string::npos && got.substr(colon + 1) == line)
                    good++;
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), kClients * 3);
    for (int fd : fds)
        ::close(fd);
    Finish();
    EXPECT_EQ(m_Rec.accepted.load(), kClients);
    // accepted on the server's thread, served on one distinct thread each
    EXPECT_EQ(m_Rec.acceptThreads.size(), 1u);
    EXPECT_EQ(m_Rec.serveThreads.size(), size_t(kClients));
    EXPECT_EQ(m_Rec.acceptThreads.count(*m_Rec.serveThreads.begin()), 0u);
}

TEST_F(ServerTest, FailedOrRefusedConnectionsAreClosedAndTheServerGoesOn) {
    struct Case {
        const char* what;
        bool refuse;
    };
    for (const Case c : {Case{"accepted hook throws", false}, Case{"no connection made", true}}) {
        SCOPED_TRACE(c.what);
        CQelSockThread thread;
        m_Rec.accepted = 0;
        int port = ZtFreeLoopbackPort();
        if (c.refuse)
            new RefusingServer(thread.GetSockets(), port);
        else
            new CQelServer<FailFirstConnection>(thread.GetSockets(), port);
        ASSERT_TRUE(thread.Start());
        int first = Dial(port);
        ASSERT_GE(first, 0);
        // closed at once: the read sees the end of the stream, not a time-out
        EXPECT_EQ(ReadLine(first), "");
        ::close(first);
        int second = Dial(port);
        ASSERT_GE(second, 0);
        ::send(second, "x\n", 2, 0);
        EXPECT_EQ(ReadLine(second), c.refuse ? "" : "2:x\n");
        ::close(second);
        thread.PostCommand(-1, &thread, 0);
        EXPECT_TRUE(thread.WaitFinished(30000));
    }
}

TEST_F(ServerTest, NameAndBindErrors) {
    auto* s = new CQelServer<EchoConnection>(m_Thread.GetSockets(), m_Port);
    EXPECT_STREQ(s->GetName(), ("CQelUniversalServer on port " + std::to_string(m_Port)).c_str());
    auto* named = new CQelServer<EchoConnection>(m_Thread.GetSockets(), 0, "GUI link");
    EXPECT_STREQ(named->GetName(), "GUI link on port 0");
    // the port is taken by a listener: reuse does not let a second one bind
    try {
        CQelServer<EchoConnection> again(m_Thread.GetSockets(), m_Port);
        ADD_FAILURE() << "second bind succeeded";
    } catch (const XVRKSockErr& e) {
        EXPECT_NE(std::string(e.GetMsg()).find("bind ()"), std::string::npos) << e.GetMsg();
    }
    // a port left in TIME_WAIT by a closed connection binds again
    int client = Dial(m_Port);
    ASSERT_TRUE(m_Thread.Start());
    ::send(client, "a\n", 2, 0);
    EXPECT_EQ(ReadLine(client), "1:a\n");
    ::close(client);
    Finish();
    CQelSockThread other;
    EXPECT_NO_THROW(new CQelServer<EchoConnection>(other.GetSockets(), m_Port));
}

} // namespace
