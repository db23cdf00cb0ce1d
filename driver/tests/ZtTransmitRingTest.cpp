#include "driver/ZtTransmitRing.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "platform/WaitObjects.h"

namespace {

bool Woken(const CZtTransmitRing& ring) {
    int fd = ring.WakeFd();
    bool ready = false;
    return PlatformWaitReadable(&fd, 1, 0, &ready) == 1 && ready;
}

} // namespace

// Frames come out in order; a push to a full ring gives up when nobody
// drains.
TEST(ZtTransmitRingTest, OrderAndFull) {
    CZtTransmitRing ring;
    uint8_t frame[ZT_MAX_FRAME + 1] = {};
    for (uint32_t i = 0; i < CZtTransmitRing::kSlots; ++i) {
        frame[0] = uint8_t(i);
        ASSERT_TRUE(ring.Push(frame, 60 + i % 7)) << i;
    }
    EXPECT_FALSE(ring.Push(frame, 60));               // full, and nobody drains
    EXPECT_FALSE(ring.Push(frame, ZT_MAX_FRAME + 1)); // too long for a slot
    uint32_t seen = 0;
    ring.Drain([&](const uint8_t* f, uint32_t length) {
        EXPECT_EQ(f[0], uint8_t(seen));
        EXPECT_EQ(length, 60 + seen % 7);
        ++seen;
    });
    EXPECT_EQ(seen, CZtTransmitRing::kSlots);
    EXPECT_FALSE(ring.HasWaiting());
    EXPECT_TRUE(ring.Push(frame, 60)); // room again, on the next lap
    EXPECT_TRUE(ring.HasWaiting());
}

// The wake event is set only for a drainer that said it sleeps: a push to a
// busy drainer makes no system call, and a drainer about to sleep with
// frames waiting is told to drain them first.
TEST(ZtTransmitRingTest, WakesOnlyASleepingDrainer) {
    CZtTransmitRing ring;
    uint8_t frame[64] = {};
    ASSERT_TRUE(ring.Push(frame, sizeof frame)); // not started yet: counts as asleep
    EXPECT_TRUE(Woken(ring));
    ring.Awake();
    EXPECT_FALSE(Woken(ring));
    ASSERT_TRUE(ring.Push(frame, sizeof frame)); // awake: no wake
    EXPECT_FALSE(Woken(ring));
    EXPECT_FALSE(ring.PrepareSleep()); // frames wait
    int drained = 0;
    ring.Drain([&](const uint8_t*, uint32_t) { ++drained; });
    EXPECT_EQ(drained, 2);
    EXPECT_TRUE(ring.PrepareSleep());
    ASSERT_TRUE(ring.Push(frame, sizeof frame));
    EXPECT_TRUE(Woken(ring));
    ring.Awake();
    EXPECT_FALSE(Woken(ring));
}

// The ring is idle only while nothing pushed is still on its way: a frame
// drained but not yet flushed by the drainer's round still counts, so a frame
// sent at once past the ring never overtakes it.
TEST(ZtTransmitRingTest, IdleOnlyWhenNothingIsOnItsWay) {
    CZtTransmitRing ring;
    uint8_t frame[64] = {};
    EXPECT_TRUE(ring.IsIdle());
    ASSERT_TRUE(ring.Push(frame, sizeof frame));
    ASSERT_TRUE(ring.Push(frame, sizeof frame));
    EXPECT_FALSE(ring.IsIdle());
    ring.Drain([](const uint8_t*, uint32_t) {});
    EXPECT_FALSE(ring.IsIdle()); // drained into a round not yet flushed
    ring.MarkSent();
    EXPECT_TRUE(ring.IsIdle());
    ASSERT_TRUE(ring.Push(frame, sizeof frame));
    EXPECT_FALSE(ring.IsIdle());
}

// Several threads push, waiting for room, while one drains and sleeps
// whenever it finds nothing: every frame arrives once, each producer's
// frames in their order, and no push is left waiting for a sleeping drainer.
// A waiting push may still give up when the drainer does not run for the
// whole wait (a loaded machine); the producer then pushes the frame again.
TEST(ZtTransmitRingTest, ProducersAndOneDrainer) {
    CZtTransmitRing ring;
    constexpr int kProducers = 3, kFrames = 20000;
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&ring, &stop, p] {
            uint8_t frame[64] = {};
            frame[0] = uint8_t(p);
            for (int i = 0; i < kFrames && !stop;) {
                memcpy(frame + 1, &i, sizeof i);
                if (ring.Push(frame, sizeof frame))
                    ++i;
            }
        });
    }
    int next[kProducers] = {};
    int total = 0;
    while (total < kProducers * kFrames) {
        // Sleeps whenever the ring is empty, so every push may have to wake it.
        if (ring.PrepareSleep()) {
            int fd = ring.WakeFd();
            bool ready = false;
            bool woken = PlatformWaitReadable(&fd, 1, 10000, &ready) == 1;
            ring.Awake();
            if (!woken) {
                ADD_FAILURE() << "a push did not wake the drainer";
                break;
            }
        }
        ring.Drain([&](const uint8_t* f, uint32_t) {
            int i;
            memcpy(&i, f + 1, sizeof i);
            EXPECT_EQ(i, next[f[0]]);
            next[f[0]] = i + 1;
            ++total;
        });
    }
    stop = true;
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(total, kProducers * kFrames);
}

TEST(ZtTransmitRingTest, ASegmentKeepsItsBytesAndHeader) {
    CZtTransmitRing ring;
    std::vector<uint8_t> segment(60000);
    for (size_t i = 0; i < segment.size(); ++i)
        segment[i] = uint8_t(i * 13);
    const uint8_t head[CZtTransmitRing::kOffloadHeader] = {1, 1, 54, 0, 0xA8, 5, 34, 0, 16, 0};
    uint8_t small[60] = {7};
    EXPECT_FALSE(ring.Push(segment.data(), uint32_t(segment.size()))); // too long without its header
    EXPECT_TRUE(ring.Push(small, sizeof small));
    EXPECT_TRUE(ring.Push(segment.data(), uint32_t(segment.size()), head));
    EXPECT_TRUE(ring.Push(small, sizeof small, head));
    std::vector<std::pair<std::vector<uint8_t>, bool>> drained;
    ring.Drain([&](const uint8_t* f, uint32_t n, const uint8_t* h) {
        drained.emplace_back(std::vector<uint8_t>(f, f + n), h && memcmp(h, head, sizeof head) == 0);
        if (!h) {
            EXPECT_EQ(n, sizeof small);
        }
    });
    ASSERT_EQ(drained.size(), 3u);
    EXPECT_FALSE(drained[0].second);
    EXPECT_EQ(drained[1].first, segment);
    EXPECT_TRUE(drained[1].second);
    EXPECT_EQ(drained[2].first.size(), sizeof small);
    EXPECT_TRUE(drained[2].second);
}

// A segment pushed in its own buffer comes out where it lies, in order with
// the copied frames around it, and its buffer goes back to the pool once
// drained; the pool makes no more spares than its bound; a push refused
// (ring full) and a ring that goes with frames still in it give their
// buffers back too (what ASan's leak check sees).
TEST(ZtTransmitRingTest, OwnedSegmentsGoBackToTheirPool) {
    constexpr size_t kRoom = 70000, kMost = 2;
    auto pool = std::make_shared<CZtSegmentPool>(kRoom, kMost);
    const uint8_t head[CZtTransmitRing::kOffloadHeader] = {1, 1, 54, 0, 0xA8, 5, 34, 0, 16, 0};
    uint8_t* a = pool->Take();
    uint8_t* b = pool->Take();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool->Take(), nullptr); // both spares are out
    memset(a, 0xA, kRoom);
    {
        CZtTransmitRing ring;
        uint8_t small[60] = {7};
        EXPECT_TRUE(ring.Push(small, sizeof small));
        EXPECT_TRUE(ring.PushOwned(a + 14, 60000, head, a, pool));
        EXPECT_TRUE(ring.Push(small, sizeof small));
        std::vector<const uint8_t*> where;
        ring.Drain([&](const uint8_t* f, uint32_t n, const uint8_t* h) {
            where.push_back(f);
            if (f == a + 14) {
                EXPECT_EQ(n, 60000u);
                EXPECT_TRUE(h && memcmp(h, head, sizeof head) == 0);
            }
        });
        ASSERT_EQ(where.size(), 3u);
        EXPECT_EQ(where[1], a + 14); // not copied
        EXPECT_NE(where[0], a + 14);
        EXPECT_EQ(pool->Take(), a); // back once drained
        EXPECT_EQ(pool->Made(), kMost);

        EXPECT_TRUE(ring.PushOwned(a, 60000, head, a, pool)); // left in the ring
        for (uint32_t i = 1; i < CZtTransmitRing::kSlots; ++i)
            ASSERT_TRUE(ring.Push(small, sizeof small));
        EXPECT_FALSE(ring.PushOwned(b, 60000, head, b, pool)); // full
        EXPECT_EQ(pool->Take(), b);
        pool->Give(b);
    } // the ring goes with a in a slot
    uint8_t* both[2] = {pool->Take(), pool->Take()};
    EXPECT_TRUE(both[0] && both[1]);
    EXPECT_EQ(pool->Take(), nullptr);
    EXPECT_EQ(pool->Made(), kMost);
    for (uint8_t* buffer : both)
        if (buffer)
            pool->Give(buffer);
}

// A pusher that hands its own buffers over while the drainer gives them
// back on its thread: every segment arrives once, in order and whole, and a
// pusher that finds no spare left copies its segment instead.
TEST(ZtTransmitRingTest, OwnedSegmentsAcrossThreads) {
    constexpr size_t kRoom = 4096;
    constexpr int kFrames = 5000;
    auto pool = std::make_shared<CZtSegmentPool>(kRoom, 4);
    CZtTransmitRing ring;
    const uint8_t head[CZtTransmitRing::kOffloadHeader] = {1, 1};
    std::atomic<int> copied{0};
    std::thread pusher([&] {
        std::vector<uint8_t> own(kRoom);
        for (int i = 0; i < kFrames;) {
            uint8_t* buffer = pool->Take();
            uint8_t* f = buffer ? buffer : own.data();
            memcpy(f, &i, sizeof i);
            memset(f + sizeof i, uint8_t(i), kRoom - sizeof i);
            bool pushed = buffer ? ring.PushOwned(f, uint32_t(kRoom), head, buffer, pool)
                                 : ring.Push(f, uint32_t(kRoom), head);
            if (!buffer)
                copied.fetch_add(1);
            if (pushed)
                ++i; // refused (a drainer that did not run for the wait): pushed again
        }
    });
    int next = 0;
    while (next < kFrames) {
        if (ring.PrepareSleep()) {
            int fd = ring.WakeFd();
            bool ready = false;
            bool woken = PlatformWaitReadable(&fd, 1, 10000, &ready) == 1;
            ring.Awake();
            if (!woken) {
                ADD_FAILURE() << "a push did not wake the drainer";
                break;
            }
        }
        ring.Drain([&](const uint8_t* f, uint32_t n, const uint8_t*) {
            int i;
            memcpy(&i, f, sizeof i);
            EXPECT_EQ(i, next);
            EXPECT_EQ(n, kRoom);
            EXPECT_TRUE(f[sizeof i] == uint8_t(i) && f[n - 1] == uint8_t(i)) << "segment " << i;
            next = i + 1;
        });
    }
    pusher.join();
    EXPECT_EQ(next, kFrames);
    EXPECT_LE(pool->Made(), 4u);
}
