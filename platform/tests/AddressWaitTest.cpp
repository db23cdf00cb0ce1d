// Sleeping on a word and waking its sleepers: no wake-up lost to the race
// between a waiter's look and its sleep, and one wake for all of them.
#include "platform/AddressWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

TEST(AddressWaitTest, AWordThatChangedEndsTheWaitAtOnceAndAWakeEndsASleepingOne) {
    std::atomic<uint32_t> word{7};
    PlatformWaitOnAddress(word, 6); // already changed: no sleep

    // A waiter that looks again after each wake-up, as callers do, ends
    // once the word changes and the change is announced, whichever of the
    // two threads gets there first.
    for (int round = 0; round < 200; ++round) {
        std::atomic<uint32_t> turn{0};
        std::thread waiter([&] {
            for (uint32_t seen; (seen = turn.load()) == 0;)
                PlatformWaitOnAddress(turn, seen);
        });
        turn.store(1);
        PlatformWakeByAddressAll(turn);
        waiter.join();
        EXPECT_EQ(turn.load(), 1u);
    }
}

TEST(AddressWaitTest, OneWakeEndsTheWaitsOfEveryThreadOnTheWord) {
    std::atomic<uint32_t> word{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            while (word.load() == 0)
                PlatformWaitOnAddress(word, 0);
            ended.fetch_add(1);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // most are asleep by now
    word.store(1);
    PlatformWakeByAddressAll(word);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(ended.load(), 4);
}
