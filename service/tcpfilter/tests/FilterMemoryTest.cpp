// The filters' memory as connections use it: a relay ring holds its block
// only while it holds bytes, a connection is charged the buffers it fills
// and gives them back as they are sent and when it ends, and a side whose
// block the cap refuses waits and then carries on.

#include <atomic>
#include <chrono>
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

} // namespace
