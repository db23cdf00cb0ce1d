#include "platform/Semaphore.h"

#include <gtest/gtest.h>
#include <thread>

TEST(SemaphoreTest, CountsBetweenZeroAndTheMaximum) {
    CPlatformSemaphore sem(2, 2);
    ASSERT_TRUE(sem.IsValid());
    EXPECT_EQ(sem.Wait(0), kPlatformWaitObject0);
    EXPECT_EQ(sem.Wait(-1), kPlatformWaitObject0);
    EXPECT_EQ(sem.Wait(0), kPlatformWaitTimeout);
    EXPECT_EQ(sem.Wait(20), kPlatformWaitTimeout);
    EXPECT_FALSE(sem.Release(3)) << "past the maximum";
    EXPECT_FALSE(sem.Release(0));
    EXPECT_TRUE(sem.Release(2));
    EXPECT_FALSE(sem.Release(1));
    EXPECT_EQ(sem.Wait(0), kPlatformWaitObject0);
}

TEST(SemaphoreTest, ReleaseWakesAWaiter) {
    CPlatformSemaphore sem(1, 0);
    int32_t got = -2;
    std::thread waiter([&] { got = sem.Wait(10000); });
    EXPECT_TRUE(sem.Release(1));
    waiter.join();
    EXPECT_EQ(got, kPlatformWaitObject0);
}

TEST(SemaphoreTest, BadCountsMakeNoSemaphore) {
    EXPECT_FALSE(CPlatformSemaphore(0, 0).IsValid());
    EXPECT_FALSE(CPlatformSemaphore(2, 3).IsValid());
    CPlatformSemaphore closed(1, 1);
    closed.Close();
    EXPECT_EQ(closed.Wait(0), kPlatformWaitFailed);
}
