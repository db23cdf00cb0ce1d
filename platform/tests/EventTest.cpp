#include "platform/Event.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(EventTest, ManualEventLetsEveryWaiterThroughUntilReset) {
    CPlatformEvent stop(true, false);
    ASSERT_TRUE(stop.IsValid());
    EXPECT_EQ(stop.Wait(0), kPlatformWaitTimeout);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (stop.Wait(10000) == kPlatformWaitObject0)
                ++through;
        });
    EXPECT_TRUE(stop.Set());
    EXPECT_TRUE(stop.Set()) << "setting a set event changes nothing";
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(through, 4);
    EXPECT_EQ(stop.Wait(0), kPlatformWaitObject0) << "a wait does not consume it";
    EXPECT_TRUE(stop.Reset());
    EXPECT_EQ(stop.Wait(20), kPlatformWaitTimeout);
}

TEST(EventTest, AutomaticEventLetsOneWaiterThroughPerSet) {
    CPlatformEvent work(false, true);
    EXPECT_EQ(work.Wait(0), kPlatformWaitObject0);
    EXPECT_EQ(work.Wait(0), kPlatformWaitTimeout) << "the first wait consumed it";
    work.Set();
    work.Set();
    EXPECT_EQ(work.Wait(0), kPlatformWaitObject0);
    EXPECT_EQ(work.Wait(0), kPlatformWaitTimeout) << "two sets of a set event are one";
}

TEST(EventTest, WaitAnyAnswersTheSignalledIndex) {
    CPlatformEvent stop(true, false), work(false, false);
    CPlatformEvent* both[] = {&stop, &work};
    EXPECT_EQ(PlatformWaitAny(both, 2, 10), kPlatformWaitTimeout);
    work.Set();
    EXPECT_EQ(PlatformWaitAny(both, 2, 0), kPlatformWaitObject0 + 1);
    EXPECT_EQ(PlatformWaitAny(both, 2, 0), kPlatformWaitTimeout) << "the automatic event was consumed";
    stop.Set();
    work.Set();
    EXPECT_EQ(PlatformWaitAny(both, 2, 0), kPlatformWaitObject0) << "the lowest index wins";
    EXPECT_TRUE(work.IsSet()) << "only the answered event is consumed";
    EXPECT_EQ(PlatformWaitAny(both, 0, 0), kPlatformWaitFailed);
    std::thread setter([&] { work.Set(); });
    CPlatformEvent* justWork[] = {&work};
    EXPECT_EQ(PlatformWaitAny(justWork, 1, 10000), kPlatformWaitObject0);
    setter.join();
}
