// Damaged FTP and IRC sessions through the real filter pairs, for a fixed
// time (ZT_FUZZ_SECONDS, 2 s each by default): a server that sends a
// mutated server side of a real session (the seeds beside the filters'
// tests) and a client that sends a mutated client side, both in pieces of
// random size, through the loopback stand-in of the engine, with a small
// data-connection pool so that it runs out. Under the sanitizer build this
// drives the processors, the registration and withdrawal of expected
// connections and the pool's ports with whatever the lines say; afterwards
// every connection has ended, no entry is left in the table and every pool
// port has gone back.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/LogLines.h"
#include "tests/support/Loopback.h"
#include "tests/support/Mutator.h"

namespace {
constexpr uint32_t kGateway = 0x7f000001, kClient = 0x7f000005;

std::vector<std::string> Seeds(const std::string& folder, const char* side) {
    const char* dir = std::getenv("ZT_SOURCE_DIR");
    std::vector<std::string> seeds;
    for (const auto& e : std::filesystem::directory_iterator(std::string(dir ? dir : ".") + "/" + folder)) {
        if (e.path().filename().string().find(side) == std::string::npos)
            continue;
        std::ifstream f(e.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return seeds;
}

std::string Mutate(std::string s, std::mt19937& rng) {
    static const ZtMutator mutate{.delimiters = "\r\n ,()0123456789\001",
                                  .longestRepeat = 200,
                                  .runBytes = "a9,\001 ",
                                  .longestRun = 2000,
                                  .numberLimit = 70000,
                                  .tokens = {}};
    return mutate(std::move(s), rng);
}

void SendInPieces(int fd, const std::string& data, uint32_t seed) {
    std::mt19937 rng(seed);
    size_t done = 0;
    while (done < data.size()) {
        size_t n = std::min<size_t>(data.size() - done, 1 + rng() % 1500);
        if (!ZtSendAll(fd, data.substr(done, n)))
            return;
        done += n;
        if (rng() % 4 == 0)
            ::usleep(rng() % 500);
    }
}

void RunSessions(const char* filter, const std::string& seedFolder) {
    const std::vector<std::string> clientSeeds = Seeds(seedFolder, "client"),
                                   serverSeeds = Seeds(seedFolder, "server");
    ASSERT_FALSE(clientSeeds.empty());
    ASSERT_FALSE(serverSeeds.empty());
    std::mutex lock;
    std::mt19937 serverRng(7);
    CZtTestServer server([&](int fd) {
        std::string reply;
        uint32_t seed;
        {
            std::lock_guard<std::mutex> g(lock);
            reply = Mutate(serverSeeds[serverRng() % serverSeeds.size()], serverRng);
            seed = serverRng();
        }
        SendInPieces(fd, reply, seed);
        ::shutdown(fd, SHUT_WR);
        ZtRecvAll(fd);
        ::close(fd);
    });
    CZtLogLines::Start();
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    {
        CQelGlobalHold hold("FilterSessionFuzz");
        engine.m_nDataPortLimit = 4;
    }
    RuleMatchInfo rule;
    rule.Filter = filter;
    rule.ProtocolName = filter;
    rule.RuleName = "Fuzz";
    RuleMatchInfo redirected = rule;
    redirected.RedirectIpSet = 1;
    redirected.RedirectIp = 0x7f000001;
    const int32_t routes[] = {engine.AddRoute(server.m_nPort, rule, 0x7f000001, kGateway),
                              engine.AddRoute(server.m_nPort, redirected, 0x7f000001),
                              engine.AddRoute(server.m_nPort, rule, 0x7f000001)};
    std::mt19937 rng(11);
    const char* s = std::getenv("ZT_FUZZ_SECONDS");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(s ? std::atoll(s) : 2);
    int32_t sessions = 0;
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ZtConnectFrom(rng() % 2 ? kClient : kGateway, kGateway, routes[rng() % 3], 5);
        ASSERT_GE(fd, 0);
        SendInPieces(fd, Mutate(clientSeeds[rng() % clientSeeds.size()], rng), rng());
        ::shutdown(fd, SHUT_WR);
        ZtRecvAll(fd);
        ::close(fd);
        sessions++;
    }
    EXPECT_GT(sessions, 10);
    EXPECT_GT(CZtLogLines::Count("Added map"), 0); // the damaged lines still registered connections
    for (int i = 0; i < 500 && !engine.ExpectedEntries().empty(); i++)
        ::usleep(10000);
    engine.Host().Stop();
    EXPECT_TRUE(engine.ExpectedEntries().empty());
    {
        CQelGlobalHold hold("FilterSessionFuzz");
        EXPECT_TRUE(engine.m_DataPorts.empty());
    }
    QelSetLogSink(nullptr);
}

TEST(FilterSessionFuzz, Ftp) {
    RunSessions("FTP", "service/tcpfilter/ftp/tests/seeds");
}

TEST(FilterSessionFuzz, Irc) {
    RunSessions("IRC", "service/tcpfilter/irc/tests/seeds");
}
} // namespace
