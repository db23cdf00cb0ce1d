// The filters' memory as connections use it: a relay ring holds its block
// only while it holds bytes, a connection is charged the buffers it fills
// and gives them back as they are sent and when it ends, and a side whose
// block the cap refuses waits and then carries on. The protocol filters
// (HTTP, and the line filters of the template, POP3 here) hold their
// buffers the same way.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/plain/RelayRing.h"
#include "service/tcpfilter/tests/LoopbackEngine.h"
#include "service/tcpfilter/tests/RelayPeers.h"

namespace {
using namespace std::chrono_literals;

constexpr int64_t kBlock = CZtBufferBlocks::kSize;

// Polls the condition for at most 10 s.
template <class F> bool WaitFor(F condition) {
    for (int i = 0; i < 2000; i++) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return condition();
}

TEST(FilterMemory, ARingHoldsItsBlockOnlyWhileItHoldsBytes) {
    const int64_t before = CZtFilterMemory::Used();
    {
        CRelayRing ring;
        EXPECT_FALSE(ring.HasBlock());
        EXPECT_EQ(CZtFilterMemory::Used(), before); // an idle ring holds nothing
        int32_t room = 0;
        ASSERT_NE(ring.RoomSpan(&room), nullptr);
        EXPECT_EQ(room, kBlock);
        EXPECT_EQ(CZtFilterMemory::Used(), before + kBlock);
        ring.Commit(100);
        ring.Consume(60);
        EXPECT_TRUE(ring.HasBlock());
        EXPECT_EQ(CZtFilterMemory::Used(), before + kBlock);
        ring.Consume(40); // the last byte sent: the block goes back
        EXPECT_FALSE(ring.HasBlock());
        EXPECT_EQ(CZtFilterMemory::Used(), before);

        // Swap moves the block with the bytes; Clear and the end give it back.
        CRelayRing other;
        ring.RoomSpan(&room);
        ring.Commit(10);
        other.Swap(ring);
        EXPECT_FALSE(ring.HasBlock());
        EXPECT_TRUE(other.HasBlock());
        EXPECT_EQ(other.Length(), 10);
        EXPECT_EQ(CZtFilterMemory::Used(), before + kBlock);
        other.Clear();
        EXPECT_EQ(CZtFilterMemory::Used(), before);
        ring.RoomSpan(&room);
        ring.Commit(1);
    }
    EXPECT_EQ(CZtFilterMemory::Used(), before);

    // A cap without room for a block: no room, nothing charged, counted.
    const uint64_t refused = CZtBufferBlocks::Refused();
    CZtFilterMemory::SetCap(before + kBlock - 1);
    {
        CRelayRing ring;
        int32_t room = -1;
        EXPECT_EQ(ring.RoomSpan(&room), nullptr);
        EXPECT_EQ(room, 0);
        EXPECT_FALSE(ring.HasBlock());
    }
    EXPECT_EQ(CZtFilterMemory::Used(), before);
    EXPECT_EQ(CZtBufferBlocks::Refused(), refused + 1);
    CZtFilterMemory::SetCap(0);

    // Many blocks given back: only the reserve stays in the process.
    {
        std::vector<CRelayRing> rings(3 * CZtBufferBlocks::kKeep);
        for (CRelayRing& r : rings) {
            int32_t room;
            ASSERT_NE(r.RoomSpan(&room), nullptr);
        }
        EXPECT_EQ(CZtFilterMemory::Used(), before + int64_t(rings.size()) * kBlock);
    }
    EXPECT_EQ(CZtFilterMemory::Used(), before);
    EXPECT_LE(CZtBufferBlocks::Idle(), CZtBufferBlocks::kKeep);
}

// The server reads nothing until told, then reads to the end and answers
// with the count of bytes it got.
struct CSlowReader {
    std::atomic<bool> m_bGo{false};
    std::atomic<int64_t> m_nGot{0};
    void operator()(int fd) {
        while (!m_bGo)
            std::this_thread::sleep_for(2ms);
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            m_nGot += n;
        ZtSendAll(fd, std::to_string(m_nGot.load()));
        ::close(fd);
    }
};

// An idle connection is charged its two sides alone; one whose receiver
// stalls holds the one block its sender's side filled, and once the
// receiver reads everything is sent and the block goes back; the end of
// the connection gives the rest back.
TEST(FilterMemory, AConnectionIsChargedTheBuffersItFills) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    CSlowReader reader;
    CZtTestServer server([&](int fd) { reader(fd); });
    RuleMatchInfo rule;
    const int32_t route = engine.AddRoute(server.m_nPort, rule);
    ASSERT_NE(route, 0);
    const int64_t before = CZtFilterMemory::Used();
    const int64_t sides = 2 * kZtFilterSideBytes;
    int fd = ZtConnectLoopback(route, 20);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before + sides; }))
        << CZtFilterMemory::Used() - before;

    const std::string data = ZtPattern(8 << 20, 7);
    std::thread sender([&] {
        ZtSendAll(fd, data);
        ::shutdown(fd, SHUT_WR);
    });
    // stalled: the client side's ring is full, and nothing more is held
    EXPECT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() >= before + sides + kBlock; }));
    EXPECT_EQ(CZtFilterMemory::Used(), before + sides + kBlock);
    reader.m_bGo = true;
    sender.join();
    EXPECT_EQ(ZtRecvAll(fd), std::to_string(data.size()));
    ::close(fd);
    EXPECT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before; }))
        << CZtFilterMemory::Used() - before;
    engine.Stop();
}

// A side whose block the cap refuses stops reading; its sender waits, and
// once there is room the bytes go on, all of them.
TEST(FilterMemory, ASideRefusedABlockCarriesOnOnceThereIsRoom) {
    CZtLoopbackEngine engine;
    ASSERT_TRUE(engine.Start());
    CSlowReader reader;
    reader.m_bGo = true;
    CZtTestServer server([&](int fd) { reader(fd); });
    RuleMatchInfo rule;
    const int32_t route = engine.AddRoute(server.m_nPort, rule);
    ASSERT_NE(route, 0);
    const int64_t before = CZtFilterMemory::Used();
    int fd = ZtConnectLoopback(route, 20);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before + 2 * kZtFilterSideBytes; }));
    const uint64_t refused = CZtBufferBlocks::Refused();
    CZtFilterMemory::SetCap(CZtFilterMemory::Used() + 1);
    const std::string data = ZtPattern(1 << 20, 9);
    std::thread sender([&] {
        ZtSendAll(fd, data);
        ::shutdown(fd, SHUT_WR);
    });
    EXPECT_TRUE(WaitFor([&] { return CZtBufferBlocks::Refused() > refused; }));
    EXPECT_EQ(reader.m_nGot.load(), 0);
    CZtFilterMemory::SetCap(0);
    sender.join();
    EXPECT_EQ(ZtRecvAll(fd), std::to_string(data.size()));
    ::close(fd);
    EXPECT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before; }));
    engine.Stop();
}

// FNV-1a of the bytes, so a peer can say what it got in a few bytes.
uint64_t Hash(const char* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; i++)
        h = (h ^ uint8_t(p[i])) * 0x100000001b3ull;
    return h;
}

// A server that reads to the end and answers "<count> <hash>" of what it got.
void CountAndHash(int fd) {
    char buffer[65536];
    ssize_t n;
    int64_t got = 0;
    uint64_t h = Hash(nullptr, 0);
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        got += n;
        h = Hash(buffer, size_t(n), h);
    }
    ZtSendAll(fd, std::to_string(got) + " " + std::to_string(h));
    ::close(fd);
}

// An HTTP server: reads one request with a counted body and answers with
// "<count> <hash>" of the body, then the pattern of the size the request's
// path names (so that the answer, too, fills buffers), and closes.
void HttpCountAndHash(int fd) {
    std::string in;
    char buffer[65536];
    size_t headEnd = std::string::npos;
    int64_t length = -1;
    for (;;) {
        if (headEnd != std::string::npos && int64_t(in.size() - headEnd) >= length)
            break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        in.append(buffer, size_t(n));
        if (headEnd == std::string::npos && (headEnd = in.find("\r\n\r\n")) != std::string::npos) {
            headEnd += 4;
            const size_t at = in.find("Content-Length: ");
            length = at == std::string::npos ? 0 : std::stoll(in.substr(at + 16));
        }
    }
    const size_t answerSize = std::stoul(in.substr(in.find(' ') + 2));
    const std::string body = in.substr(headEnd);
    const std::string text = std::to_string(body.size()) + " " +
                             std::to_string(Hash(body.data(), body.size())) + "\n" + ZtPattern(answerSize, 5);
    ZtSendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
                      "\r\nConnection: close\r\n\r\n" + text);
    ::close(fd);
}

// A server that holds its connections idle until the client closes.
void HoldIdle(int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
}

struct CProtocolCase {
    const char* m_Filter;
    void (*m_Server)(int fd);
};
const CProtocolCase kProtocols[] = {{"HTTP", HttpCountAndHash}, {"POP3", CountAndHash}};

// Idle connections of a protocol filter are charged their two sides alone,
// whatever buffers the filter may fill later, and the charge goes back to
// where it was when they end. The resident memory per connection is printed
// beside the charge.
TEST(FilterMemory, AnIdleProtocolConnectionIsChargedItsSidesAlone) {
    for (const CProtocolCase& c : kProtocols) {
        SCOPED_TRACE(c.m_Filter);
        CZtLoopbackEngine engine;
        ASSERT_TRUE(engine.Start());
        CZtTestServer server(HoldIdle);
        RuleMatchInfo rule;
        rule.Filter = c.m_Filter;
        const int32_t route = engine.AddRoute(server.m_nPort, rule);
        ASSERT_NE(route, 0);
        const int64_t before = CZtFilterMemory::Used();
        const long residentBefore = ZtResidentKiB();
        constexpr int kConnections = 48;
        std::vector<int> fds;
        for (int i = 0; i < kConnections; i++) {
            int fd = ZtConnectLoopback(route, 20);
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
        }
        const int64_t idle = before + kConnections * 2 * kZtFilterSideBytes;
        ASSERT_TRUE(WaitFor([&] { return server.m_nAccepted.load() == kConnections; }));
        EXPECT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == idle; }))
            << (CZtFilterMemory::Used() - before) / kConnections << " bytes a connection";
        std::printf("%s: an idle connection is charged %lld bytes and adds %ld KiB resident\n", c.m_Filter,
                    static_cast<long long>((CZtFilterMemory::Used() - before) / kConnections),
                    (ZtResidentKiB() - residentBefore) / kConnections);
        for (int fd : fds)
            ::close(fd);
        EXPECT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before; }))
            << CZtFilterMemory::Used() - before;
        engine.Stop();
    }
}

// Under a cap with no room for a buffer, a protocol connection that sends
// waits (its filter reads nothing more); with room for one, the filter reads
// a buffer full and its processor waits for the output's block. Either way
// nothing passes the cap, once the cap has room again every byte arrives
// unchanged both ways, and the charge returns to where it was when the
// connection ends.
TEST(FilterMemory, AProtocolConnectionWaitsForMemoryAndLosesNothing) {
    for (const auto& [c, blocks] : {std::pair{kProtocols[0], 0}, std::pair{kProtocols[0], 1},
                                    std::pair{kProtocols[1], 0}, std::pair{kProtocols[1], 1}}) {
        SCOPED_TRACE(std::string(c.m_Filter) + " with room for " + std::to_string(blocks) + " blocks");
        CZtLoopbackEngine engine;
        ASSERT_TRUE(engine.Start());
        CZtTestServer server(c.m_Server);
        RuleMatchInfo rule;
        rule.Filter = c.m_Filter;
        const int32_t route = engine.AddRoute(server.m_nPort, rule);
        ASSERT_NE(route, 0);
        const int64_t before = CZtFilterMemory::Used();
        int fd = ZtConnectLoopback(route, 20);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WaitFor([&] { return server.m_nAccepted.load() == 1; }));
        ASSERT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before + 2 * kZtFilterSideBytes; }))
            << CZtFilterMemory::Used() - before;
        const uint64_t refused = CZtBufferBlocks::Refused();
        CZtFilterMemory::SetCap(CZtFilterMemory::Used() + blocks * kBlock + 1);
        const std::string body = ZtPattern(3 << 20, 11);
        const bool http = std::string(c.m_Filter) == "HTTP";
        constexpr size_t kAnswer = 1 << 20;
        const std::string data =
            http ? "POST /" + std::to_string(kAnswer) +
                       " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body
                 : body;
        std::thread sender([&] {
            ZtSendAll(fd, data);
            if (!http)
                ::shutdown(fd, SHUT_WR);
        });
        EXPECT_TRUE(WaitFor([&] { return CZtBufferBlocks::Refused() > refused; }));
        // the filter waits: nothing is charged beyond the cap
        EXPECT_LE(CZtFilterMemory::Used(), CZtFilterMemory::Cap());
        CZtFilterMemory::SetCap(0);
        sender.join();
        const std::string answer = ZtRecvAll(fd);
        const std::string expected =
            std::to_string(body.size()) + " " + std::to_string(Hash(body.data(), body.size()));
        if (http) {
            const size_t at = answer.find("\r\n\r\n");
            ASSERT_NE(at, std::string::npos) << answer.substr(0, 200);
            EXPECT_EQ(answer.substr(at + 4), expected + "\n" + ZtPattern(kAnswer, 5));
        } else {
            EXPECT_EQ(answer, expected);
        }
        ::close(fd);
        EXPECT_TRUE(WaitFor([&] { return CZtFilterMemory::Used() == before; }))
            << CZtFilterMemory::Used() - before;
        engine.Stop();
    }
}

} // namespace
