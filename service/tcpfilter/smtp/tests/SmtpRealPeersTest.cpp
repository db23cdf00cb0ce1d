// The SMTP filter with real peers: swaks and hand-driven Python clients
// deliver to an aiosmtpd server through the loopback stand-in of the engine.
// The stored messages begin with the gateway's Received line, lose their ">"
// header lines when the configuration asks for it, keep their dot-stuffed
// lines, an end of data split across reads is found, and a refused DATA
// leaves the commands that follow it alone, and mail after STARTTLS passes
// whole.

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "service/config/Config.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/LogLines.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
std::string Script() {
    const char* root = std::getenv("ZT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/service/tcpfilter/smtp/tests/smtp_peer.py";
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// aiosmtpd lives in the system's Python, which may not be the first python3 on the path.
const char kPython[] = "/usr/bin/python3";

class SmtpRealPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (ZtRunProgram({kPython, "-c", "import aiosmtpd"}, nullptr, 30) != 0 ||
            ZtRunProgram({"swaks", "--version"}, nullptr, 30) != 0)
            GTEST_SKIP() << "swaks or python3-aiosmtpd is not installed (scripts/deps)";
        CZtLogLines::Start();
        std::ofstream(m_Home.File("ZT.xml"))
            << "<Config><Settings RemEscSmtpStr=\"" << Removal() << "\"/></Config>";
        m_pConfig = std::make_unique<CConfig>();
        g_pConfig = m_pConfig.get();
        StartServer();
        ASSERT_GT(m_nServerPort, 0) << "the SMTP server did not start";
        ASSERT_TRUE(m_Engine.Start());
        RuleMatchInfo rule;
        rule.Filter = "SMTP";
        rule.RuleName = "Mail";
        rule.NatSet = 1;
        rule.UserId = 7;
        m_nRoute = m_Engine.AddRoute(m_nServerPort, rule);
    }
    void TearDown() override {
        m_Engine.Stop();
        if (m_Server > 0) {
            ::kill(m_Server, SIGTERM);
            ::waitpid(m_Server, nullptr, 0);
        }
        g_pConfig = nullptr;
        QelSetLogSink(nullptr);
    }
    virtual const char* Removal() const { return "yes"; }
    // A certificate for the server to offer STARTTLS with (none: no STARTTLS).
    virtual std::vector<std::string> Certificate() { return {}; }

    void StartServer() {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::vector<std::string> args{kPython, Script(), "server", m_Mail.Path()};
        for (const std::string& file : Certificate())
            args.push_back(file);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_Server = ::fork();
        if (m_Server == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execv(kPython, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (FILE* f = ::fdopen(out[0], "r")) {
            if (std::fscanf(f, "%d", &m_nServerPort) != 1)
                m_nServerPort = 0;
            ::fclose(f);
        }
    }

    // The message the server stored as number n, waiting a little for it.
    std::string Message(int n) {
        const std::string path = m_Mail.File("msg-" + std::to_string(n) + ".eml");
        for (int i = 0; i < 200 && !std::filesystem::exists(path); i++)
            ::usleep(20000);
        return ReadFile(path);
    }

    int Swaks(const std::string& data) {
        const std::string file = m_Mail.File("data.txt");
        std::ofstream(file, std::ios::binary) << data;
        std::string out;
        int rc = ZtRunProgram({"swaks", "--server", "127.0.0.1:" + std::to_string(m_nRoute), "--from",
                               "alice@example.org", "--to", "bob@example.org,carol@example.org", "--data",
                               "@" + file, "--timeout", "20"},
                              &out, 60, true);
        EXPECT_EQ(rc, 0) << out;
        return rc;
    }

    CScratchFolder m_Home{CScratchFolder::eHome, "zt-smtp"};
    CScratchFolder m_Mail{CScratchFolder::eNone, "zt-smtp-mail"};
    std::unique_ptr<CConfig> m_pConfig;
    CZtLoopbackEngine m_Engine;
    pid_t m_Server = -1;
    int m_nServerPort = 0;
    int32_t m_nRoute = 0;
};

const char kMessage[] = "Subject: filtered\r\n>From: escaped header\r\nTo: bob@example.org\r\n\r\n"
                        ">From the body stays\r\nline\r\n..two dots\r\n.one dot\r\n";

TEST_F(SmtpRealPeers, SwaksDeliversWithReceivedFirstAndEscapedHeadersRemoved) {
    ASSERT_EQ(Swaks(kMessage), 0);
    const std::string m = Message(1);
    const std::string received = "Received: from [127.0.0.1] (port=";
    ASSERT_EQ(m.compare(0, received.size(), received), 0) << m;
    EXPECT_NE(m.find(", userid=7) with Zeltrane firewall ("), std::string::npos) << m;
    EXPECT_NE(m.find("\tfor <bob@example.org>, <carol@example.org>; "), std::string::npos) << m;
    const size_t headers = m.find("\r\n", m.find("\tfor ")) + 2;
    EXPECT_EQ(m.substr(headers),
              "Subject: filtered\r\nTo: bob@example.org\r\n\r\n>From the body stays\r\nline\r\n"
              "..two dots\r\n.one dot\r\n\r\n")
        << "the \">\" header is gone, the body is whole after the server took the dot-stuffing off";
    EXPECT_EQ(CZtLogLines::Count("SMTP: data header line removed: \">From: escaped header\"\n"), 1)
        << CZtLogLines::All();
    // the connection's log line comes when the last side of the pair has gone
    std::string log;
    for (int i = 0; i < 500 && log.find(", SMTP, Mail, ") == std::string::npos; i++) {
        log += m_Engine.Host().TakeTcpLog().View();
        ::usleep(10000);
    }
    EXPECT_NE(log.find(", SMTP, Mail, "), std::string::npos) << log;
}

TEST_F(SmtpRealPeers, EndOfDataSplitAcrossReadsIsFound) {
    std::string out;
    ASSERT_EQ(ZtRunProgram({kPython, Script(), "split", std::to_string(m_nRoute)}, &out, 60, true), 0) << out;
    for (int n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        const std::string m = Message(n);
        EXPECT_EQ(m.compare(0, 22, "Received: from [127.0."), 0) << m;
        EXPECT_NE(m.find("\tfor <b" + std::to_string(n - 1) + "@example.org>; "), std::string::npos) << m;
    }
    EXPECT_NE(Message(1).find("\r\n\r\nfirst body\r\n"), std::string::npos);
    EXPECT_NE(Message(2).find("\r\n\r\n.second\r\n"), std::string::npos);
}

TEST_F(SmtpRealPeers, RefusedDataLeavesTheCommandsAlone) {
    std::string out;
    ASSERT_EQ(ZtRunProgram({kPython, Script(), "refused", std::to_string(m_nRoute)}, &out, 60, true), 0)
        << out << "(an extra reply means a Received line went to the server as a command)";
    const std::string m = Message(1);
    EXPECT_EQ(m.compare(0, 22, "Received: from [127.0."), 0) << m;
    EXPECT_NE(m.find("\tfor <b@example.org>; "), std::string::npos) << m;
}

// A message that ends with a bare "\n.\n" and goes on with a second
// envelope: the filter ends it there for the server too (the server, which
// itself waits for CR LF "." CR LF, gets it as such), so the second message
// is a message of its own, with its own Received line, not text hidden in
// the first one that a laxer server would deliver without it.
TEST_F(SmtpRealPeers, ABareLineFeedEndOfDataEndsTheMessageForTheServerToo) {
    std::string out;
    ASSERT_EQ(ZtRunProgram({kPython, Script(), "smuggle", std::to_string(m_nRoute)}, &out, 60, true), 0)
        << out;
    const std::string first = Message(1), second = Message(2);
    EXPECT_EQ(first.compare(0, 22, "Received: from [127.0."), 0) << first;
    EXPECT_NE(first.find("\r\n\r\nhello\r\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("forged"), std::string::npos) << first;
    EXPECT_EQ(second.compare(0, 22, "Received: from [127.0."), 0) << second;
    EXPECT_NE(second.find("\tfor <victim@example.org>; "), std::string::npos) << second;
}

class SmtpRealPeersKeep : public SmtpRealPeers {
protected:
    const char* Removal() const override { return "no"; }
};

TEST_F(SmtpRealPeersKeep, EscapedHeadersStayWhenRemovalIsOff) {
    ASSERT_EQ(Swaks(kMessage), 0);
    const std::string m = Message(1);
    EXPECT_NE(m.find("\r\nSubject: filtered\r\n>From: escaped header\r\nTo: "), std::string::npos) << m;
}
// STARTTLS through the filter: after the server's 220 the TLS records pass
// unread both ways, so a message of 2 MB (far more than a command line
// may hold) arrives whole, encrypted all the way.
class SmtpRealPeersTls : public SmtpRealPeers {
protected:
    std::vector<std::string> Certificate() override {
        const std::string cert = m_Mail.File("cert.pem"), key = m_Mail.File("key.pem");
        std::string out;
        if (ZtRunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                          "/CN=localhost", "-days", "1", "-keyout", key, "-out", cert},
                         &out, 60, true) != 0)
            ADD_FAILURE() << out;
        return {cert, key};
    }
};

TEST_F(SmtpRealPeersTls, MailOverStartTlsPassesWhole) {
    std::string out;
    ASSERT_EQ(ZtRunProgram({kPython, Script(), "tls", std::to_string(m_nRoute)}, &out, 60, true), 0) << out;
    const std::string m = Message(1);
    EXPECT_NE(m.find("Subject: over TLS\r\n\r\nline 000000 of a long message"), std::string::npos)
        << m.substr(0, 300);
    EXPECT_NE(m.find("line 049999 of a long message through TLS\r\n"), std::string::npos);
    EXPECT_GT(m.size(), 2000000u);
    EXPECT_EQ(m.find("Received: from [127.0."), std::string::npos) << "the filter cannot read inside TLS";
    EXPECT_EQ(CZtLogLines::Count("Too long smtp command"), 0) << CZtLogLines::All();
}
} // namespace
