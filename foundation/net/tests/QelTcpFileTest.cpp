#include "foundation/net/QelTcpFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "foundation/net/QelSocketsLibrary.h"
#include "platform/Clock.h"
#include "tests/support/Loopback.h"

namespace {

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + 3) & 0xFF);
    return s;
}

// The Python peer of tests/data/tcp_file_peer.py, on a free loopback port.
class PythonPeer : public CZtPortPrintingPeer {
public:
    PythonPeer() : CZtPortPrintingPeer(Script()) {}

private:
    static std::string Script() {
        const char* src = std::getenv("ZT_SOURCE_DIR");
        return std::string(src ? src : ".") + "/foundation/net/tests/data/tcp_file_peer.py";
    }
};

class TcpFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Library = new CQelSocketsLibrary(true);
        g_pQelSocketsLibrary = m_Library;
        ASSERT_GT(m_Peer.m_Port, 0) << "python3 peer did not start";
    }
    void TearDown() override {
        g_pQelSocketsLibrary = nullptr;
        delete m_Library;
    }
    // A file connected to the peer that has been given its command line.
    void OpenWith(CQelTcpFile& f, const std::string& command) {
        ASSERT_TRUE(f.Open("127.0.0.1", m_Peer.m_Port));
        ASSERT_EQ(f.Write(CQelString((command + "\n").c_str()), 5000, -1), int32_t(command.size() + 1));
    }
    static std::string ReadAll(CQelTcpFile& f, int32_t n, int32_t total, int32_t idle) {
        std::string buf(size_t(n), '\0');
        int32_t got = f.Read(buf.data(), n, total, idle);
        return got < 0 ? "<closed>" : buf.substr(0, size_t(got));
    }
    PythonPeer m_Peer;
    CQelSocketsLibrary* m_Library = nullptr;
};

TEST_F(TcpFileTest, ReadsAgainstSlowStoppedAndClosingPeers) {
    struct Case {
        const char* command;
        int32_t want, total, idle;
        size_t expect;
    };
    const Case cases[] = {
        {"slow 5000 5 100", 5000, 20000, 3000, 5000}, // all pieces arrive within the time-outs
        {"slow 5000 5 100", 5000, CQelTcpFile::kFirstData | 20000, 3000, 1000}, // first piece only
        {"stall 10", 100, -1, 300, 10},                 // the idle time-out ends the read
        {"stall 10", 100, 400, -1, 10},                 // the total time-out ends the read
        {"close 3", 100, -1, -1, 3},                    // the peer's close ends it
        {"slow 200000 1 0", 200000, 20000, -1, 200000}, // two receive operations
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CQelTcpFile f(true);
        OpenWith(f, c.command);
        std::string got = ReadAll(f, c.want, c.total, c.idle);
        EXPECT_EQ(got.size(), c.expect);
        EXPECT_TRUE(got == Pattern(got.size())) << "bytes differ";
    }
}

TEST_F(TcpFileTest, CarriedBytesAndReadAfterClose) {
    for (bool raise : {true, false}) {
        SCOPED_TRACE(raise);
        CQelTcpFile f(raise);
        OpenWith(f, "close 1000");
        // a first-data read for 600 takes what came; the next reads come from it
        std::string a = ReadAll(f, 600, CQelTcpFile::kFirstData | 5000, -1);
        ASSERT_FALSE(a.empty());
        std::string rest = ReadAll(f, 2000, 5000, -1);
        EXPECT_TRUE(a + rest == Pattern(1000));
        char c;
        if (raise) {
            try {
                f.Read(&c, 1, 1000, -1);
                ADD_FAILURE() << "read after close did not raise";
            } catch (const XVRKSockErr& e) {
                EXPECT_EQ(e.GetCode(), 9999);
                EXPECT_EQ(std::string(e.GetMsg()).rfind("CQelTcpFile: ", 0), 0u) << e.GetMsg();
            }
        } else {
            EXPECT_EQ(f.Read(&c, 1, 1000, -1), -1);
            EXPECT_EQ(f.Write("x", 1000, -1), -1);
        }
        // whether or not the connection has already gone, a second close finds nothing open
        f.Close();
        EXPECT_FALSE(f.Close());
    }
}

TEST_F(TcpFileTest, EchoIsByteExactAndWriteStopsAtItsIdleTimeOut) {
    CQelTcpFile f(true);
    OpenWith(f, "echo");
    std::string data = Pattern(300000);
    ASSERT_EQ(f.Write(CQelString(data.data(), int32_t(data.size())), 10000, -1), int32_t(data.size()));
    EXPECT_TRUE(ReadAll(f, int32_t(data.size()), 10000, -1) == data);
    EXPECT_TRUE(f.Close());

    // a peer that never reads: the write ends when nothing moves for 500 ms
    OpenWith(f, "sink");
    std::string big(64u << 20, 'z');
    int32_t sent = f.Write(CQelString(big.data(), int32_t(big.size())), -1, 500);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, int32_t(big.size()));
}

TEST_F(TcpFileTest, OpenFailuresAndTakeOver) {
    {
        CQelTcpFile f(true);
        EXPECT_THROW(f.Open("no-such-host.invalid", 80), XVRKSockErr);
        CQelTcpFile quiet(false);
        EXPECT_FALSE(quiet.Open("no-such-host.invalid", 80));
        // a closed port: the refused connection is the stored error
        EXPECT_FALSE(quiet.Open("127.0.0.1", 1));
    }
    // a connected handle made elsewhere is taken over
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(m_Peer.m_Port));
    a.sin_addr.s_addr = htonl(0x7F000001);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    CQelTcpFile f(true);
    ASSERT_TRUE(f.Open(fd));
    ASSERT_EQ(f.Write("close 5\n", 5000, -1), 8);
    EXPECT_EQ(ReadAll(f, 100, 5000, -1), Pattern(5));
    f.Close();

    g_pQelSocketsLibrary = nullptr;
    try {
        f.Open("127.0.0.1", m_Peer.m_Port);
        ADD_FAILURE() << "opened without a library";
    } catch (const XVRKSockErr& e) {
        EXPECT_EQ(std::string(e.GetMsg()).rfind("Sockets library is not initialized", 0), 0u) << e.GetMsg();
    }
    g_pQelSocketsLibrary = m_Library;
}

// A blocking loopback client of the file's listener.
int DialLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(0x7F000001);
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (int i = 0; i < 200; i++) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        ::usleep(10000);
    }
    ::close(fd);
    return -1;
}

TEST_F(TcpFileTest, ListensAcceptsAndGoesOnWithTheConnection) {
    int port = ZtFreeLoopbackPort();
    // "|+<port>r": listen with reuse, wait for one connection, continue with it
    std::thread client([port] {
        int fd = DialLoopback(port);
        ASSERT_GE(fd, 0);
        ::send(fd, "ping", 4, 0);
        char buf[8] = {};
        EXPECT_EQ(::recv(fd, buf, 4, MSG_WAITALL), 4);
        EXPECT_STREQ(buf, "pong");
        ::close(fd);
    });
    CQelTcpFile f(true);
    ASSERT_TRUE(f.Open(("|+" + std::to_string(port) + "r").c_str(), 0));
    EXPECT_EQ(ReadAll(f, 4, 5000, -1), "ping");
    EXPECT_EQ(f.Write("pong", 5000, -1), 4);
    client.join();
    f.Close();

    // a plain listener: a time-out gives -1, an early arrival is handed over at once
    CQelTcpFile server(true);
    ASSERT_TRUE(server.Listen(uint16_t(port), 0x7F000001, true));
    EXPECT_EQ(server.Accept(200), -1);
    int early = DialLoopback(port);
    ASSERT_GE(early, 0);
    int h = server.Accept(5000);
    ASSERT_GE(h, 0);
    CQelTcpFile conn(true);
    ASSERT_TRUE(conn.Open(h));
    ::send(early, "abc", 3, 0);
    EXPECT_EQ(ReadAll(conn, 3, 5000, -1), "abc");
    ::close(early);
    EXPECT_TRUE(server.Close());
}

TEST_F(TcpFileTest, SharedSubstringsAsHostAndListeningText) {
    // the texts end before the bytes that follow them in the shared buffer:
    // read on, the host would be "127.0.0.1.invalid" and the port one digit longer
    CQelString host("127.0.0.1.invalid");
    CQelTcpFile f(true);
    ASSERT_TRUE(f.Open(host.MidShared(0, 9), m_Peer.m_Port));
    ASSERT_EQ(f.Write("close 5\n", 5000, -1), 8);
    EXPECT_EQ(ReadAll(f, 100, 5000, -1), Pattern(5));
    f.Close();

    int port = ZtFreeLoopbackPort();
    CQelString text(("|" + std::to_string(port) + "5").c_str());
    CQelTcpFile server(true);
    ASSERT_TRUE(server.Open(text.MidShared(0, text.Length() - 1), 0));
    int fd = DialLoopback(port);
    ASSERT_GE(fd, 0);
    int h = server.Accept(5000);
    EXPECT_GE(h, 0);
    if (h >= 0)
        ::close(h);
    ::close(fd);
    server.Close();
}

TEST_F(TcpFileTest, InterruptEventEndsTheConnection) {
    CQelEvent stop(true, false);
    CQelTcpFile f(true);
    OpenWith(f, "stall 0");
    f.SetInterruptEvent(&stop, 50);
    stop.Set();
    char buf[16];
    try {
        f.Read(buf, sizeof buf, 20000, -1);
        ADD_FAILURE() << "interrupt not raised";
    } catch (const XVRKSockErr& e) {
        EXPECT_NE(std::string(e.GetMsg()).find("Interrupt event occured"), std::string::npos) << e.GetMsg();
    }
    f.SetInterruptEvent(nullptr, 0);
}

} // namespace
