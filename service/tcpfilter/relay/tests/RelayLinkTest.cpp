// The relay control link against a fake relay: the block protocol, the
// opening exchange that makes a link ready, keep-alive and its echo limit,
// the configuration runs that keep, change and close links, and the blocks
// and silences that end a link.

#include "service/tcpfilter/relay/tests/RelayFixture.h"

namespace {
class RelayLink : public RelayFixture {};

TEST_F(RelayLink, OpeningMakesTheLinkReadyAndKeepAliveHoldsIt) {
    CCControlTiming().m_KeepAlive = 150000;
    CCControlTiming().m_Echo = 1000000;
    Apply(Relays("r1"), true);
    const int fd = AcceptLink();
    ASSERT_GE(fd, 0);
    ZtBlock b;
    ASSERT_TRUE(ZtReadBlock(fd, &b));
    EXPECT_EQ(b.m_Number, 0u);
    EXPECT_EQ(b.m_Body, "");
    ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(0, kZtRelayList)));
    ASSERT_TRUE(ZtReadBlock(fd, &b));
    ASSERT_EQ(b.m_Number, 1u);
    CQelXmlDocument sent;
    ASSERT_TRUE(sent.Parse(CQelString(b.m_Body.c_str())));
    CQelXmlElement root = sent.GetRootElement();
    EXPECT_EQ(root.GetAttribute("PortRange"), "2000-2999") << "an empty range takes the default";
    EXPECT_EQ(root.GetAttribute("cIp"), CQelString::Format("127.0.0.1:%d", m_nAcceptPort))
        << "the address of this side of the link and the accept port";
    EXPECT_FALSE(root.FindChild("FlowPacing").IsNull());
    // the answer and a keep-alive echo arrive in one read
    ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(1, kZtRelayPorts) + ZtBlockBytes(7, "")));
    ASSERT_TRUE(AwaitLink("r1", true));
    {
        CQelGlobalHold hold("RelayLinkTest");
        CCControlConnection* link = FindReadyCCLink(CQelString("r1"));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->m_bProxy, 1);
        CQelXmlNode cubic = link->m_Algorithms.GetRootElement().FindChild("FlowPacing");
        EXPECT_EQ(cubic.GetAttribute("AcceptServerPort"), "2001");
        EXPECT_EQ(cubic.GetAttribute("ConnectServerPort"), "2002");
        const std::vector<CCAlgorithm> algorithms = link->GetAlgorithms();
        ASSERT_EQ(algorithms.size(), 2u);
        EXPECT_EQ(algorithms[1].m_Name, "bbr");
        EXPECT_EQ(algorithms[1].m_AcceptPort, 2003);
        EXPECT_EQ(algorithms[1].m_ConnectPort, 2004);
        EXPECT_TRUE(IsReadyRelayAddress(0x7F000001));
        EXPECT_FALSE(IsReadyRelayAddress(0x7F000005));
    }
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ZtReadBlock(fd, &b, 2000));
        EXPECT_EQ(b.m_Number, 7u);
        EXPECT_EQ(b.m_Body, "");
        ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(7, "")));
    }
    // no echo: the link ends after the echo limit and leaves the list
    EXPECT_TRUE(ZtClosedWithin(fd, 5000));
    EXPECT_TRUE(AwaitLink("r1", false));
}

TEST_F(RelayLink, ConfigurationRunsKeepChangeAndCloseLinks) {
    Apply(Relays("r1", "3000-3999"), true);
    int fd = AcceptLink();
    ASSERT_GE(fd, 0);
    CQelXmlDocument ports;
    ASSERT_TRUE(Open(fd, &ports));
    EXPECT_EQ(ports.GetRootElement().GetAttribute("PortRange"), "3000-3999");
    ASSERT_TRUE(AwaitLink("r1", true));

    Apply("<Config/>", true);
    ::usleep(200000);
    EXPECT_TRUE(AwaitLink("r1", true, 0)) << "a configuration without relays leaves the links alone";

    Apply(Relays("r1", "3000-3999"), true);
    ZtBlock b;
    ASSERT_TRUE(ZtReadBlock(fd, &b, 2000)) << "a forced run sends a keep-alive on a ready link at once";
    EXPECT_EQ(b.m_Number, 7u);
    ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(7, "")));
    Apply(Relays("r1", "3000-3999"), false);
    EXPECT_FALSE(ZtWaitReadable(fd, 300)) << "within a minute an unforced run does nothing";

    Apply(Relays("r1", "4000-4999"), true);
    EXPECT_TRUE(ZtClosedWithin(fd, 3000));
    EXPECT_EQ(CZtLogLines::Count("closing r1 CC server connection: data mismach\n"), 1) << CZtLogLines::All();
    fd = AcceptLink();
    ASSERT_GE(fd, 0) << "the changed relay gets a new link";
    ASSERT_TRUE(Open(fd, &ports));
    EXPECT_EQ(ports.GetRootElement().GetAttribute("PortRange"), "4000-4999");
    EXPECT_EQ(CZtLogLines::Count("creating new r1 CC server connection\n"), 2);

    Apply(Relays("r1", "4000-4999", "false"), true);
    EXPECT_TRUE(ZtClosedWithin(fd, 3000));
    EXPECT_EQ(CZtLogLines::Count("closing r1 CC server connection: not in the config\n"), 1);
    EXPECT_TRUE(AwaitLink("r1", false));
}

TEST_F(RelayLink, BadBlocksAndSilenceEndTheLink) {
    struct Case {
        const char* m_Name;
        std::string m_Reply;     // after the service's block 0
        int64_t m_OpeningMicros; // the opening limit of the case's link
        bool m_bEnds;            // within 2 s
        const char* m_Log;
    };
    const Case cases[] = {
        {"block too big for the buffer", ZtBlockBytes(0, "<a", 131072 - 7), 30000000, true, nullptr},
        {"block that fills the buffer waits for its body", ZtBlockBytes(0, "<a", 131072 - 8), 30000000, false,
         nullptr},
        {"block that fits waits for its body", ZtBlockBytes(0, "<a", 131072 - 9), 30000000, false, nullptr},
        {"body that is no XML", ZtBlockBytes(0, "<List"), 30000000, true,
         "Error in ControlConnection responce (BlockNum=0, BlockSize=5)\nLine: "},
        {"no answer to the opening", "", 300000, true, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        CCControlTiming().m_Opening = c.m_OpeningMicros;
        const std::string name = "bad" + std::to_string(n++);
        Apply(Relays(name), true); // the previous case's link goes: not in the config
        const int fd = AcceptLink();
        ASSERT_GE(fd, 0);
        ZtBlock b;
        ASSERT_TRUE(ZtReadBlock(fd, &b));
        ASSERT_TRUE(ZtSendAll(fd, c.m_Reply));
        EXPECT_EQ(ZtClosedWithin(fd, c.m_bEnds ? 2000 : 500), c.m_bEnds);
        if (c.m_Log) {
            EXPECT_NE(CZtLogLines::All().find(c.m_Log), std::string::npos) << CZtLogLines::All();
        }
        if (c.m_bEnds) {
            EXPECT_TRUE(AwaitLink(name.c_str(), false));
        }
    }
}
// A block whose head and body fill the read buffer exactly is read whole.
TEST_F(RelayLink, ABlockThatFillsTheBufferIsRead) {
    Apply(Relays("full"), true);
    const int fd = AcceptLink();
    ASSERT_GE(fd, 0);
    ZtBlock b;
    ASSERT_TRUE(ZtReadBlock(fd, &b));
    std::string list = kZtRelayList;
    list.resize(131072 - 8, ' ');
    ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(0, list)));
    ASSERT_TRUE(ZtReadBlock(fd, &b)) << "the link ended on the block";
    EXPECT_EQ(b.m_Number, 1u);
}

// A link's buffers grow only while a block passes: a block near the bound
// arrives whole and its text goes back byte for byte, and the ready link,
// idle after it, holds no more than its two start sizes (it held 2 x 128 KiB
// from its start).
TEST_F(RelayLink, ALargeBlockArrivesWholeAndTheIdleLinkHoldsLittle) {
    CCControlTiming().m_KeepAlive = 30000000;
    Apply(Relays("big"), true);
    const int fd = AcceptLink();
    ASSERT_GE(fd, 0);
    ZtBlock b;
    ASSERT_TRUE(ZtReadBlock(fd, &b));
    std::string description;
    for (int i = 0; description.size() < 120000; i++)
        description += char('a' + (i * 7 + i / 26) % 26);
    const std::string list = "<FlowPacingAndAvoidanceList><FlowPacing ccName=\"cubic\" Description=\"" +
                             description + "\"/></FlowPacingAndAvoidanceList>";
    ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(0, list)));
    ASSERT_TRUE(ZtReadBlock(fd, &b, 5000));
    ASSERT_EQ(b.m_Number, 1u);
    CQelXmlDocument sent;
    ASSERT_TRUE(sent.Parse(CQelString(b.m_Body.data(), int32_t(b.m_Body.size()))));
    const CQelString back = sent.GetRootElement().FindChild("FlowPacing").GetAttribute("Description");
    EXPECT_EQ(back.Length(), int32_t(description.size()));
    EXPECT_TRUE(std::string(back.View()) == description) << "the long text came back changed";
    ASSERT_TRUE(ZtSendAll(fd, ZtBlockBytes(1, kZtRelayPorts)));
    ASSERT_TRUE(AwaitLink("big", true));
    size_t held = 0;
    for (int waited = 0; waited <= 5000; waited += 10) {
        {
            CQelGlobalHold hold("RelayLinkTest");
            CCControlConnection* link = FindReadyCCLink(CQelString("big"));
            ASSERT_NE(link, nullptr);
            held = link->BufferBytes();
        }
        if (held <= size_t(2 * CCControlConnection::kBufferStart))
            break;
        ::usleep(10000);
    }
    EXPECT_LE(held, size_t(2 * CCControlConnection::kBufferStart));
}

// The host's stop closes its links: a ready link ends at once (not at its
// keep-alive limit), and later configuration runs make no new ones.
TEST_F(RelayLink, ClosingAllEndsTheLinksAndMakesNoMore) {
    CCControlTiming().m_KeepAlive = 30000000;
    Apply(Relays("r1"), true);
    const int fd = AcceptLink();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Open(fd));
    ASSERT_TRUE(AwaitLink("r1", true));
    ZtRelayLinks()->CloseAll(2000);
    EXPECT_TRUE(ZtClosedWithin(fd, 1000));
    EXPECT_TRUE(AwaitLink("r1", false, 0));
    Apply(Relays("r2"), true);
    EXPECT_LT(ZtAcceptWithin(m_hRelay, 300), 0) << "a closed set of links made a new link";
    EXPECT_EQ(CZtLogLines::Count("creating new r2 CC server connection\n"), 0);
}

TEST(RelayAddress, PortDefaultsTo10007) {
    struct Case {
        const char* m_Text;
        uint32_t m_Ip;
        int32_t m_Port;
    } cases[] = {
        {"192.0.2.7", 0xC0000207, 10007}, {"192.0.2.7:2500", 0xC0000207, 2500},
        {"192.0.2.7:0", 0xC0000207, 0},   {"", 0, 10007},
        {"relay.example:2500", 0, 10007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Text);
        uint32_t ip = 1;
        int32_t port = 1;
        ParseRelayAddress(CQelString(c.m_Text), &ip, &port);
        EXPECT_EQ(ip, c.m_Ip);
        if (c.m_Ip) {
            EXPECT_EQ(port, c.m_Port);
        }
    }
}
} // namespace
