// The cipher pool's threads: as many as the processors allow (1 to 32),
// every queued packet worked on once by one of them, a failing work losing
// only its packet, and the stop ending every thread, idle or busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "service/vpn/VpnCipherPool.h"
#include "service/vpn/core/VpnRecord.h"

namespace {

std::vector<uint8_t> Datagram(uint32_t salt) {
    std::vector<uint8_t> d(size_t(kVpnHeaderSize + 40), 0x45);
    VpnRecord r(d.data());
    r.SetLength(40);
    r.SetSalt(salt);
    return d;
}

template <class F> bool WaitFor(F done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(VpnCipherPool, MakesOneThreadPerProcessorWithinItsBounds) {
    const int32_t n = VpnCipherThreadCount();
    EXPECT_GE(n, 1);
    EXPECT_LE(n, CVpnCipherPool::kMostThreads);
    CVpnCipherPool pool(100, [](sVpnDataPacket&) {});
    EXPECT_EQ(pool.ThreadCount(), n);
    EXPECT_EQ(pool.Packets().Free(), 100u);
    CVpnCipherPool many(
        10, [](sVpnDataPacket&) {}, 100);
    EXPECT_EQ(many.ThreadCount(), CVpnCipherPool::kMostThreads);
    EXPECT_TRUE(many.Stop());
    EXPECT_EQ(many.ThreadCount(), 0);
}

TEST(VpnCipherPool, EveryQueuedPacketIsWorkedOnOnceAndAFailingWorkLosesOnlyItsPacket) {
    std::mutex lock;
    std::multiset<uint32_t> seen;
    std::set<std::thread::id> threads;
    CVpnCipherPool pool(
        100,
        [&](sVpnDataPacket& p) {
            const uint32_t salt = VpnRecord(p.m_Data.get()).Salt();
            {
                std::lock_guard<std::mutex> g(lock);
                seen.insert(salt);
                threads.insert(std::this_thread::get_id());
            }
            if (salt % 97 == 0)
                throw 1;
        },
        4);
    ASSERT_EQ(pool.ThreadCount(), 4);
    // two senders, paced so the pool never has to overwrite
    std::atomic<uint32_t> accepted{0};
    auto send = [&](uint32_t from) {
        for (uint32_t s = from; s < from + 1000; s++) {
            const std::vector<uint8_t> d = Datagram(s);
            while (pool.Packets().Queued() > 50)
                std::this_thread::yield();
            if (pool.Enqueue(d.data(), d.size(), 0x7F000001, 10004))
                accepted++;
        }
    };
    std::thread a(send, 1), b(send, 5001);
    a.join();
    b.join();
    ASSERT_TRUE(WaitFor([&] { return pool.Processed() + pool.Packets().Overwritten() == accepted.load(); }));
    EXPECT_EQ(accepted.load(), 2000u);
    EXPECT_EQ(pool.Packets().Overwritten(), 0u);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(seen.size(), 2000u);
    for (uint32_t s : {1u, 1000u, 5001u, 6000u, 97u * 5u})
        EXPECT_EQ(seen.count(s), 1u) << s;
    EXPECT_GE(threads.size(), 1u);
    EXPECT_EQ(pool.Packets().Free(), 100u) << "every packet went back to the free list";
}

TEST(VpnCipherPool, StopEndsIdleAndBusyThreads) {
    std::atomic<int> inWork{0};
    std::atomic<bool> release{false};
    {
        CVpnCipherPool idle(
            10, [](sVpnDataPacket&) {}, 3);
        EXPECT_TRUE(idle.Stop());
    }
    CVpnCipherPool busy(
        10,
        [&](sVpnDataPacket&) {
            inWork++;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        2);
    for (uint32_t s = 1; s <= 5; s++) {
        const std::vector<uint8_t> d = Datagram(s);
        busy.Enqueue(d.data(), d.size(), 1, 2);
    }
    ASSERT_TRUE(WaitFor([&] { return inWork.load() == 2; }));
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    // the stop waits for the packets in hand, then the threads end without
    // taking the three still queued
    EXPECT_TRUE(busy.Stop());
    later.join();
    EXPECT_EQ(inWork.load(), 2);
    EXPECT_EQ(busy.ThreadCount(), 0);
}

} // namespace

// An ordered pool opens on every thread at once, some packets taking much
// longer than others, and still works on them in the order they came; an
// open that throws skips only its packet's work, and the packets behind it
// go on. Without the order the work sees the quick packets overtake the
// slow ones.
TEST(VpnCipherPool, AnOrderedPoolWorksInQueueOrderWhateverTheOpenTakes) {
    constexpr uint32_t kCount = 400;
    std::mutex lock;
    std::vector<uint32_t> worked;
    std::atomic<int32_t> opening{0}, mostAtOnce{0};
    CVpnCipherPool pool(
        64,
        [&](sVpnDataPacket& p) {
            const uint32_t salt = VpnRecord(p.m_Data.get()).Salt();
            const int32_t now = ++opening;
            for (int32_t most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
            }
            // every seventh packet is slow to open; every 50th fails
            if (salt % 7 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            --opening;
            if (salt % 50 == 0)
                throw std::runtime_error("bad record");
        },
        [&](sVpnDataPacket& p) {
            std::lock_guard<std::mutex> g(lock);
            worked.push_back(VpnRecord(p.m_Data.get()).Salt());
        },
        4);
    for (uint32_t salt = 1; salt <= kCount; salt++) {
        const std::vector<uint8_t> d = Datagram(salt);
        // the queue is never let overflow, so that no datagram is overwritten
        ASSERT_TRUE(WaitFor([&] { return pool.Packets().Free() > 0; }));
        ASSERT_TRUE(pool.Enqueue(d.data(), d.size(), 0, 0));
    }
    ASSERT_TRUE(WaitFor([&] { return pool.Processed() == kCount; }));
    std::vector<uint32_t> expected;
    for (uint32_t salt = 1; salt <= kCount; salt++)
        if (salt % 50 != 0)
            expected.push_back(salt);
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(worked, expected);
    EXPECT_GT(mostAtOnce.load(), 1) << "the opens ran one at a time";
    EXPECT_EQ(pool.Packets().Free(), 64u);
}

// A burst queued without a wake-up per datagram reaches the takers with one
// WakeQueued: a taker asleep in its take wakes for it (it would otherwise
// sleep out its minute), takes up to kTakeMost at once, and the numbers of
// what it takes follow on from the last taken.
TEST(VpnPacketPool, ABurstQueuedWithoutWakeUpsIsTakenSeveralAtATimeAfterOneWake) {
    CVpnPacketPool pool(16);
    constexpr size_t kBurst = 10;
    std::atomic<size_t> got{0};
    std::atomic<uint64_t> firstOrder{99};
    std::thread taker([&] {
        sVpnDataPacket* p[CVpnPacketPool::kTakeMost];
        uint64_t order = 0;
        const size_t n = pool.TakeSome(p, CVpnPacketPool::kTakeMost, 60000, &order);
        firstOrder = order;
        got = n;
        for (size_t i = 0; i < n; i++)
            pool.Release(p[i]);
    });
    // the taker may or may not be asleep yet: both must end the same
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (uint32_t s = 1; s <= kBurst; s++) {
        const std::vector<uint8_t> d = Datagram(s);
        ASSERT_TRUE(pool.Enqueue(d.data(), d.size(), 1, 2, false));
    }
    pool.WakeQueued();
    ASSERT_TRUE(WaitFor([&] { return got.load() != 0; }, 20000)) << "the wake-up was lost";
    taker.join();
    EXPECT_EQ(got.load(), CVpnPacketPool::kTakeMost);
    EXPECT_EQ(firstOrder.load(), 0u);

    sVpnDataPacket* p[CVpnPacketPool::kTakeMost];
    uint64_t order = 0;
    size_t left = kBurst - got.load(), taken = got.load();
    while (left > 0) {
        const size_t n = pool.TakeSome(p, CVpnPacketPool::kTakeMost, 0, &order);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(order, taken) << "numbered on from the last taken";
        EXPECT_EQ(VpnRecord(p[0]->m_Data.get()).Salt(), uint32_t(taken + 1)) << "the oldest first";
        for (size_t i = 0; i < n; i++)
            pool.Release(p[i]);
        left -= n;
        taken += n;
    }
    EXPECT_EQ(pool.TakeSome(p, CVpnPacketPool::kTakeMost, 0, &order), 0u);
    EXPECT_EQ(pool.Free(), 16u);
}

// One WakeQueued for a burst reaches a taker for every kTakeMost of it: the
// first taker woken wakes the next while packets still wait, and so on, so
// that the burst is taken on as many threads as before though its sender
// made one wake-up (the takers would otherwise sleep out their minute).
TEST(VpnPacketPool, TheTakersOfABurstWakeEachOtherAfterOneWake) {
    constexpr size_t kTakers = 3;
    CVpnPacketPool pool(16);
    std::atomic<size_t> got{0}, woken{0};
    std::vector<std::thread> takers;
    for (size_t t = 0; t < kTakers; t++)
        takers.emplace_back([&] {
            sVpnDataPacket* p[CVpnPacketPool::kTakeMost];
            uint64_t order = 0;
            const size_t n = pool.TakeSome(p, CVpnPacketPool::kTakeMost, 60000, &order);
            woken++;
            got += n;
            // holds its packets until every taker was woken: none takes twice
            WaitFor([&] { return woken.load() == kTakers; }, 20000);
            for (size_t i = 0; i < n; i++)
                pool.Release(p[i]);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (uint32_t s = 1; s <= kTakers * CVpnPacketPool::kTakeMost; s++) {
        const std::vector<uint8_t> d = Datagram(s);
        ASSERT_TRUE(pool.Enqueue(d.data(), d.size(), 1, 2, false));
    }
    pool.WakeQueued();
    EXPECT_TRUE(WaitFor([&] { return woken.load() == kTakers; }, 20000)) << "a wake-up was not passed on";
    for (auto& t : takers)
        t.join();
    EXPECT_EQ(got.load(), kTakers * CVpnPacketPool::kTakeMost);
    EXPECT_EQ(pool.Free(), 16u);
}

// Bursts of every size from two senders, each woken once, through an
// ordered pool whose threads take several packets at a time: the work still
// sees every packet once, in the order they were queued.
TEST(VpnCipherPool, AnOrderedPoolKeepsTheQueueOrderForBurstsTakenSeveralAtATime) {
    constexpr uint32_t kCount = 3000;
    std::mutex lock;
    std::vector<uint32_t> worked;
    CVpnCipherPool pool(
        256,
        [&](sVpnDataPacket& p) {
            // some opens take longer, so that the takers finish out of turn
            if (VpnRecord(p.m_Data.get()).Salt() % 11 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        },
        [&](sVpnDataPacket& p) {
            std::lock_guard<std::mutex> g(lock);
            worked.push_back(VpnRecord(p.m_Data.get()).Salt());
        },
        4);
    std::mutex sending; // one sender queues a whole burst at a time
    std::atomic<uint32_t> next{1};
    auto send = [&](uint32_t seed) {
        std::mt19937 random(seed);
        for (;;) {
            std::lock_guard<std::mutex> g(sending);
            const uint32_t first = next.load();
            if (first > kCount)
                return;
            const uint32_t burst = std::min<uint32_t>(1 + random() % 32, kCount + 1 - first);
            // never let the queue overwrite: the test wants every packet
            while (pool.Packets().Free() < burst)
                std::this_thread::yield();
            for (uint32_t s = first; s < first + burst; s++) {
                const std::vector<uint8_t> d = Datagram(s);
                ASSERT_TRUE(pool.Enqueue(d.data(), d.size(), 0, 0, false));
            }
            pool.WakeQueued();
            next = first + burst;
        }
    };
    std::thread a(send, 1), b(send, 2);
    a.join();
    b.join();
    ASSERT_TRUE(WaitFor([&] { return pool.Processed() == kCount; }));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(worked.size(), size_t(kCount));
    for (uint32_t i = 0; i < kCount; i++)
        ASSERT_EQ(worked[i], i + 1) << "at " << i;
    EXPECT_EQ(pool.Packets().Free(), 256u);
}
