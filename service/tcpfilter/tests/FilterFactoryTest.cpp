// The filter factory by the rule's filter name: the HTTP filter's three names
// log that the HTTP filter is used before it is made; other names, "http" in
// lower case and an empty name among them, log nothing of it.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/core/QelLogging.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"
#include "tests/support/LogLines.h"

namespace {
using namespace std::chrono_literals;

int Count(const std::string& all, const std::string& what) {
    int n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
        n++;
    return n;
}

TEST(FilterFactory, TheHttpNamesLogTheHttpFilterFirst) {
    struct Case {
        const char* filter;
        bool http;
    } cases[] = {
        {"HTTP <= 1.7.10", true}, {"HTTP", true}, {"HTTP 1.8.x", true},
        {"http", false},          {"", false},    {"FTP", false},
    };
    CZtLogLines::Start();
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    std::atomic<int> accepted{0};
    CZtTestServer server([&](int fd) {
        accepted++;
        ZtRecvAll(fd);
        ::close(fd);
    });
    const std::string line = "Using old HTTP filter ...\n";
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        RuleMatchInfo rule;
        rule.Filter = c.filter;
        const int32_t route = engine.AddRoute(server.m_nPort, rule);
        ASSERT_NE(route, 0);
        const int before = accepted;
        int client = ZtConnectLoopback(route, 10);
        ASSERT_GE(client, 0);
        // the server side connects once its filter object is made
        for (int i = 0; i < 1000 && accepted == before; i++)
            std::this_thread::sleep_for(5ms);
        ASSERT_GT(accepted, before);
        expected += c.http ? 1 : 0;
        EXPECT_EQ(Count(CZtLogLines::All(), line), expected) << CZtLogLines::All();
        ::close(client);
    }
    engine.Stop();
    QelSetLogSink(nullptr);
}

} // namespace
