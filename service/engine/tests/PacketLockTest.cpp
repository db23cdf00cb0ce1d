// The packet threads' take of the global lock: it is the global lock (a
// holder elsewhere keeps it out, also beyond the short try), it nests on its
// own thread, and several takers together never hold it at once.
#include "service/engine/frame/PacketLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(PacketLockTest, WaitsForAHolderBeyondTheShortTry) {
    CQelWin32Locker holder(g_QelGlobalLock, "test holder");
    ASSERT_EQ(holder.Lock(-1), 0);
    std::atomic<bool> taken{false};
    std::thread taker([&] {
        CZePacketLock lock("test taker");
        lock.Lock();
        taken = true;
        lock.UnLock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well past the try
    EXPECT_FALSE(taken.load());
    holder.UnLock();
    taker.join();
    EXPECT_TRUE(taken.load());
}

TEST(PacketLockTest, NestsOnItsOwnThread) {
    CZePacketLock outer("test outer"), inner("test inner");
    outer.Lock();
    inner.Lock();
    inner.UnLock();
    std::atomic<bool> other{false};
    std::thread t([&] {
        CQelWin32Locker probe(g_QelGlobalLock, "test probe");
        other = probe.Lock(0) == 0;
        if (other)
            probe.UnLock();
    });
    t.join();
    EXPECT_FALSE(other.load()) << "the outer take still holds it";
    outer.UnLock();
}

TEST(PacketLockTest, TakersExcludeEachOther) {
    int64_t count = 0; // guarded by the lock alone
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            CZePacketLock lock("test counter");
            for (int i = 0; i < 20000; ++i) {
                lock.Lock();
                if (inside.fetch_add(1) != 0)
                    overlaps++;
                ++count;
                inside.fetch_sub(1);
                lock.UnLock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(count, 80000);
    EXPECT_EQ(overlaps.load(), 0);
}

} // namespace
