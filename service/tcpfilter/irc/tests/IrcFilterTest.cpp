// The IRC filter with real peers through the loopback stand-in of the
// engine: a private ngircd on 127.0.0.2, local clients on 127.0.0.5 and
// 127.0.0.6 whose connections the filter handles (the gateway, 127.0.0.1,
// reaches the server from its own address, so their offers are
// translated), and an outside client on 127.0.0.7 that talks to the server
// directly. DCC SEND and CHAT offers are rewritten and their connections
// expected, an offer between two local clients reaches the other with the
// first one's own address, other DCC requests pass unchanged, and an offer
// that cannot be registered is dropped.

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "service/tcpfilter/ExpectedConnection.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/LogLines.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
constexpr uint32_t kGateway = 0x7f000001, kServer = 0x7f000002, kLocalA = 0x7f000005, kLocalC = 0x7f000006,
                   kOutside = 0x7f000007;

bool HaveNgircd() {
    std::string out;
    return ZtRunProgram({"sh", "-c", "command -v ngircd"}, &out, 10) == 0;
}

// A listener on one address that serves one connection with the handler.
class CEndpoint {
public:
    CEndpoint(uint32_t ip, std::function<void(int)> serve) {
        m_hListen = ZtListenOn(ip, &m_nPort, 4);
        m_Thread = std::thread([this, serve] {
            pollfd p{m_hListen, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return;
            int c = ::accept4(m_hListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            timeval tv{10, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            serve(c);
            ::close(c);
        });
    }
    ~CEndpoint() {
        ::shutdown(m_hListen, SHUT_RDWR);
        m_Thread.join();
        ::close(m_hListen);
    }
    int32_t m_nPort = 0;
    int m_hListen = -1;
    std::thread m_Thread;
};

// One IRC client: registers under its nick and reads the lines sent to it.
class CIrcClient {
public:
    CIrcClient(uint32_t from, uint32_t to, int32_t port, const std::string& nick) : m_Nick(nick) {
        m_Fd = ZtConnectFrom(from, to, port, 10);
        if (m_Fd < 0)
            return;
        Send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n");
        for (std::string l = Line(); !l.empty(); l = Line()) {
            if (l.find(" 001 ") != std::string::npos) {
                m_bReady = true;
                break;
            }
        }
    }
    ~CIrcClient() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    void Send(const std::string& text) { ZtSendAll(m_Fd, text); }
    std::string Line() {
        std::string line;
        char c;
        while (::recv(m_Fd, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        if (line.rfind("PING ", 0) == 0) {
            Send("PONG " + line.substr(5));
            return Line();
        }
        return line;
    }
    // The text of the next PRIVMSG to this client, from ':' on, line end included.
    std::string NextMessage() {
        for (std::string l = Line(); !l.empty(); l = Line()) {
            size_t at = l.find(" PRIVMSG " + m_Nick + " :");
            if (at != std::string::npos)
                return l.substr(at + 11 + m_Nick.size());
        }
        return {};
    }
    std::string m_Nick;
    int m_Fd = -1;
    bool m_bReady = false;
};

class IrcFilter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveNgircd())
            GTEST_SKIP() << "ngircd is not installed";
        CZtLogLines::Start();
        m_nServerPort = ZtFreeLoopbackPort();
        {
            std::ofstream f(m_Scratch.File("ngircd.conf"));
            f << "[Global]\nName = irc.zt.test\nInfo = test\nListen = 127.0.0.2\nPorts = " << m_nServerPort
              << "\nPidFile = " << m_Scratch.File("ngircd.pid") << "\nMotdPhrase = hello\n"
              << "[Limits]\nMaxConnections = 50\n[Options]\nDNS = no\nIdent = no\nPAM = no\n";
        }
        m_Server = ::fork();
        if (m_Server == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string conf = m_Scratch.File("ngircd.conf");
            ::execlp("ngircd", "ngircd", "-n", "-f", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool up = false;
        for (int i = 0; i < 500 && !up; i++) {
            int fd = ZtConnectFrom(kServer, kServer, m_nServerPort, 10);
            up = fd >= 0;
            if (fd >= 0)
                ::close(fd);
            else
                ::usleep(10000);
        }
        ASSERT_TRUE(up) << "ngircd did not start";
        ASSERT_TRUE(m_Engine.Start());
        RuleMatchInfo rule;
        rule.Verdict = RuleMatchInfo::eAllow;
        rule.Filter = "IRC";
        rule.HasFilter = 1;
        rule.RuleName = "Irc rule";
        rule.ProtocolName = "IRC";
        rule.NatSet = 1;
        m_nRoute = m_Engine.AddRoute(m_nServerPort, rule, kServer, kGateway);
        ASSERT_GT(m_nRoute, 0);
    }
    void TearDown() override {
        m_Engine.Stop();
        if (m_Server > 0) {
            ::kill(m_Server, SIGTERM);
            ::waitpid(m_Server, nullptr, 0);
        }
        QelSetLogSink(nullptr);
    }
    std::unique_ptr<CIrcClient> Local(uint32_t from, const std::string& nick) {
        auto c = std::make_unique<CIrcClient>(from, kGateway, m_nRoute, nick);
        EXPECT_TRUE(c->m_bReady) << nick;
        return c;
    }
    std::unique_ptr<CIrcClient> Outside(const std::string& nick) {
        auto c = std::make_unique<CIrcClient>(kOutside, kServer, m_nServerPort, nick);
        EXPECT_TRUE(c->m_bReady) << nick;
        return c;
    }

    CScratchFolder m_Scratch{CScratchFolder::eNone, "zt-irc"};
    int32_t m_nServerPort = 0, m_nRoute = 0;
    pid_t m_Server = -1;
    CZtLoopbackEngine m_Engine;
};

// "2130706433 40000" -> address and port
bool ReadOffer(const std::string& text, const char* head, uint32_t* ip, uint32_t* port,
               uint32_t* size = nullptr) {
    size_t at = text.find(head);
    if (at == std::string::npos)
        return false;
    unsigned long a = 0;
    unsigned p = 0, s = 0;
    int n = std::sscanf(text.c_str() + at + std::strlen(head), "%lu %u %u", &a, &p, &s);
    *ip = uint32_t(a);
    *port = p;
    if (size)
        *size = s;
    return n >= 2;
}

TEST_F(IrcFilter, DccSendFromALocalClientIsTranslatedAndCarriesTheFile) {
    auto a = Local(kLocalA, "alpha");
    auto b = Outside("bravo");
    const std::string file = ZtPattern(300001, 5);
    std::string got;
    CEndpoint sender(kLocalA, [&](int fd) { ZtSendAll(fd, file); });
    // blanks between the numbers are reduced to one; the size and the line end stay
    a->Send("PRIVMSG bravo :\001DCC SEND data.bin 2130706437  " + std::to_string(sender.m_nPort) + "   " +
            std::to_string(file.size()) + " \001\r\n");
    const std::string offer = b->NextMessage();
    uint32_t ip, port, size;
    ASSERT_TRUE(ReadOffer(offer, "\001DCC SEND data.bin ", &ip, &port, &size)) << offer;
    EXPECT_EQ(ip, kGateway) << offer;
    EXPECT_EQ(offer, "\001DCC SEND data.bin 2130706433 " + std::to_string(port) + " " +
                         std::to_string(file.size()) + "\001\r\n");
    int fd = ZtConnectFrom(kOutside, ip, int32_t(port), 10);
    ASSERT_GE(fd, 0);
    got = ZtRecvAll(fd);
    ::close(fd);
    EXPECT_EQ(got.size(), file.size());
    EXPECT_TRUE(got == file);
    CQelGlobalHold hold("IrcFilter test");
    ASSERT_EQ(m_Engine.m_SecondaryRules.size(), 1u);
    const RuleMatchInfo& r = m_Engine.m_SecondaryRules[0];
    EXPECT_STREQ(r.ProtocolName.CStr(), "IRC-Data");
    EXPECT_STREQ(r.Filter.CStr(), "IRC-Data");
    EXPECT_EQ(r.HasFilter, 0);
    EXPECT_STREQ(r.RuleName.CStr(), "Irc rule");
    EXPECT_EQ(r.RedirectIp, kLocalA);
    EXPECT_EQ(r.RedirectPort, sender.m_nPort);
    EXPECT_EQ(r.NatSet, 0); // from outside to a local client: no translation
    EXPECT_EQ(r.NatIp, 0u);
}

TEST_F(IrcFilter, DccChatFromOutsideIsRegisteredAndLeftToTheRules) {
    auto a = Local(kLocalA, "alpha");
    auto b = Outside("bravo");
    std::string heard;
    auto endpoint = std::make_unique<CEndpoint>(kOutside, [&](int fd) {
        ZtSendAll(fd, "hi from bravo\n");
        char buf[64];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            heard.assign(buf, size_t(n));
    });
    const std::string line = "\001DCC CHAT chat 2130706439 " + std::to_string(endpoint->m_nPort) + "\001\r\n";
    b->Send("PRIVMSG alpha :" + line);
    EXPECT_EQ(a->NextMessage(), line); // the local client reaches the outside peer directly
    auto entries = m_Engine.ExpectedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.ip_a, kLocalA);
    EXPECT_EQ(entries[0].first.ip_b, kOutside);
    EXPECT_EQ(entries[0].first.port_b, endpoint->m_nPort);
    {
        // the endpoint was named outside: the client's connection to it gets no
        // rule of the filter's, the configured rules judge it as any other
        CQelGlobalHold hold("IrcFilter test");
        RuleMatchInfo r;
        EXPECT_FALSE(ZtFindSecondaryRule(&m_Engine, {kLocalA, kOutside, 40000, uint16_t(endpoint->m_nPort)},
                                         r, "lan"));
        EXPECT_FALSE(ZtFindSecondaryRule(&m_Engine, {kLocalA, kLocalC, 40000, 445}, r, "lan"));
    }
    int fd = ZtConnectFrom(kLocalA, kOutside, endpoint->m_nPort, 10);
    ASSERT_GE(fd, 0);
    std::string first = ZtRecvAll(fd, nullptr, 14);
    ZtSendAll(fd, "hi from alpha\n");
    ::shutdown(fd, SHUT_WR);
    ZtRecvAll(fd);
    ::close(fd);
    EXPECT_EQ(first, "hi from bravo\n");
    endpoint.reset(); // its thread has ended: what it heard can be read
    EXPECT_EQ(heard, "hi from alpha\n");
}

TEST_F(IrcFilter, OfferBetweenTwoLocalClientsNamesTheRealAddress) {
    auto a = Local(kLocalA, "alpha");
    auto c = Local(kLocalC, "charlie");
    a->Send("PRIVMSG charlie :\001DCC SEND x.bin 2130706437 41000 5\001\n");
    const std::string offer = c->NextMessage();
    EXPECT_EQ(offer, "\001DCC SEND x.bin 2130706437 41000 5\001\r\n") << offer;
    EXPECT_GE(CZtLogLines::Count("IRC: Pair != NULL"), 1) << CZtLogLines::All();
    // an offer that comes back to the client that made it names its real endpoint
    a->Send("PRIVMSG alpha :\001DCC CHAT chat 2130706437 41001\001\r\n");
    EXPECT_EQ(a->NextMessage(), "\001DCC CHAT chat 2130706437 41001\001\r\n");
    EXPECT_EQ(CZtLogLines::Count("IRC loopback redirect to 127.0.0.5:41001"), 1) << CZtLogLines::All();
}

TEST_F(IrcFilter, OtherRequestsPassAndUnregisteredOffersAreDropped) {
    auto a = Local(kLocalA, "alpha");
    auto b = Outside("bravo");
    const char* const unchanged[] = {
        "\001DCC RESUME data.bin 40000 1000\001\r\n",
        "\001DCC ACCEPT data.bin 40000 1000\001\r\n",
        "\001DCC CHAT chat 2130706437 40000\r\n",         // no closing byte
        "\001DCC SEND data.bin 2130706437 40000\001\r\n", // no size
        "\001VERSION\001\r\n",
    };
    for (const char* text : unchanged) {
        SCOPED_TRACE(text);
        a->Send(std::string("PRIVMSG bravo :") + text);
        EXPECT_EQ(b->NextMessage(), text);
    }
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
    {
        CQelGlobalHold hold("IrcFilter test");
        m_Engine.m_nDataPortLimit = 0;
    }
    a->Send("PRIVMSG bravo :\001DCC SEND data.bin 2130706437 40000 7\001\r\n");
    a->Send("PRIVMSG bravo :after\r\n");
    EXPECT_EQ(b->NextMessage(), "after\r\n");
    EXPECT_EQ(CZtLogLines::Count("IRC:Error"), 1);
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
}
} // namespace

namespace {
// An offer of the local client may name only its own address and a port of
// 1024 or more; any other is dropped, registers nothing and opens no way in.
TEST_F(IrcFilter, OffersOfOtherEndpointsAreDropped) {
    auto a = Local(kLocalA, "alpha");
    auto b = Outside("bravo");
    struct Case {
        const char* m_Offer;
        const char* m_Log;
    };
    const Case cases[] = {
        {"\001DCC SEND x.bin 2130706438 445 7\001\r\n", "refused: not the client's address 127.0.0.5"},
        {"\001DCC CHAT chat 167772421 22\001\r\n", "refused: not the client's address 127.0.0.5"},
        {"\001DCC SEND x.bin 2130706437 1023 7\001\r\n", "refused: port below 1024"},
        {"\001DCC CHAT chat 2130706437 0\001\r\n", "refused: port below 1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Offer);
        a->Send(std::string("PRIVMSG bravo :") + c.m_Offer);
        a->Send("PRIVMSG bravo :after\r\n");
        EXPECT_EQ(b->NextMessage(), "after\r\n") << "the offer was passed on";
        EXPECT_GE(CZtLogLines::Count(c.m_Log), 1) << CZtLogLines::All();
    }
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
    CQelGlobalHold hold("IrcFilter test");
    EXPECT_TRUE(m_Engine.m_DataPorts.empty());
}

// One local client's offer reaches another while the first one's connection
// ends: the second one's filter reads the first one's entry on its own
// thread (run under ThreadSanitizer, this shows any unguarded read).
TEST_F(IrcFilter, OfferReadWhileTheOfferingConnectionEnds) {
    auto c = Local(kLocalC, "charlie");
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        auto a = Local(kLocalA, "alpha" + std::to_string(round));
        // the server has relayed the offer once it answers the PING behind it
        a->Send("PRIVMSG charlie :\001DCC SEND x.bin 2130706437 41000 5\001\r\nPING :sync\r\n");
        for (std::string l = a->Line(); !l.empty() && l.find("PONG") == std::string::npos; l = a->Line()) {
        }
        a.reset();
        uint32_t ip, port;
        const std::string offer = c->NextMessage();
        ASSERT_TRUE(ReadOffer(offer, "\001DCC SEND x.bin ", &ip, &port)) << offer;
        // the first one's own endpoint when its entry was still there, else the gateway's
        EXPECT_TRUE((ip == kLocalA && port == 41000) || ip == kGateway) << offer;
    }
}
} // namespace
