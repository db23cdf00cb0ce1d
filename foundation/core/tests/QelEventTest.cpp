#include "foundation/core/QelEvent.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelOnceGuard.h"
#include "foundation/core/QelSemaphore.h"

namespace {

// Waits until n threads are inside Wait (the event counts them).
void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

} // namespace

TEST(QelEventTest, ManualEventBuiltSetLetsEveryWaitThroughUntilReset) {
    CQelEvent stop(true, true);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stop.Wait(0));
    EXPECT_TRUE(stop.Reset());
    EXPECT_FALSE(stop.Wait(20));
    std::vector<std::thread> waiters;
    std::atomic<int> through{0};
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { through += stop.Wait(10000) ? 1 : 0; });
    Settle();
    stop.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(through, 4);
    EXPECT_TRUE(stop.Wait(0));
}

TEST(QelEventTest, PulsingEventLetsTheCurrentWaitersThroughThenCloses) {
    CQelEvent pulse(false, true);
    EXPECT_FALSE(pulse.Wait(0)) << "a pulsing event is never built set";
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] { through += pulse.Wait(10000) ? 1 : 0; });
    while (pulse.GetWaiters() < 2)
        std::this_thread::yield();
    pulse.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(through, 2);
    EXPECT_FALSE(pulse.Wait(50)) << "closed again after the waiters passed";
    EXPECT_FALSE(pulse.Reset());
}

TEST(QelEventTest, PulseWithNobodyWaitingIsForgotten) {
    CQelEvent pulse(false, false);
    pulse.Set();
    EXPECT_FALSE(pulse.Wait(100));
}

TEST(QelEventTest, HandlesCanBeWaitedOnTogether) {
    CQelEvent stop(true, false), work(true, false);
    CPlatformEvent* both[] = {stop.GetHandle(), work.GetHandle()};
    EXPECT_EQ(PlatformWaitAny(both, 2, 10), kPlatformWaitTimeout);
    std::thread setter([&] { work.Set(); });
    EXPECT_EQ(PlatformWaitAny(both, 2, 10000), kPlatformWaitObject0 + 1);
    setter.join();
    stop.Set();
    EXPECT_EQ(PlatformWaitAny(both, 2, 0), kPlatformWaitObject0);
}

TEST(QelSemaphoreTest, MaximumTwoBuiltFullGivesTwoCounts) {
    CQelSemaphore sem(2, -1);
    EXPECT_EQ(sem.Wait(0), 0);
    EXPECT_EQ(sem.Wait(-1), 0);
    EXPECT_EQ(sem.Wait(0), 258);
    EXPECT_EQ(sem.GetUseCount(), 3);
    sem.Release(5); // past the maximum: refused
    EXPECT_EQ(sem.GetUseCount(), 3);
    sem.Release(1);
    EXPECT_EQ(sem.GetUseCount(), 2);
    EXPECT_EQ(sem.Wait(0), 0);
    sem.Release(2);
}

TEST(QelSemaphoreTest, HeapSemaphoreFreesItselfWithItsLastUse) {
    // One count taken; giving back two (the wait's and the owner's share)
    // brings the use count to 0 and frees it, which the leak check sees.
    auto* sem = new CQelSemaphore(2, 1);
    ASSERT_EQ(sem->Wait(0), 0);
    EXPECT_EQ(sem->GetUseCount(), 2);
    sem->Release(2);
}

// The system's use: a bound on how many threads run a step at once; each
// release follows the same thread's wait.
TEST(QelSemaphoreTest, ReleaseLetsTheNextWaiterIn) {
    CQelSemaphore sem(1, -1);
    ASSERT_EQ(sem.Wait(-1), 0);
    int32_t got = -2;
    std::thread waiter([&] {
        got = sem.Wait(10000);
        sem.Release(1);
    });
    Settle();
    EXPECT_EQ(got, -2) << "the only count is taken";
    sem.Release(1);
    waiter.join();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(sem.GetUseCount(), 1);
}

TEST(QelOnceGuardTest, OneCallerInitialisesTheOthersWaitForIt) {
    static std::atomic<int32_t> s_Word{0};
    std::atomic<bool> initialised{false};
    std::atomic<int> initialisers{0};
    std::atomic<int> sawUnfinished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            CQelOnceGuard guard(&s_Word);
            if (guard.Begin()) {
                ++initialisers;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                initialised = true;
                EXPECT_TRUE(guard.Done());
            } else if (!initialised) {
                ++sawUnfinished;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(initialisers, 1);
    EXPECT_EQ(sawUnfinished, 0);
    EXPECT_EQ(s_Word, 2);
    CQelOnceGuard late(&s_Word);
    EXPECT_FALSE(late.Begin());
    EXPECT_FALSE(late.Done());
}

TEST(QelOnceGuardTest, InitialisationThatThrowsStillEndsTheWait) {
    static std::atomic<int32_t> s_Word{0};
    try {
        CQelOnceGuard guard(&s_Word);
        ASSERT_TRUE(guard.Begin());
        EXPECT_TRUE(guard.Begin()) << "asked again, the answer stays";
        throw std::runtime_error("init failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(s_Word, 2);
    CQelOnceGuard next(&s_Word);
    EXPECT_FALSE(next.Begin());
}
