#include "platform/Mutex.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(MutexTest, RecursiveTakesNeedOneReleaseEach) {
    CPlatformMutex mutex;
    ASSERT_TRUE(mutex.IsValid());
    EXPECT_EQ(mutex.Lock(-1), kPlatformWaitObject0);
    EXPECT_EQ(mutex.Lock(0), kPlatformWaitObject0);
    EXPECT_TRUE(mutex.Unlock());
    int32_t other = -2;
    std::thread([&] { other = mutex.Lock(0); }).join();
    EXPECT_EQ(other, kPlatformWaitTimeout) << "still held once";
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock()) << "a release without a take is refused";
    std::thread([&] {
        other = mutex.Lock(0);
        mutex.Unlock();
    }).join();
    EXPECT_EQ(other, kPlatformWaitObject0);
}

TEST(MutexTest, NonOwnerReleaseIsRefusedAndChangesNothing) {
    CPlatformMutex mutex;
    ASSERT_EQ(mutex.Lock(-1), kPlatformWaitObject0);
    bool released = true;
    std::thread([&] { released = mutex.Unlock(); }).join();
    EXPECT_FALSE(released);
    EXPECT_TRUE(mutex.HeldByCaller());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.HeldByCaller());
}

TEST(MutexTest, TimedTakeWaitsForTheHolder) {
    CPlatformMutex mutex;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        mutex.Lock(-1);
        held = true;
        while (!done)
            std::this_thread::yield();
        mutex.Unlock();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(mutex.Lock(30), kPlatformWaitTimeout);
    done = true;
    EXPECT_EQ(mutex.Lock(10000), kPlatformWaitObject0);
    EXPECT_TRUE(mutex.Unlock());
    holder.join();
}

TEST(MutexTest, OwnerThatEndedLeavesAnAbandonedMutexTakenOnce) {
    CPlatformMutex mutex;
    std::thread([&] {
        mutex.Lock(-1);
        mutex.Lock(-1);
    }).join();
    EXPECT_EQ(mutex.Lock(1000), kPlatformWaitAbandoned);
    EXPECT_TRUE(mutex.HeldByCaller());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.HeldByCaller()) << "the dead owner's second take is gone";
}

TEST(MutexTest, InitiallyOwnedBelongsToItsCreator) {
    CPlatformMutex mutex(true);
    EXPECT_TRUE(mutex.HeldByCaller());
    int32_t other = -2;
    std::thread([&] { other = mutex.Lock(0); }).join();
    EXPECT_EQ(other, kPlatformWaitTimeout);
    EXPECT_TRUE(mutex.Unlock());
}
