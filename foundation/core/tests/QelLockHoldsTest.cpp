#include "foundation/core/QelLockHolds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/core/QelWin32Locker.h"

namespace {

const CQelLockHoldFigures* FiguresOf(const std::vector<CQelLockHoldFigures>& all, const std::string& name) {
    for (const CQelLockHoldFigures& f : all)
        if (f.m_Name == name)
            return &f;
    return nullptr;
}

} // namespace

TEST(QelLockHoldsTest, HoldTimesFallIntoPowerOfTwoBuckets) {
    struct Case {
        uint64_t ns;
        int32_t bucket;
    } cases[] = {{0, 0},
                 {1, 0},
                 {2, 1},
                 {3, 1},
                 {4, 2},
                 {1023, 9},
                 {1024, 10},
                 {1500, 10},
                 {1u << 20, 20},
                 {(uint64_t(1) << 39) + 5, 39},
                 {UINT64_MAX, kQelHoldBuckets - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(QelHoldBucket(c.ns), c.bucket);
    }
    CQelLockHoldSlot* slot = QelLockHoldSlot("QelLockHoldsTest::Buckets()");
    EXPECT_EQ(slot, QelLockHoldSlot("QelLockHoldsTest::Buckets()")); // one slot per name
    for (uint64_t ns : {100u, 100u, 100u, 3000u})
        QelRecordLockHold(slot, ns);
    const std::vector<CQelLockHoldFigures> figures = QelLockHoldFigures(); // kept while f points into it
    const CQelLockHoldFigures* f = FiguresOf(figures, "QelLockHoldsTest::Buckets()");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_Holds, 4u);
    EXPECT_EQ(f->m_TotalNs, 3300u);
    EXPECT_EQ(f->m_MaxNs, 3000u);
    EXPECT_EQ(f->m_Buckets[6], 3u);  // 64..127 ns
    EXPECT_EQ(f->m_Buckets[11], 1u); // 2048..4095 ns
    EXPECT_EQ(f->PercentileNs(0.5), 128u);
    EXPECT_EQ(f->PercentileNs(0.99), 4096u);
}

// A hold is timed from the thread's first take to its last release and
// counted for the locker that took it first; takes nested in it add nothing.
TEST(QelLockHoldsTest, TheGlobalLockCountsEachHoldForItsFirstNamedHolder) {
    {
        CQelWin32Locker outer(g_QelGlobalLock, CQelString("QelLockHoldsTest::Outer()"));
        CQelWin32Locker inner(g_QelGlobalLock, CQelString("QelLockHoldsTest::Inner()"));
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(outer.Lock(-1), 0);
            ASSERT_EQ(inner.Lock(-1), 0);
            if (i == 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            inner.UnLock();
            outer.UnLock();
        }
        // Released in the other order, the hold still belongs to its first taker.
        ASSERT_EQ(outer.Lock(-1), 0);
        ASSERT_EQ(inner.Lock(-1), 0);
        outer.UnLock();
        inner.UnLock();
    }
    const uint64_t unnamedBefore = [] {
        const std::vector<CQelLockHoldFigures> all = QelLockHoldFigures();
        const CQelLockHoldFigures* f = FiguresOf(all, "(unnamed)");
        return f ? f->m_Holds : 0;
    }();
    ASSERT_EQ(QelNamedLock(g_QelGlobalLock, -1), 0);
    QelNamedUnLock(g_QelGlobalLock);

    const std::vector<CQelLockHoldFigures> all = QelLockHoldFigures();
    const CQelLockHoldFigures* outer = FiguresOf(all, "QelLockHoldsTest::Outer()");
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->m_Holds, 4u);
    EXPECT_GE(outer->m_MaxNs, 3'000'000u);
    EXPECT_GE(outer->m_TotalNs, outer->m_MaxNs);
    uint64_t inBuckets = 0;
    for (uint64_t b : outer->m_Buckets)
        inBuckets += b;
    EXPECT_EQ(inBuckets, 4u);
    EXPECT_EQ(outer->m_Buckets[QelHoldBucket(outer->m_MaxNs)] >= 1, true);
    EXPECT_EQ(FiguresOf(all, "QelLockHoldsTest::Inner()"), nullptr);
    const CQelLockHoldFigures* unnamed = FiguresOf(all, "(unnamed)");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->m_Holds, unnamedBefore + 1);

    // The report names the holder, its count and its buckets.
    bool reported = false;
    for (const std::string& line : QelLockHoldReport(1000))
        reported = reported || line.rfind("lock hold QelLockHoldsTest::Outer(): n=4 ", 0) == 0;
    EXPECT_TRUE(reported);

    QelResetLockHolds();
    EXPECT_EQ(FiguresOf(QelLockHoldFigures(), "QelLockHoldsTest::Outer()"), nullptr);
}

// Threads taking the lock at once lose no count.
TEST(QelLockHoldsTest, ConcurrentHoldersAreAllCounted) {
    QelResetLockHolds();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            CQelWin32Locker locker(g_QelGlobalLock, CQelString("QelLockHoldsTest::Worker()"));
            for (int i = 0; i < 1000; ++i) {
                locker.Lock(-1);
                locker.UnLock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    const std::vector<CQelLockHoldFigures> all = QelLockHoldFigures();
    const CQelLockHoldFigures* f = FiguresOf(all, "QelLockHoldsTest::Worker()");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->m_Holds, 4000u);
}

// A take that found the lock held counts its wait for its own holder: the
// thread that held it 30 ms waited for nothing, the one behind it about as
// long as that hold, and a nested take adds no wait of its own.
TEST(QelLockHoldsTest, ATakeThatWaitsCountsItsWaitForItsHolder) {
    QelResetLockHolds();
    std::atomic<bool> held{false};
    std::thread first([&] {
        CQelWin32Locker locker(g_QelGlobalLock, CQelString("QelLockHoldsTest::Early()"));
        locker.Lock(-1);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        locker.UnLock();
    });
    while (!held)
        std::this_thread::yield();
    {
        CQelWin32Locker late(g_QelGlobalLock, CQelString("QelLockHoldsTest::Late()"));
        CQelWin32Locker nested(g_QelGlobalLock, CQelString("QelLockHoldsTest::Nested()"));
        ASSERT_EQ(late.Lock(-1), 0);
        ASSERT_EQ(nested.Lock(-1), 0);
        nested.UnLock();
        late.UnLock();
    }
    first.join();
    const std::vector<CQelLockHoldFigures> all = QelLockHoldFigures();
    const CQelLockHoldFigures* early = FiguresOf(all, "QelLockHoldsTest::Early()");
    const CQelLockHoldFigures* late = FiguresOf(all, "QelLockHoldsTest::Late()");
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    EXPECT_LT(early->m_WaitNs, 20'000'000u);
    EXPECT_GE(late->m_WaitNs, 20'000'000u);
    EXPECT_EQ(FiguresOf(all, "QelLockHoldsTest::Nested()"), nullptr);
    bool reported = false;
    for (const std::string& line : QelLockHoldReport(1000))
        reported = reported || (line.rfind("lock hold QelLockHoldsTest::Late(): n=1 ", 0) == 0 &&
                                line.find(" waited=") != std::string::npos);
    EXPECT_TRUE(reported);
}
