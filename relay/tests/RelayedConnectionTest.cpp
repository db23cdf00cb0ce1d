// Relayed connections through a pair of algorithm servers: the connect side's
// header, status and relaying (whole, in single bytes, refused, zero), the
// accept side's header, a full buffer that stops the reader, the drain of
// one side after the other closed, the bound per source, and the algorithm
// on the relay's sockets.

#include "relay/CCCtrlConn.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"

namespace {

class RelayedConnectionTest : public RelayHarness {
protected:
    // The relay with one pair of "reno" (accept side, connect side ports),
    // relaying the accept side to the target.
    std::pair<int, int> Pair(int targetPort, const char* name = "reno") {
        StartRelay();
        const int base = FreeRange(4);
        m_hControl = Control();
        CQelXmlDocument answer;
        EXPECT_TRUE(Request(m_hControl,
                            PortRequest(base, base + 3, {name}, "127.0.0.1:" + std::to_string(targetPort)),
                            &answer));
        return Ports(answer, name);
    }
    int m_hControl = -1;
};

TEST_F(RelayedConnectionTest, TheConnectSideConnectsWhereTheHeaderSaysAndRelays) {
    CEchoServer echo;
    const auto ports = Pair(echo.m_nPort);
    ASSERT_GT(ports.second, 0);
    struct Case {
        const char* what;
        bool bytewise;
    } cases[] = {{"whole", false}, {"a byte at a time", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t mark = m_Console.Mark();
        int fd = Dial(ports.second);
        const std::string send = ZrConnectTo(kLoop, uint16_t(echo.m_nPort)) + "after the header";
        if (c.bytewise) {
            for (char ch : send) {
                ASSERT_TRUE(ZrSendAll(fd, std::string(1, ch)));
                ::usleep(2000);
            }
        } else {
            ASSERT_TRUE(ZrSendAll(fd, send));
        }
        EXPECT_EQ(ZrReadN(fd, 4), std::string(4, '\0'));
        EXPECT_EQ(ZrReadN(fd, 16), "after the header");
        EXPECT_TRUE(
            m_Console.Await("cr: connecting to 127.0.0.1:" + std::to_string(echo.m_nPort), 5000, mark));
    }
}

TEST_F(RelayedConnectionTest, ARefusedConnectIsReportedAndAZeroHeaderIsClosedSilently) {
    CEchoServer echo;
    const auto ports = Pair(echo.m_nPort);
    int closedPort = ZtFreeLoopbackPort();
    int fd = Dial(ports.second);
    ASSERT_TRUE(ZrSendAll(fd, ZrConnectTo(kLoop, uint16_t(closedPort))));
    uint8_t head[8];
    ASSERT_TRUE(ZrReadExact(fd, head, 8));
    const uint32_t code = uint32_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    const uint32_t length = uint32_t(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
    EXPECT_EQ(code, 10061u); // WSAECONNREFUSED
    ASSERT_LE(length, 512u);
    std::string message = ZrReadN(fd, length);
    EXPECT_NE(message.find("CCCtrlConn::Notify_Error():"), std::string::npos) << message;
    EXPECT_TRUE(ZrClosedWithin(fd, 5000));
    // All zero: no status, a close and its message.
    int zero = Dial(ports.second);
    ASSERT_TRUE(ZrSendAll(zero, std::string(12, '\0')));
    std::string seen;
    EXPECT_TRUE(ZrClosedWithin(zero, 5000, &seen));
    EXPECT_EQ(seen, "");
    EXPECT_TRUE(m_Console.Await("Bad connect to param in ConnectTo redirect (0.0.0.0:0)"));
    EXPECT_EQ(ZtConnectFailureStatus(5, std::string(600, 'm')).size(), 8u + 512u);
}

TEST_F(RelayedConnectionTest, TheAcceptSideOpensWithAHeaderNamingThePeer) {
    int targetPort = 0;
    int target = ZtListenOn(kLoop, &targetPort);
    const auto ports = Pair(targetPort);
    ASSERT_GT(ports.first, 0);
    int client = Dial(ports.first, 0x7F000007);
    ASSERT_GE(client, 0);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    ASSERT_TRUE(ZrWaitReadable(target, 5000));
    int onward = ::accept(target, nullptr, nullptr);
    ASSERT_GE(onward, 0);
    m_Open.push_back(onward);
    uint8_t want[12];
    ZtPutConnectToHeader(want, 0x7F000007, ntohs(mine.sin_port), kLoop, uint16_t(ports.first));
    EXPECT_EQ(ZrReadN(onward, 12), std::string(reinterpret_cast<const char*>(want), 12));
    ASSERT_TRUE(ZrSendAll(client, "up"));
    EXPECT_EQ(ZrReadN(onward, 2), "up");
    ASSERT_TRUE(ZrSendAll(onward, "down"));
    EXPECT_EQ(ZrReadN(client, 4), "down");
    ::close(target);
}

TEST_F(RelayedConnectionTest, AFullBufferStopsTheReaderAndEveryByteArrivesInOrder) {
    CEchoServer echo;
    const auto ports = Pair(echo.m_nPort);
    echo.m_bHold = true;
    int fd = Dial(ports.second);
    ASSERT_TRUE(ZrSendAll(fd, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
    EXPECT_EQ(ZrReadN(fd, 4), std::string(4, '\0'));
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 7 + i / 251) & 0xFF);
    std::thread writer([&] { ZrSendAll(fd, data); });
    ::usleep(300000);
    echo.m_bHold = false; // the far peer reads again: the relay reads on
    std::string back = ZrReadN(fd, data.size(), 10000);
    writer.join();
    EXPECT_TRUE(back == data) << "the echo came back whole and in order";
}

TEST_F(RelayedConnectionTest, OnePeerClosingLetsTheOtherReceiveWhatWasBuffered) {
    int targetPort = 0;
    int target = ZtListenOn(kLoop, &targetPort);
    const auto ports = Pair(targetPort);
    int client = Dial(ports.first);
    ASSERT_TRUE(ZrWaitReadable(target, 5000));
    int onward = ::accept(target, nullptr, nullptr);
    ASSERT_EQ(ZrReadN(onward, 12).size(), 12u);
    // The far side sends 10,000 bytes and closes before the client reads.
    ASSERT_TRUE(ZrSendAll(onward, std::string(10000, 'z')));
    ::close(onward);
    ::usleep(100000);
    std::string seen;
    EXPECT_TRUE(ZrClosedWithin(client, 5000, &seen));
    EXPECT_EQ(seen, std::string(10000, 'z'));
    ::close(target);
}

TEST_F(RelayedConnectionTest, ASourcePastItsBoundIsRefusedUntilOneOfItsConnectionsEnds) {
    CEchoServer echo;
    const auto ports = Pair(echo.m_nPort);
    ZtSetMaxConnectionsPerSource(2);
    const uint32_t source = 0x7F000009;
    int a = Dial(ports.second, source), b = Dial(ports.second, source);
    for (int fd : {a, b}) {
        ASSERT_TRUE(ZrSendAll(fd, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
        EXPECT_EQ(ZrReadN(fd, 4), std::string(4, '\0'));
    }
    EXPECT_EQ(ZtConnectionsFrom(source), 2);
    int c = Dial(ports.second, source);
    EXPECT_TRUE(ZrClosedWithin(c, 5000));
    EXPECT_TRUE(m_Console.Await(
        "CCCtrlConn: 127.0.0.9 has 2 relayed connections open, the most one source may have"));
    int other = Dial(ports.second, 0x7F00000A);
    ASSERT_TRUE(ZrSendAll(other, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
    EXPECT_EQ(ZrReadN(other, 4), std::string(4, '\0')) << "another source is not counted against this one";
    ::shutdown(a, SHUT_RDWR);
    for (int i = 0; i < 250 && ZtConnectionsFrom(source) != 1; ++i)
        ::usleep(20000);
    int d = Dial(ports.second, source);
    ASSERT_TRUE(ZrSendAll(d, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
    EXPECT_EQ(ZrReadN(d, 4), std::string(4, '\0'));
}

// The algorithm of every TCP socket of this process whose peer port is the given one.
std::vector<std::string> AlgorithmsTowards(int port, bool local) {
    std::vector<std::string> found;
    DIR* d = ::opendir("/proc/self/fd");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int type = 0;
        socklen_t tl = sizeof type;
        if (fd <= 2 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0 || type != SOCK_STREAM)
            continue;
        if ((local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)
                   : ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)) != 0 ||
            a.sin_family != AF_INET || ntohs(a.sin_port) != port)
            continue;
        found.push_back(ZtCongestion::OfSocket(fd));
    }
    if (d)
        ::closedir(d);
    return found;
}

TEST_F(RelayedConnectionTest, TheRelaysSocketsUseTheAlgorithmAskedFor) {
    if (!ZtCongestion::Available("reno") ||
        ZtCongestion::OfSocket(::socket(AF_INET, SOCK_STREAM, 0)) == "reno")
        GTEST_SKIP() << "reno is this kernel's default or missing: nothing to tell apart";
    CEchoServer echo;
    int targetPort = 0;
    int target = ZtListenOn(kLoop, &targetPort);
    const auto ports = Pair(targetPort);
    // The accept side: the listener, the accepted socket and the onward one.
    int client = Dial(ports.first);
    ASSERT_TRUE(ZrWaitReadable(target, 5000));
    int onward = ::accept(target, nullptr, nullptr);
    m_Open.push_back(onward);
    ASSERT_EQ(ZrReadN(onward, 12).size(), 12u);
    EXPECT_EQ(AlgorithmsTowards(targetPort, false), std::vector<std::string>{"reno"}) << "onward socket";
    auto listener = AlgorithmsTowards(ports.first, true);
    EXPECT_GE(listener.size(), 2u) << "listener and accepted socket";
    for (const auto& a : listener)
        EXPECT_EQ(a, "reno");
    // The connect side: the socket to the destination.
    int fd = Dial(ports.second);
    ASSERT_TRUE(ZrSendAll(fd, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
    EXPECT_EQ(ZrReadN(fd, 4), std::string(4, '\0'));
    EXPECT_EQ(AlgorithmsTowards(echo.m_nPort, false), std::vector<std::string>{"reno"});
    // and the leg that carries the download back: the listener and the socket it accepted
    auto back = AlgorithmsTowards(ports.second, true);
    EXPECT_GE(back.size(), 2u) << "connect side's listener and accepted socket";
    for (const auto& a : back)
        EXPECT_EQ(a, "reno") << "connect side's leg back to the service";
    (void)client;
    ::close(target);
}

TEST_F(RelayedConnectionTest, ANameTheKernelLacksIsRefusedWhereItWouldBeApplied) {
    ZtCongestion::SetAvailableReader([] { return std::string("reno"); });
    std::vector<std::string> asked;
    ZtCongestion::SetLoader([&](const std::string& name) { asked.push_back(name); });
    ZtCongestion::SetLoadableNames({"nosuch", "../x"});
    EXPECT_FALSE(ZtCongestion::Available("nosuch"));
    EXPECT_FALSE(ZtCongestion::Available("nosuch"));
    EXPECT_EQ(asked, std::vector<std::string>{"nosuch"}) << "the loader is asked once per name";
    // a name a peer asks for that the local list lacks never reaches the loader
    for (int i = 0; i < 100; i++)
        EXPECT_FALSE(ZtCongestion::Available("peer" + std::to_string(i)));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_FALSE(ZtCongestion::Available("../x")) << "only plain names reach the loader";
    EXPECT_FALSE(ZtCongestion::Available("a_name_of_16_chr"));
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(ZtCongestion::Available("default"));
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_FALSE(ZtCongestion::Apply(fd, "nosuch"));
    EXPECT_TRUE(ZtCongestion::Apply(fd, "default"));
    ::close(fd);
    ZtCongestion::SetLoadableNames({});
}

} // namespace
