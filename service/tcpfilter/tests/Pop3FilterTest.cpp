// The POP3 filter with real peers: Python's poplib against a small Python
// POP3 server through the loopback stand-in of the engine. The bytes the
// client receives are byte for byte what the server sent, for a large
// message with dot-stuffed lines.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"

namespace {
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A message of many lines, some starting with "." or "..", one a lone ".".
std::string LargeMessage() {
    std::ostringstream m;
    m << "From: a@example.com\r\nTo: b@example.com\r\nSubject: large\r\n\r\n";
    for (int i = 0; i < 40000; i++) {
        switch (i % 5) {
        case 0:
            m << "." << i << " starts with a dot\r\n";
            break;
        case 1:
            m << ".." << i << " starts with two dots\r\n";
            break;
        case 2:
            m << ".\r\n";
            break;
        default:
            m << "line " << i << " " << ZtPattern(20, uint32_t(i)).size() << " plain text\r\n";
            break;
        }
    }
    return m.str();
}

TEST(Pop3Filter, RetrOfLargeDotStuffedMessageByteForByte) {
    CScratchFolder scratch(CScratchFolder::eNone, "zt-pop3");
    const std::string message = scratch.File("message.eml"), sent = scratch.File("sent.bin"),
                      received = scratch.File("received.bin");
    {
        std::ofstream f(message, std::ios::binary);
        f << LargeMessage();
    }
    const std::string script =
        std::string(std::getenv("ZT_SOURCE_DIR") ? std::getenv("ZT_SOURCE_DIR") : ".") +
        "/service/tcpfilter/tests/pop3_peer.py";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t server = ::fork();
    if (server == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execlp("python3", "python3", script.c_str(), "server", message.c_str(), sent.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int port = 0;
    if (FILE* f = ::fdopen(out[0], "r")) {
        if (std::fscanf(f, "%d", &port) != 1)
            port = 0;
        ::fclose(f);
    }
    ASSERT_GT(port, 0) << "the POP3 server did not start";

    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    RuleMatchInfo rule;
    rule.Filter = "POP3";
    rule.RuleName = "Mail";
    const int32_t route = engine.AddRoute(port, rule);
    for (int session = 0; session < 2; session++) {
        SCOPED_TRACE(session);
        std::string text;
        EXPECT_EQ(ZtRunProgram({"python3", script, "client", std::to_string(route), message, received}, &text,
                               120, true),
                  0)
            << text;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    const std::string a = ReadFile(sent), b = ReadFile(received);
    EXPECT_GT(a.size(), LargeMessage().size() * 2);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    std::string log(engine.Host().TakeTcpLog().View());
    EXPECT_NE(log.find(", POP3, Mail, "), std::string::npos) << log;
}
} // namespace
