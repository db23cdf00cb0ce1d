#include "driver/ZtTransmitRing.h"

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

// Frames come out in order with their direction; a full ring refuses; the
// wake descriptor is readable while frames wait and quiet once drained.
TEST(ZtTransmitRingTest, OrderFullAndWake) {
    CZtTransmitRing ring;
    EXPECT_FALSE(Woken(ring));
    uint8_t frame[ZT_MAX_FRAME + 1] = {};
    for (uint32_t i = 0; i < CZtTransmitRing::kSlots; ++i) {
        frame[0] = uint8_t(i);
        ASSERT_TRUE(ring.Push(frame, 60 + i % 7, i % 2 == 0)) << i;
    }
    EXPECT_FALSE(ring.Push(frame, 60, true));               // full
    EXPECT_FALSE(ring.Push(frame, ZT_MAX_FRAME + 1, true)); // too long for a slot
    EXPECT_TRUE(Woken(ring));
    uint32_t seen = 0;
    ring.Drain([&](const uint8_t* f, uint32_t length, bool up) {
        EXPECT_EQ(f[0], uint8_t(seen));
        EXPECT_EQ(length, 60 + seen % 7);
        EXPECT_EQ(up, seen % 2 == 0);
        ++seen;
    });
    EXPECT_EQ(seen, CZtTransmitRing::kSlots);
    EXPECT_FALSE(Woken(ring));
    EXPECT_TRUE(ring.Push(frame, 60, false)); // room again
    EXPECT_TRUE(Woken(ring));
}

// Several threads push while one drains: every frame arrives once, each
// producer's frames in their order.
TEST(ZtTransmitRingTest, ProducersAndOneDrainer) {
    CZtTransmitRing ring;
    constexpr int kProducers = 3, kFrames = 20000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&ring, p] {
            uint8_t frame[64] = {};
            frame[0] = uint8_t(p);
            for (int i = 0; i < kFrames;) {
                memcpy(frame + 1, &i, sizeof i);
                if (ring.Push(frame, sizeof frame, false))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    }
    int next[kProducers] = {};
    int total = 0;
    while (total < kProducers * kFrames) {
        ring.Drain([&](const uint8_t* f, uint32_t, bool) {
            int i;
            memcpy(&i, f + 1, sizeof i);
            EXPECT_EQ(i, next[f[0]]);
            next[f[0]] = i + 1;
            ++total;
        });
    }
    for (auto& t : producers)
        t.join();
    EXPECT_EQ(total, kProducers * kFrames);
}
