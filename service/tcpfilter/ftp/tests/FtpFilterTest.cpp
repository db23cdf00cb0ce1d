// The FTP filter with real peers through the loopback stand-in of the
// engine: pyftpdlib on 127.0.0.2 as the server, curl and lftp on 127.0.0.5
// as the clients, and the gateway at 127.0.0.1, where the stand-in opens the
// data-connection ports. Passive sessions go through a rule that redirects to
// the server (227 replies are rewritten to the gateway), active ones are
// translated because the gateway reaches the server from another address
// (PORT commands are rewritten to the gateway). Every data connection must
// arrive at a registered entry, get the "FTP-Data" rule and carry the file
// byte for byte. Raw sessions check the refusals and the log.

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/ftp/FtpCommandLog.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/LogLines.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
constexpr uint32_t kGateway = 0x7f000001, kServer = 0x7f000002, kClient = 0x7f000005;
const char* const kClientText = "127.0.0.5";

std::string Script() {
    const char* dir = std::getenv("ZT_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/service/tcpfilter/ftp/tests/ftp_peer.py";
}

bool HavePyftpdlib() {
    std::string out;
    return ZtRunProgram({"/usr/bin/python3", "-c", "import pyftpdlib"}, &out, 20, true) == 0;
}

bool HaveProgram(const char* name) {
    std::string out;
    return ZtRunProgram({"sh", "-c", std::string("command -v ") + name}, &out, 10) == 0;
}

// The FTP server as a child process; m_Port 0 when it did not start.
class CFtpServer : public CZtPortPrintingPeer {
public:
    CFtpServer(const std::string& root, const char* address, const char* masquerade = nullptr)
        : CZtPortPrintingPeer(Script(), Arguments(root, address, masquerade)) {}

private:
    static std::vector<std::string> Arguments(const std::string& root, const char* address,
                                              const char* masquerade) {
        std::vector<std::string> args{root, address};
        if (masquerade)
            args.push_back(masquerade);
        return args;
    }
};

class CRows : public IZtFtpCommandLog {
public:
    void AddRec(const CFtpCommandRow& row) override {
        std::lock_guard<std::mutex> g(m_Lock);
        m_Rows.push_back(row);
    }
    std::vector<CFtpCommandRow> Rows() {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_Rows;
    }
    std::mutex m_Lock;
    std::vector<CFtpCommandRow> m_Rows;
};

std::string Sha256(const std::string& path) {
    std::string out;
    ZtRunProgram({"sha256sum", path}, &out, 30);
    return out.substr(0, 64);
}

class FtpFilter : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePyftpdlib())
            GTEST_SKIP() << "pyftpdlib is not installed for /usr/bin/python3 (python3-pyftpdlib)";
        CZtLogLines::Start();
        std::filesystem::create_directories(m_Scratch.File("root"));
        std::filesystem::create_directories(m_Scratch.File("got"));
        for (auto& [name, size] : m_Files) {
            std::ofstream f(m_Scratch.File("root/" + name), std::ios::binary);
            f << ZtPattern(size, uint32_t(size));
        }
        m_pServer = std::make_unique<CFtpServer>(m_Scratch.File("root"), "127.0.0.2");
        ASSERT_GT(m_pServer->m_Port, 0) << "the FTP server did not start";
        ASSERT_TRUE(m_Engine.Start());
        m_Engine.Host().m_pFtpCommandLog = &m_Rows;
        RuleMatchInfo rule;
        rule.Verdict = RuleMatchInfo::eAllow;
        rule.Filter = "FTP";
        rule.HasFilter = 1;
        rule.RuleName = "Ftp rule";
        rule.ProtocolName = "FTP";
        rule.UserId = 7;
        rule.JournalName = "ftpj";
        rule.HasJournal = 1;
        // passive: the rule redirects to the server, whose 227 replies then name the gateway
        RuleMatchInfo passive = rule;
        passive.RedirectIpSet = 1;
        passive.RedirectIp = kServer;
        m_nPassive = m_Engine.AddRoute(m_pServer->m_Port, passive, kServer);
        // active: the gateway reaches the server from its own address
        m_nActive = m_Engine.AddRoute(m_pServer->m_Port, rule, kServer, kGateway);
        ASSERT_GT(m_nPassive, 0);
        ASSERT_GT(m_nActive, 0);
    }
    void TearDown() override {
        m_Engine.Stop();
        QelSetLogSink(nullptr);
    }

    std::string Url(int32_t route, const std::string& file) {
        return "ftp://alice:secret@127.0.0.1:" + std::to_string(route) + "/" + file;
    }

    std::vector<std::pair<std::string, size_t>> m_Files{
        {"empty", 0}, {"one", 1}, {"full", 65536}, {"odd", 200001}, {"large", 3 << 20}};
    CScratchFolder m_Scratch{CScratchFolder::eNone, "zt-ftp"};
    std::unique_ptr<CFtpServer> m_pServer;
    CZtLoopbackEngine m_Engine;
    CRows m_Rows;
    int32_t m_nPassive = 0, m_nActive = 0;
};

TEST_F(FtpFilter, CurlAndLftpTransfersByteExactWithTheDataRule) {
    const bool lftp = HaveProgram("lftp");
    struct Case {
        const char* tool;
        bool active;
        bool extended; // curl: EPSV or EPRT in place of PASV or PORT
    };
    const Case cases[] = {{"curl", false, false}, {"curl", true, false},  {"curl", false, true},
                          {"curl", true, true},   {"lftp", false, false}, {"lftp", true, false}};
    int32_t transfers[2] = {0, 0};
    for (const Case& c : cases) {
        if (std::string(c.tool) == "lftp" && !lftp)
            continue;
        for (auto& [name, size] : m_Files) {
            SCOPED_TRACE(std::string(c.tool) + (c.active ? " active " : " passive ") +
                         (c.extended ? "extended " : "") + name);
            const std::string got =
                m_Scratch.File("got/" + std::string(c.tool) + (c.active ? "-active-" : "-passive-") +
                               (c.extended ? "ext-" : "") + name);
            const int32_t route = c.active ? m_nActive : m_nPassive;
            std::string out;
            int rc;
            if (std::string(c.tool) == "curl") {
                std::vector<std::string> argv{"curl",        "-sS",       "--max-time", "60",
                                              "--interface", kClientText, "-o",         got};
                if (c.active)
                    argv.insert(argv.end(), {"-P", "-"});
                if (!c.extended)
                    argv.push_back(c.active ? "--disable-eprt" : "--disable-epsv");
                argv.push_back(Url(route, name));
                rc = ZtRunProgram(argv, &out, 90, true);
            } else {
                std::string script = "set net:socket-bind-ipv4 127.0.0.5; set ftp:prefer-epsv no; "
                                     "set net:max-retries 1; set net:timeout 20; set ftp:passive-mode " +
                                     std::string(c.active ? "off" : "on") + "; get " + name + " -o " + got +
                                     "; bye";
                rc = ZtRunProgram(
                    {"lftp", "-u", "alice,secret", "-e", script, "ftp://127.0.0.1:" + std::to_string(route)},
                    &out, 90, true);
            }
            EXPECT_EQ(rc, 0) << out;
            EXPECT_EQ(std::filesystem::file_size(got), size);
            EXPECT_EQ(Sha256(got), Sha256(m_Scratch.File("root/" + name)));
            transfers[c.active]++;
            if (c.extended) { // the extended forms were used and rewritten, not passed through
                EXPECT_GE(
                    CZtLogLines::Count(c.active ? "FTP: out EPRT command : 127.0.0.1:"
                                                : "out FTP: 229 Entering Extended Passive Mode : 127.0.0.1:"),
                    1)
                    << CZtLogLines::All();
            }
        }
    }
    // uploads: the client's bytes reach the server unchanged
    for (bool active : {false, true}) {
        SCOPED_TRACE(active ? "upload active" : "upload passive");
        const std::string sent = m_Scratch.File("root/odd"), name = active ? "up-active" : "up-passive";
        std::vector<std::string> argv{"curl",        "-sS",       "--max-time", "60",
                                      "--interface", kClientText, "-T",         sent};
        if (active)
            argv.insert(argv.end(), {"-P", "-", "--disable-eprt"});
        else
            argv.push_back("--disable-epsv");
        argv.push_back(Url(active ? m_nActive : m_nPassive, name));
        std::string out;
        EXPECT_EQ(ZtRunProgram(argv, &out, 90, true), 0) << out;
        EXPECT_EQ(Sha256(m_Scratch.File("root/" + name)), Sha256(sent));
    }

    CQelGlobalHold hold("FtpFilter test");
    EXPECT_EQ(m_Engine.m_nUnexpected, 0);
    int32_t active = 0, passive = 0;
    for (const RuleMatchInfo& r : m_Engine.m_SecondaryRules) {
        EXPECT_EQ(r.Verdict, RuleMatchInfo::eAllow);
        EXPECT_STREQ(r.ProtocolName.CStr(), "FTP-Data");
        EXPECT_STREQ(r.Filter.CStr(), "FTP-Data");
        EXPECT_EQ(r.HasFilter, 0);
        EXPECT_STREQ(r.RuleName.CStr(), "Ftp rule");
        EXPECT_STREQ(r.JournalName.CStr(), "ftpj");
        EXPECT_EQ(r.UserId, 7);
        EXPECT_TRUE(r.RedirectIpSet && r.RedirectPortSet);
        if (r.RedirectIp == kServer) {
            passive++; // toward the server: the control connection's own way
            EXPECT_EQ(r.NatSet, 0);
        } else {
            active++; // from the server back to the client: translated to the address it connected to
            EXPECT_EQ(r.RedirectIp, kClient);
            EXPECT_EQ(r.NatSet, 1);
            EXPECT_EQ(r.NatIpValid, 0);
            EXPECT_EQ(r.NatIp, kGateway);
            EXPECT_EQ(r.JournalIfaceNotPrimary, 0);
        }
    }
    // a data connection per transfer (lftp may add directory listings)
    EXPECT_GE(passive, transfers[0] + 1);
    EXPECT_GE(active, transfers[1] + 1);
}

// A raw control session from the client's address.
class CSession {
public:
    explicit CSession(int32_t port) : m_Fd(ZtConnectFrom(kClient, kGateway, port, 20)) {}
    ~CSession() {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    // One reply line, with its line end.
    std::string Line() {
        std::string line;
        char c;
        while (::recv(m_Fd, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n')
                break;
        }
        return line;
    }
    std::string Ask(const std::string& command) {
        ZtSendAll(m_Fd, command);
        return Line();
    }
    bool Login() {
        return Line().rfind("220", 0) == 0 && Ask("USER alice\r\n").rfind("331", 0) == 0 &&
               Ask("PASS secret\r\n").rfind("230", 0) == 0;
    }
    int m_Fd = -1;
};

TEST_F(FtpFilter, RefusedPortCommandsAreAnsweredAndNeverReachTheServer) {
    CSession s(m_nActive);
    ASSERT_TRUE(s.Login());
    struct Case {
        const char* command;
        const char* log;
    };
    const Case cases[] = {
        {"PORT 10,1,2,3,100,1\r\n", "Ip(10.1.2.3) != m_pInfo->s.k0.IPs(127.0.0.5) && m_EnableFXP(2) != 1"},
        {"port 127,0,0,5,3,0\r\n", "Port(768) < 1024"},
        {"PORT 127,0,0,256,100,1\r\n", "FTP: 500 Zeltrane: Illegal IP or PORT range rejected or map error."},
        {"PORT 127,0,0\r\n", "FTP: 500 Zeltrane: Illegal IP or PORT range rejected or map error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(s.Ask(c.command), "500 Zeltrane: Illegal IP or PORT range rejected.\r\n");
        // the server never saw it: its next answer is to the next command
        EXPECT_EQ(s.Ask("NOOP\r\n").rfind("200", 0), 0u);
        EXPECT_GE(CZtLogLines::Count(c.log), 1) << CZtLogLines::All();
    }
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
}

// A listener of the client's, which the relayed data connection reaches.
struct CClientListener {
    CClientListener() { m_Fd = ZtListenOn(kClient, &m_Port, 4); }
    ~CClientListener() { ::close(m_Fd); }
    std::string Numbers() const {
        return "127,0,0,5," + std::to_string(m_Port >> 8) + "," + std::to_string(m_Port & 255);
    }
    int m_Fd = -1;
    int32_t m_Port = 0;
};

TEST_F(FtpFilter, PortRewrittenAndReplacedByTheNextOne) {
    CSession s(m_nActive);
    ASSERT_TRUE(s.Login());
    CClientListener one, two;
    // lower case, bare line feed: goes out as "PORT ...\r\n" naming the gateway
    EXPECT_EQ(s.Ask("port " + one.Numbers() + "\n").rfind("200", 0), 0u);
    auto first = m_Engine.ExpectedEntries();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].first.ip_a, kServer);
    EXPECT_EQ(first[0].first.ip_b, kGateway);
    EXPECT_EQ(first[0].first.port_a, 0);
    const int32_t port = first[0].first.port_b;
    EXPECT_GE(CZtLogLines::Count("FTP: out PORT command : 127.0.0.1:" + std::to_string(port)), 1);
    EXPECT_GE(CZtLogLines::Count("FTP: PORT command for 127.0.0.5:" + std::to_string(one.m_Port)), 1);
    const std::string again = s.Ask("PORT " + two.Numbers() + "\r\n");
    EXPECT_EQ(again.rfind("200", 0), 0u) << again;
    auto second = m_Engine.ExpectedEntries();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].first.port_b, port);
    // the server connects at once after each PORT; both connections matched an entry
    auto matched = [&] {
        CQelGlobalHold hold("FtpFilter test");
        return m_Engine.m_SecondaryRules.size();
    };
    for (int i = 0; i < 200 && matched() < 2; i++)
        ::usleep(10000);
    {
        CQelGlobalHold hold("FtpFilter test");
        EXPECT_EQ(m_Engine.m_DataPorts.size(), 1u); // the first port went back
        EXPECT_EQ(m_Engine.m_DataPorts.count(second[0].first.port_b), 1u);
        EXPECT_EQ(m_Engine.m_SecondaryRules.size(), 2u);
        for (const RuleMatchInfo& r : m_Engine.m_SecondaryRules)
            EXPECT_EQ(r.RedirectIp, kClient);
    }
    // a data connection to the first endpoint now matches nothing
    EXPECT_EQ(ZtConnectLoopback(port, 2), -1);
    ::close(s.m_Fd);
    s.m_Fd = -1;
    // the last side of the control connection withdraws the entry
    for (int i = 0; i < 200 && !m_Engine.ExpectedEntries().empty(); i++)
        ::usleep(10000);
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
}

TEST_F(FtpFilter, FullPoolRefusesPortAndPasv) {
    {
        CQelGlobalHold hold("FtpFilter test");
        m_Engine.m_nDataPortLimit = 0;
    }
    CSession active(m_nActive);
    ASSERT_TRUE(active.Login());
    EXPECT_EQ(active.Ask("PORT 127,0,0,5,100,1\r\n"), "500 Zeltrane: Illegal IP or PORT range rejected.\r\n");
    CSession passive(m_nPassive);
    ASSERT_TRUE(passive.Login());
    EXPECT_EQ(passive.Ask("PASV\r\n"), "500 Zeltrane: Syntax error in server reply for PASV.\r\n");
    EXPECT_EQ(CZtLogLines::Count("no free port in the data-connection pool"), 2);
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
}

TEST_F(FtpFilter, PasvNamingAThirdHostIsRefused) {
    CFtpServer other(m_Scratch.File("root"), "127.0.0.2", "10.9.8.7");
    ASSERT_GT(other.m_Port, 0);
    RuleMatchInfo rule;
    rule.Filter = "FTP";
    rule.RuleName = "Ftp rule";
    const int32_t route = m_Engine.AddRoute(other.m_Port, rule, kServer);
    CSession s(route);
    ASSERT_TRUE(s.Login());
    EXPECT_EQ(s.Ask("PASV\r\n"), "500 Zeltrane: Syntax error in server reply for PASV.\r\n");
    EXPECT_GE(CZtLogLines::Count("FXP mode"), 1);
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
    // a 227 naming the server itself, with no translation, keeps its numbers in the filter's wording
    CSession plain(m_Engine.AddRoute(m_pServer->m_Port, rule, kServer));
    ASSERT_TRUE(plain.Login());
    const std::string reply = plain.Ask("PASV\r\n");
    EXPECT_EQ(reply.rfind("227 Entering Passive Mode(127,0,0,2,", 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 3), ")\r\n");
    auto entries = m_Engine.ExpectedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.ip_a, kClient);
    EXPECT_EQ(entries[0].first.ip_b, kServer);
}

TEST_F(FtpFilter, CommandsLoggedAndPasswordsNever) {
    CSession s(m_nPassive);
    ASSERT_TRUE(s.Login());
    EXPECT_EQ(s.Ask("CWD /\r\n").rfind("250", 0), 0u);
    EXPECT_EQ(s.Ask("QUIT\r\n").rfind("221", 0), 0u);
    const std::string server = "ftp: 127.0.0.2:" + std::to_string(m_pServer->m_Port) + " ";
    EXPECT_EQ(CZtLogLines::Count(server + "USER alice\n"), 1) << CZtLogLines::All();
    EXPECT_EQ(CZtLogLines::Count(server + "PASS\n"), 1);
    EXPECT_EQ(CZtLogLines::Count(server + "CWD /\n"), 1);
    EXPECT_EQ(CZtLogLines::Count("secret"), 0);
    auto rows = m_Rows.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_STREQ(rows[0].m_Command.CStr(), "USER");
    EXPECT_STREQ(rows[0].m_Parameter.CStr(), "alice");
    EXPECT_STREQ(rows[1].m_Command.CStr(), "PASS");
    EXPECT_EQ(rows[1].m_Parameter.Length(), 0);
    EXPECT_STREQ(rows[2].m_Parameter.CStr(), "/");
    for (const CFtpCommandRow& r : rows) {
        EXPECT_EQ(r.m_ClientIp, kClient);
        EXPECT_EQ(r.m_ServerIp, kServer);
        EXPECT_EQ(r.m_ServerPort, m_pServer->m_Port);
        EXPECT_EQ(r.m_UserId, 7);
    }
}
} // namespace

namespace {
TEST_F(FtpFilter, ReverseNatNamesTheSourceAdapter) {
    RuleMatchInfo rule;
    rule.Filter = "FTP";
    rule.ReverseNat = 1;
    rule.SourceAdapterName = "lan0";
    CSession missing(m_Engine.AddRoute(m_pServer->m_Port, rule, kServer));
    ASSERT_TRUE(missing.Login());
    EXPECT_EQ(missing.Ask("PASV\r\n"), "500 Zeltrane: Syntax error in server reply for PASV.\r\n");
    EXPECT_EQ(CZtLogLines::Count("GetAdapterByName(lan0) returns NULL"), 1);
    {
        CQelGlobalHold hold("FtpFilter test");
        m_Engine.m_Adapters[CQelString("lan0")] = kGateway;
    }
    CSession s(m_Engine.AddRoute(m_pServer->m_Port, rule, kServer));
    ASSERT_TRUE(s.Login());
    const std::string reply = s.Ask("PASV\r\n");
    EXPECT_EQ(reply.rfind("227 Entering Passive Mode(127,0,0,1,", 0), 0u) << reply;
    auto entries = m_Engine.ExpectedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.ip_a, kClient);
    EXPECT_EQ(entries[0].first.ip_b, kGateway);
    CQelGlobalHold hold("FtpFilter test");
    EXPECT_EQ(m_Engine.m_DataPorts.count(entries[0].first.port_b), 1u);
}

TEST_F(FtpFilter, PortToAnEndpointOfAnEarlierPasvIsCheckedLikeAnyPort) {
    RuleMatchInfo rule;
    rule.Filter = "FTP";
    rule.ProtocolName = "FTP";
    CSession first(m_Engine.AddRoute(m_pServer->m_Port, rule, kServer));
    ASSERT_TRUE(first.Login());
    const std::string reply = first.Ask("PASV\r\n");
    const size_t open = reply.find('(');
    ASSERT_NE(open, std::string::npos) << reply;
    const std::string numbers = reply.substr(open + 1, reply.find(')') - open - 1);
    // another control connection of the same client names that endpoint (FXP between two
    // servers): with FXP off it gets the checks of any PORT, and names no other host
    CSession second(m_nActive);
    ASSERT_TRUE(second.Login());
    EXPECT_EQ(second.Ask("PORT " + numbers + "\r\n"), "500 Zeltrane: Illegal IP or PORT range rejected.\r\n");
    EXPECT_EQ(CZtLogLines::Count("FTP port for previously set of PASV mode detected"), 0);
    EXPECT_EQ(CZtLogLines::Count("Ip(127.0.0.2) != m_pInfo->s.k0.IPs(127.0.0.5) && m_EnableFXP(2) != 1"), 1)
        << CZtLogLines::All();
    EXPECT_EQ(m_Engine.ExpectedEntries().size(), 1u); // only the passive entry
}
} // namespace

namespace {
// EPRT gets the checks of PORT and is rewritten the same way; its refusals
// never reach the server.
TEST_F(FtpFilter, EprtIsCheckedAndRewrittenAsPort) {
    CSession s(m_nActive);
    ASSERT_TRUE(s.Login());
    struct Case {
        const char* command;
        const char* reply;
        const char* log;
    };
    const char* const refused = "500 Zeltrane: Illegal IP or PORT range rejected.\r\n";
    const Case cases[] = {
        {"EPRT |1|10.0.1.5|445|\r\n", refused, "Ip(10.0.1.5) != m_pInfo->s.k0.IPs(127.0.0.5)"},
        {"eprt !1!127.0.0.5!1023!\r\n", refused, "Port(1023) < 1024"},
        {"EPRT |1|127.0.0.256|5000|\r\n", refused, "Illegal IP or PORT range rejected or map error"},
        {"EPRT |1|127.0.0.5|70000|\r\n", refused, "Illegal IP or PORT range rejected or map error"},
        {"EPRT |1|127.0.0.5|5000\r\n", refused, "Illegal IP or PORT range rejected or map error"},
        {"EPRT 1127.0.0.5150001\r\n", refused, "Illegal IP or PORT range rejected or map error"},
        {"EPRT |2|::1|5000|\r\n", "522 Zeltrane: Network protocol not supported, use (1)\r\n",
         "EPRT for another network protocol than IPv4 refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(s.Ask(c.command), c.reply);
        EXPECT_EQ(s.Ask("NOOP\r\n").rfind("200", 0), 0u) << "the server saw the refused command";
        EXPECT_GE(CZtLogLines::Count(c.log), 1) << CZtLogLines::All();
    }
    EXPECT_TRUE(m_Engine.ExpectedEntries().empty());
    CClientListener listener;
    const std::string reply = s.Ask("EPRT |1|127.0.0.5|" + std::to_string(listener.m_Port) + "|\r\n");
    EXPECT_EQ(reply.rfind("200", 0), 0u) << reply;
    auto entries = m_Engine.ExpectedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.ip_a, kServer);
    EXPECT_EQ(entries[0].first.ip_b, kGateway); // the server was told the gateway's address
    EXPECT_EQ(
        CZtLogLines::Count("FTP: out EPRT command : 127.0.0.1:" + std::to_string(entries[0].first.port_b)),
        1);
}

// A 229 reply registers the data connection to the address the client
// connected to, and names the pool port when the rule redirects.
TEST_F(FtpFilter, EpsvReplyIsRegisteredAndRewritten) {
    CSession s(m_nPassive);
    ASSERT_TRUE(s.Login());
    const std::string reply = s.Ask("EPSV\r\n");
    const std::string head = "229 Entering Extended Passive Mode (|||";
    ASSERT_EQ(reply.rfind(head, 0), 0u) << reply;
    const int32_t port = std::stoi(reply.substr(head.size()));
    EXPECT_EQ(reply, head + std::to_string(port) + "|)\r\n");
    auto entries = m_Engine.ExpectedEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first.ip_a, kClient);
    EXPECT_EQ(entries[0].first.ip_b, kGateway);
    EXPECT_EQ(entries[0].first.port_b, port);
    {
        CQelGlobalHold hold("FtpFilter test");
        EXPECT_EQ(m_Engine.m_DataPorts.count(port), 1u) << "a port of the pool, not the server's own";
    }
    // a reverse-NAT rule whose adapter address is not where the client connected cannot be told in a 229
    RuleMatchInfo rule;
    rule.Filter = "FTP";
    rule.ReverseNat = 1;
    rule.SourceAdapterName = "lan0";
    {
        CQelGlobalHold hold("FtpFilter test");
        m_Engine.m_Adapters[CQelString("lan0")] = 0x7f000009;
    }
    CSession other(m_Engine.AddRoute(m_pServer->m_Port, rule, kServer));
    ASSERT_TRUE(other.Login());
    EXPECT_EQ(other.Ask("EPSV\r\n"), "500 Zeltrane: Syntax error in server reply for PASV.\r\n");
    EXPECT_EQ(m_Engine.ExpectedEntries().size(), 1u) << "the refused reply left no entry";
}
} // namespace
