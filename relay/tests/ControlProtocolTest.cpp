// The control protocol against the relay running in this process: the list
// and keep-alive answers, size and parse failures, port requests with their
// ranges, targets and algorithms, rechecks of a second request, the newer
// control connection replacing the older one, and the link's bounds (a
// block that never completes, a peer that never reads).

#include "relay/ControlConnection.h"

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"

namespace {

class ControlProtocolTest : public RelayHarness {
protected:
    void SetUp() override {
        RelayHarness::SetUp();
        // "cubic" stands for an algorithm this kernel lacks.
        ZtCongestion::SetAvailableReader([] { return std::string("reno bbr"); });
    }
    std::string Target(int port) { return "127.0.0.1:" + std::to_string(port); }
};

TEST_F(ControlProtocolTest, TheListKeepAliveAndIgnoredBlocksAreAnsweredInOrder) {
    ASSERT_TRUE(FlowPacingList::WriteDefault("S"));
    StartRelay();
    int fd = Control();
    ASSERT_GE(fd, 0);
    ZrBlockRead b;
    ASSERT_TRUE(ZrSendAll(fd, ZrBlock(0, "ignored") + ZrBlock(7, "") + ZrBlock(5, "") + ZrBlock(7, "")));
    ASSERT_TRUE(ZrReadBlock(fd, &b));
    EXPECT_EQ(b.m_Number, 0u);
    EXPECT_EQ(b.m_Body, std::string(g_ListText.CStr()));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(ZrReadBlock(fd, &b));
        EXPECT_EQ(b.m_Number, 7u) << "block 5 is parsed and answers nothing";
        EXPECT_EQ(b.m_Body.size(), 0u);
    }
    // An empty port request: an empty document back, no servers.
    ASSERT_TRUE(ZrSendAll(fd, ZrBlock(1, "")));
    ASSERT_TRUE(ZrReadBlock(fd, &b));
    EXPECT_EQ(b.m_Number, 1u);
    EXPECT_EQ(b.m_Body.find("<List"), std::string::npos);
    // A body that is no XML in a block other than 0 and 7 ends the link.
    ASSERT_TRUE(ZrSendAll(fd, ZrBlock(5, "<a><b></a>")));
    EXPECT_TRUE(ZrClosedWithin(fd, 5000));
    EXPECT_TRUE(
        m_Console.Await("Error in ControlConnectionCommand (BlockNum=5, BlockSize=10)\nLine: 1, Column: "));
}

TEST_F(ControlProtocolTest, WithoutAListTheListBlockIsEmpty) {
    StartRelay();
    int fd = Control();
    ZrBlockRead b;
    ASSERT_TRUE(ZrSendAll(fd, ZrBlock(0, "")));
    ASSERT_TRUE(ZrReadBlock(fd, &b));
    EXPECT_EQ(b.m_Number, 0u);
    EXPECT_EQ(b.m_Body.size(), 0u);
}

TEST_F(ControlProtocolTest, ABlockTooBigIsRefusedOnItsHeader) {
    StartRelay();
    for (int64_t size : {int64_t(131064), int64_t(131072), int64_t(4294967288)}) {
        SCOPED_TRACE(size);
        const size_t mark = m_Console.Mark();
        int fd = Control();
        ASSERT_TRUE(ZrSendAll(fd, ZrBlock(1, "", size)));
        EXPECT_TRUE(ZrClosedWithin(fd, 5000));
        EXPECT_TRUE(m_Console.Await("CControlConnection: too big received block", 5000, mark));
    }
    // The largest allowed block is taken whole.
    int fd = Control();
    ZrBlockRead b;
    ASSERT_TRUE(ZrSendAll(fd, ZrBlock(5, std::string(131063, ' ')) + ZrBlock(7, "")));
    ASSERT_TRUE(ZrReadBlock(fd, &b));
    EXPECT_EQ(b.m_Number, 7u);
}

TEST_F(ControlProtocolTest, APortRequestGetsTwoPortsPerAlgorithmInOrder) {
    CEchoServer echo;
    StartRelay();
    const int base = FreeRange(10);
    ASSERT_GT(base, 0);
    int fd = Control();
    CQelXmlDocument answer;
    ASSERT_TRUE(Request(fd, PortRequest(base, base + 9, {"default", "cubic", "reno"}, Target(echo.m_nPort)),
                        &answer));
    EXPECT_EQ(Ports(answer, "default"), std::make_pair(base, base + 1));
    EXPECT_EQ(Ports(answer, "cubic"), std::make_pair(-1, -1))
        << "an algorithm the kernel lacks gets no servers";
    EXPECT_EQ(Ports(answer, "reno"), std::make_pair(base + 3, base + 4))
        << "the failed server used up its port";
    EXPECT_TRUE(
        m_Console.Await("Error setting congestion control option in server socket for algorithm cubic"));
    // The other attributes travel back; the document keeps its type name.
    EXPECT_EQ(std::string(answer.GetRootElement().GetAttribute(CQelString("System")).CStr()), "x");
    EXPECT_EQ(std::string(answer.GetName().CStr()), "FlowPacingAndAvoidanceList");
    // The servers listen on every address: reachable on loopback.
    int c = Dial(base + 1);
    EXPECT_GE(c, 0);
}

TEST_F(ControlProtocolTest, RangesAndTargetsAreReadAsTheProtocolSays) {
    struct Range {
        const char* text;
        bool check;
        int low, high;
    } ranges[] = {
        {"3000-3009", true, 3000, 3009},  {"0-10", true, 2000, 4999}, {"5000-4000", true, 2000, 4999},
        {"1-70000", true, 2000, 4999},    {"x", true, 2000, 4999},    {"", true, 2000, 4999},
        {"5000-4000", false, 5000, 4000}, {"7-7", true, 7, 7},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.text);
        int32_t low = 0, high = 0;
        ZtReadPortRange(CQelString(r.text), r.check, &low, &high);
        EXPECT_EQ(low, r.low);
        EXPECT_EQ(high, r.high);
    }
    struct Target {
        const char* text;
        uint32_t ip;
        uint16_t port;
    } targets[] = {
        {"192.0.2.10:10008", 0xC000020A, 10008},
        {"192.0.2.10", 0xC000020A, 10007},
        {"", 0, 10007},
        {"relay.example:10007", 0, 10007},
        {"192.0.2.10:0", 0, 10007},
        {"192.0.2.10:70000", 0, 10007},
        {"192.0.2.10:12x", 0, 10007},
        {"192.0.2.300", 0, 10007},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.text);
        uint32_t ip = 1;
        uint16_t port = 1;
        ZtReadTarget(CQelString(t.text), &ip, &port);
        EXPECT_EQ(ip, t.ip);
        if (t.ip) {
            EXPECT_EQ(port, t.port);
        }
    }
}

TEST_F(ControlProtocolTest, NoTargetOrNoRoomGivesNoServers) {
    StartRelay();
    const int base = FreeRange(4);
    int fd = Control();
    for (const char* target : {"", "relay.example:10007"}) {
        SCOPED_TRACE(target);
        CQelXmlDocument answer;
        ASSERT_TRUE(Request(fd, PortRequest(base, base + 3, {"default"}, target), &answer));
        EXPECT_EQ(Ports(answer, "default"), std::make_pair(-1, -1));
    }
    CQelXmlDocument answer;
    ASSERT_TRUE(Request(fd, PortRequest(base, base, {"default", "reno"}, "127.0.0.1"), &answer));
    EXPECT_EQ(Ports(answer, "default"), std::make_pair(-1, -1)) << "a range of one port holds no pair";
    EXPECT_EQ(Ports(answer, "reno"), std::make_pair(-1, -1));
    // The answer's ports are set only by the relay, whatever the request held.
    std::string forged = PortRequest(base, base, {"default"}, "127.0.0.1");
    forged.replace(forged.find("ccDescription"), 0, "AcceptServerPort=\"9\" ConnectServerPort=\"9\" ");
    ASSERT_TRUE(Request(fd, forged, &answer));
    EXPECT_EQ(Ports(answer, "default"), std::make_pair(-1, -1));
}

TEST_F(ControlProtocolTest, ASecondRequestKeepsPairsThatStillFitAndClosesTheOthers) {
    CEchoServer echo;
    StartRelay();
    const int base = FreeRange(10);
    int fd = Control();
    CQelXmlDocument first;
    ASSERT_TRUE(Request(fd, PortRequest(base, base + 9, {"default"}, Target(echo.m_nPort)), &first));
    ASSERT_EQ(Ports(first, "default"), std::make_pair(base, base + 1));
    // A relayed connection through the pair.
    int relayed = Dial(base + 1);
    ASSERT_TRUE(ZrSendAll(relayed, ZrConnectTo(kLoop, uint16_t(echo.m_nPort)) + "one"));
    EXPECT_EQ(ZrReadN(relayed, 7), std::string("\0\0\0\0one", 7));
    // The same request again, with one more name: the pair survives, the
    // new name gets the next free ports.
    CQelXmlDocument second;
    ASSERT_TRUE(Request(fd, PortRequest(base, base + 9, {"default", "reno"}, Target(echo.m_nPort)), &second));
    EXPECT_EQ(Ports(second, "default"), std::make_pair(base, base + 1));
    EXPECT_EQ(Ports(second, "reno"), std::make_pair(base + 2, base + 3));
    ASSERT_TRUE(ZrSendAll(relayed, "two"));
    EXPECT_EQ(ZrReadN(relayed, 3), "two") << "the relayed connection of a kept pair stays open";
    // Another target port: every old pair closes with its connections.
    CQelXmlDocument third;
    ASSERT_TRUE(
        Request(fd, PortRequest(base, base + 9, {"default"}, "127.0.0.1:" + std::to_string(echo.m_nPort + 1)),
                &third));
    EXPECT_TRUE(ZrClosedWithin(relayed, 5000));
    const auto ports = Ports(third, "default");
    EXPECT_GE(ports.first, base);
    EXPECT_LE(ports.second, base + 9);
}

TEST_F(ControlProtocolTest, ANewerControlConnectionReplacesTheOlderWithItsServers) {
    CEchoServer echo;
    StartRelay();
    const int base = FreeRange(4);
    int older = Control();
    CQelXmlDocument answer;
    ASSERT_TRUE(Request(older, PortRequest(base, base + 3, {"default"}, Target(echo.m_nPort)), &answer));
    int relayed = Dial(base + 1);
    ASSERT_TRUE(ZrSendAll(relayed, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
    EXPECT_EQ(ZrReadN(relayed, 4), std::string(4, '\0'));
    int newer = Control();
    ASSERT_GE(newer, 0);
    EXPECT_TRUE(ZrClosedWithin(older, 5000));
    EXPECT_TRUE(m_Console.Await("OnTimer(0)"));
    EXPECT_TRUE(ZrClosedWithin(relayed, 5000));
    ZrBlockRead b;
    ASSERT_TRUE(ZrSendAll(newer, ZrBlock(7, "")));
    ASSERT_TRUE(ZrReadBlock(newer, &b));
}

TEST_F(ControlProtocolTest, APeerThatStallsOrNeverReadsIsClosedWithItsMessage) {
    ASSERT_TRUE(FlowPacingList::WriteDefault(nullptr));
    ZtControlStallMicros() = 400000;
    StartRelay();
    // A block begun and never finished.
    int fd = Control();
    ASSERT_TRUE(ZrSendAll(fd, ZrBlock(1, "<List>", 1000)));
    EXPECT_TRUE(ZrClosedWithin(fd, 5000));
    EXPECT_TRUE(
        m_Console.Await("CControlConnection: a block begun was not whole within 400 ms (14 bytes held)"));
    // A peer that asks for the list again and again and reads nothing: its
    // answers fill the send buffer, and the link ends.
    int greedy = Control();
    int small = 4096;
    ::setsockopt(greedy, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string ask = ZrBlock(0, "");
    std::string many;
    for (int i = 0; i < 4000; ++i)
        many += ask;
    timeval tv{0, 200000};
    ::setsockopt(greedy, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
        ::send(greedy, many.data(), many.size(), MSG_NOSIGNAL);
        closed = m_Console.Await("CControlConnection: ", 10, 0) &&
                 (m_Console.Text().find("too long block to send") != std::string::npos ||
                  m_Console.Text().find("the peer read nothing") != std::string::npos);
    }
    EXPECT_TRUE(closed) << m_Console.Text();
}

} // namespace
