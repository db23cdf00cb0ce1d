// The plain relay with real peers on loopback: curl fetching a 50 MB file
// from nginx (also under curl's rate limit, which makes the relay hold back
// the server), and iperf3 with eight streams in both directions (iperf3
// checks the streams' protocol, not their bytes).

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/Background.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WebPeers.h"

namespace {
using namespace std::chrono_literals;

class RelayRealPeers : public ::testing::Test {
protected:
    void SetUp() override {
        m_Engine.m_nRemoveAgeMs = 0;
        ASSERT_TRUE(m_Engine.Start());
        m_Rule.RuleName = "Relay rule";
    }
    CZtLoopbackEngine m_Engine;
    RuleMatchInfo m_Rule;
    CScratchFolder m_Scratch{CScratchFolder::eNone, "zt-tcpfilter"};
};

TEST_F(RelayRealPeers, CurlFiftyMegabytesFromNginxByteExact) {
    if (!ZtHaveProgram("nginx") || !ZtHaveProgram("curl"))
        GTEST_SKIP() << "nginx or curl is not installed";
    const std::string root = m_Scratch.File("www");
    std::filesystem::create_directories(root);
    {
        std::ofstream f(root + "/big.bin", std::ios::binary);
        const std::string block = ZtPattern(1 << 20, 21);
        for (int i = 0; i < 50; i++)
            f << block;
    }
    const int port = ZtFreeLoopbackPort();
    CZtNginx nginx(m_Scratch.Path(), "  access_log off; server { listen 127.0.0.1:" + std::to_string(port) +
                                         "; root " + root + "; }\n");
    ASSERT_TRUE(ZtAwaitLoopbackBound(port)) << ZtReadWholeFile(nginx.ErrorLog());
    const int32_t route = m_Engine.AddRoute(port, m_Rule);
    const std::string url = "http://127.0.0.1:" + std::to_string(route) + "/big.bin";
    const std::string want = ZtReadWholeFile(root + "/big.bin");
    for (const char* rate : {"", "25M"}) {
        SCOPED_TRACE(rate);
        const std::string out = m_Scratch.File(std::string("got") + rate);
        std::vector<std::string> argv{"curl", "-s", "-S", "--max-time", "60", "-o", out, url};
        if (*rate)
            argv.insert(argv.begin() + 1, {"--limit-rate", rate});
        std::string text;
        ASSERT_EQ(ZtRunProgram(argv, &text, 90, true), 0) << text;
        const std::string got = ZtReadWholeFile(out);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST_F(RelayRealPeers, Iperf3EightStreamsBothDirections) {
    if (!ZtHaveProgram("iperf3"))
        GTEST_SKIP() << "iperf3 is not installed";
    const int port = ZtFreeLoopbackPort();
    CZtBackground server({"iperf3", "-s", "-B", "127.0.0.1", "-p", std::to_string(port)});
    ASSERT_TRUE(ZtAwaitLoopbackBound(port));
    const int32_t route = m_Engine.AddRoute(port, m_Rule);
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        std::vector<std::string> argv{"iperf3", "-c", "127.0.0.1", "-p", std::to_string(route),
                                      "-P",     "8",  "-t",        "2",  "-J"};
        if (reverse)
            argv.push_back("-R");
        std::string json;
        ASSERT_EQ(ZtRunProgram(argv, &json, 60), 0) << json;
        std::smatch sent, received;
        ASSERT_TRUE(
            std::regex_search(json, sent, std::regex("\"sum_sent\":\\s*\\{[^}]*\"bytes\":\\s*([0-9]+)")));
        ASSERT_TRUE(std::regex_search(json, received,
                                      std::regex("\"sum_received\":\\s*\\{[^}]*\"bytes\":\\s*([0-9]+)")));
        // iperf3 ends the receiver's count when the sender stops, so the
        // bytes still in flight then (in four socket buffers and the relay
        // per stream, and more the longer the receiver waits for a
        // processor) are never counted: the two sums say nothing exact of
        // the relay. Byte-exactness is checked by curl above; here every one
        // of the eight streams must have carried data through the relay.
        const long long s = std::stoll(sent[1]), r = std::stoll(received[1]);
        EXPECT_GT(r, 0);
        EXPECT_LE(r, s);
        const std::regex stream("\"receiver\":\\s*\\{[^}]*\"bytes\":\\s*([0-9]+)");
        int streams = 0;
        for (auto it = std::sregex_iterator(json.begin(), json.end(), stream); it != std::sregex_iterator();
             ++it) {
            EXPECT_GT(std::stoll((*it)[1]), 0) << "stream " << streams;
            streams++;
        }
        EXPECT_EQ(streams, 8);
    }
}
} // namespace
