#include "foundation/net/QelConnectionInTimeCharacteristics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct HistoryCase {
    const char* name;
    int32_t size;
    int64_t start;
    int64_t unit;
    std::vector<int64_t> pushes;
    int32_t n;
    int64_t delta;
    int64_t average;
};

// Builds a history from a start and pushes, then asks for the growth and rate.
TEST(ConnectionInTimeCharacteristics, DeltaAndAverageTable) {
    std::vector<int64_t> ramp;
    for (int i = 1; i <= 200; i++)
        ramp.push_back(i * 10);
    std::vector<int64_t> longRamp;
    for (int i = 1; i <= 1000; i++)
        longRamp.push_back(i * 10);
    const HistoryCase cases[] = {
        {"growth since start, one push", 120, 1000, 1, {1500}, -1, 500, 500 / 2},
        {"growth since start, unit 60", 120, 1000, 60, {1500}, -1, 500, 500 / 2 / 60},
        {"minute history, last five intervals", 120, 0, 60, {600, 1200, 1800, 2400, 3000}, 5, 3000, 10},
        {"ask past the start before wrapping", 120, 0, 1, {100, 300}, 50, 300, 150},
        {"wrapped ring: last 120 of 200", 120, 0, 1, ramp, 120, 2000 - 800, (2000 - 800) / 120},
        {"wrapped ring: ask more than kept", 120, 0, 1, ramp, 500, 2000 - 800, (2000 - 800) / 120},
        {"day ring, the longest kept in the history's own table", 183, 0, 1, ramp, 183, 2000 - 170, 10},
        {"long ring, its table on the heap: last 500 of 1000", 500, 0, 1, longRamp, 500, 5000, 10},
        {"just the start", 120, 42, 1, {}, 5, 0, 0},
        {"start only, since start", 120, 42, 1, {}, -1, 0, 0},
        {"n of zero", 120, 0, 1, {5, 9}, 0, 0, 0},
        {"negative size keeps nothing", -1, 0, 1, {5, 9}, -1, 0, 0},
        {"size 0 keeps one sample", 0, 0, 1, {5, 9}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQelConnectionInTimeCharacteristics h(c.size, c.start, c.unit);
        for (int64_t v : c.pushes)
            h.Push(v);
        EXPECT_EQ(h.GetDelta(c.n), c.delta);
        EXPECT_EQ(h.GetAverage(c.n), c.average);
    }
}

TEST(ConnectionInTimeCharacteristics, CapacityAndCount) {
    CQelConnectionInTimeCharacteristics h(120, 0, 1);
    EXPECT_EQ(h.GetCapacity(), 121);
    EXPECT_EQ(h.GetCount(), 0);
    for (int i = 1; i <= 200; i++)
        h.Push(i);
    EXPECT_EQ(h.GetCount(), 200);
    EXPECT_EQ(h.GetLast(), 200);
    CQelConnectionInTimeCharacteristics none(-5, 0, 1);
    none.Push(3);
    EXPECT_EQ(none.GetCapacity(), 0);
    EXPECT_EQ(none.GetCount(), 0);
}

// The ladder moves one sample up a level every 60 seconds, 60 minutes, 24 hours.
TEST(ConnectionInTimeCharacteristics, LadderPromotesEverySixtiethSample) {
    CQelConnectionInTimeCharacteristics s(120, 0, 1), m(120, 0, 60), h(120, 0, 3600), d(183, 0, 86400);
    CQelConnectionInTimeCharacteristics* levels[4] = {&s, &m, &h, &d};
    for (int i = 1; i <= 3600; i++)
        QelPushRateLadder(levels, i);
    EXPECT_EQ(s.GetCount(), 3600);
    EXPECT_EQ(m.GetCount(), 60);
    EXPECT_EQ(h.GetCount(), 1);
    EXPECT_EQ(d.GetCount(), 0);
    EXPECT_EQ(m.GetLast(), 3600);
    EXPECT_EQ(m.GetDelta(1), 60);
}

TEST(SocketRateHistory, LaddersFollowTheirDirectionAndRestart) {
    CQelSocketRateHistory r;
    const int32_t sizes[4] = {120, 120, 120, 183};
    r.Update(10, 20); // no history: nothing happens
    ASSERT_TRUE(r.Create(sizes, 100, 1000));
    r.Update(150, 1200);
    r.Update(300, 1500);
    EXPECT_EQ(r.Level(0, 0)->GetDelta(-1), 200);
    EXPECT_EQ(r.Level(1, 0)->GetDelta(-1), 500);
    EXPECT_EQ(r.Level(2, 0)->GetDelta(-1), 200);

    r.Restart(true, 300, 1500);
    EXPECT_EQ(r.Level(0, 0)->GetDelta(-1), 200) << "the first pair is left alone";
    EXPECT_EQ(r.Level(2, 0)->GetDelta(-1), 0);
    EXPECT_EQ(r.Level(2, 0)->GetCount(), 0);
    r.Update(400, 1600);
    EXPECT_EQ(r.Level(2, 0)->GetDelta(-1), 100);
    EXPECT_EQ(r.Level(3, 0)->GetDelta(-1), 100);

    r.Restart(false, 400, 1600);
    EXPECT_EQ(r.Level(0, 0)->GetDelta(-1), 0);
    r.Delete();
    EXPECT_FALSE(r.Exists());
}

// Two histories swapped keep their own figures and each frees its own levels;
// a second Create replaces the first history.
TEST(SocketRateHistory, SwappedAndRemadeHistoriesKeepTheirOwnLevels) {
    const int32_t sizes[4] = {120, 120, 120, 183};
    CQelSocketRateHistory a, b;
    ASSERT_TRUE(a.Create(sizes, 0, 0));
    for (int i = 1; i <= 30; i++)
        a.Update(i * 100, i * 10); // past the first block of every second level
    b.Swap(a);
    EXPECT_FALSE(a.Exists());
    ASSERT_TRUE(b.Exists());
    EXPECT_EQ(b.Level(0, 0)->GetDelta(-1), 3000);
    EXPECT_EQ(b.Level(1, 0)->GetDelta(5), 50);
    ASSERT_TRUE(a.Create(sizes, 7, 7));
    ASSERT_TRUE(a.Create(sizes, 9, 9));
    a.Update(10, 19);
    EXPECT_EQ(a.Level(0, 0)->GetDelta(-1), 1);
    EXPECT_EQ(a.Level(1, 0)->GetDelta(-1), 10);
    a.Swap(b);
    EXPECT_EQ(a.Level(0, 0)->GetDelta(-1), 3000);
    EXPECT_EQ(b.Level(0, 0)->GetDelta(-1), 1);
}

// Histories built and freed on several threads at once, each past its first
// sample blocks, stay whole.
TEST(SocketRateHistory, HistoriesOfManyThreadsShareThePool) {
    const int32_t sizes[4] = {120, 120, 120, 183};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&sizes] {
            for (int i = 0; i < 3000; i++) {
                CQelSocketRateHistory r;
                ASSERT_TRUE(r.Create(sizes, i, i));
                for (int k = 1; k <= 10; k++)
                    r.Update(i + 10 * k, i + 20 * k);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    CQelSocketRateHistory r;
    ASSERT_TRUE(r.Create(sizes, 0, 0));
    r.Update(5, 7);
    EXPECT_EQ(r.Level(0, 0)->GetDelta(-1), 5);
}

} // namespace
