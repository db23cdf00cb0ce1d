#include "foundation/core/QelTscTimer.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

TEST(QelTscTimerTest, MulDiv64) {
    struct Case {
        uint64_t a, b, c, quotient, remainder;
    } cases[] = {
        {uint64_t(1) << 40, uint64_t(1) << 40, uint64_t(1) << 30, uint64_t(1) << 50, 0},
        {12345, 678, 0, 0, 0},
        {~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), 0},
        {~uint64_t(0), 3, 7, 7905747460161236406ull, 3},
        {10, 10, 7, 14, 2},
        {0, 5, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        uint64_t remainder = 99, high = 99;
        EXPECT_EQ(QelMulDiv64(c.a, c.b, c.c, &remainder, &high), c.quotient);
        EXPECT_EQ(remainder, c.remainder);
        EXPECT_EQ(high, 0u);
        EXPECT_EQ(QelMulDiv64(c.a, c.b, c.c), c.quotient);
    }
}

TEST(QelTscTimerTest, MeasuresInUnitsAndNeverGoesBack) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    CQelTscTimer timer(CQelTscTimer::Global());
    clock.m_Micro += 2'500'123;
    EXPECT_EQ(timer.Elapsed(1'000'000), 2'500'123u);
    EXPECT_EQ(timer.Elapsed(1000), 2'500u);
    EXPECT_EQ(timer.Elapsed(1), 2u);
    EXPECT_EQ(timer.m_Elapsed, 2u);
    // A reading behind the last one seen is ignored.
    clock.m_Micro -= 1'000'000;
    EXPECT_EQ(timer.Elapsed(1'000'000), 2'500'123u);
    clock.m_Micro += 1'000'010;
    EXPECT_EQ(timer.Elapsed(1'000'000), 2'500'133u);
    EXPECT_EQ(timer.Restart(), 0u);
    EXPECT_EQ(timer.m_Elapsed, 0u);
    clock.m_Micro += 7;
    EXPECT_EQ(timer.Elapsed(1'000'000), 7u);
    // A copy starts afresh with the same rate.
    CQelTscTimer copy(timer);
    EXPECT_EQ(copy.m_Rate, timer.m_Rate);
    EXPECT_EQ(copy.Elapsed(1'000'000), 0u);
    PlatformSetClock(nullptr);
}

TEST(QelTscTimerTest, GlobalIsOneObject) {
    CQelTscTimer* first = &CQelTscTimer::Global();
    EXPECT_EQ(first, &CQelTscTimer::Global());
    EXPECT_EQ(first->m_Rate, 1'000'000u);
    CQelTscTimer timer(*first);
    EXPECT_LT(timer.Elapsed(1'000'000), 60'000'000u);
}
