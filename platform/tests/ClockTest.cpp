#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(ClockTest, SystemClockMovesForward) {
    int64_t a = PlatformMicroseconds();
    int64_t b = PlatformMicroseconds();
    EXPECT_LE(a, b);
    EXPECT_GT(PlatformTimeNow(), 1'600'000'000);
}

TEST(ClockTest, FakeClockDrivesEveryReading) {
    CPlatformFakeClock fake;
    fake.m_Micro = (int64_t(1) << 32) * 1000 - 500'000; // half a second before the tick count wraps
    PlatformSetClock(&fake);
    uint32_t before = PlatformTickCount();
    fake.AdvanceMs(1000);
    uint32_t after = PlatformTickCount();
    EXPECT_EQ(uint32_t(after - before), 1000u); // wrap-around arithmetic holds
    EXPECT_LT(after, before);
    EXPECT_EQ(PlatformTimeNow(), fake.m_Wall);
    PlatformSetClock(nullptr);
    EXPECT_GT(PlatformTimeNow(), 1'600'000'000);
}
