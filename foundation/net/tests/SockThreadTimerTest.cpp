// Timers served by a live socket thread on the real clock: the thread's wait
// follows the next due time, handlers run on that thread, timers may be armed
// and stopped from handlers or from another thread, and none fires before
// its due time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/core/QelEvent.h"
#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/SocketsClock.h"

namespace {

constexpr int kTicks = 20;
constexpr int64_t kTickPeriod = 10000; // 10 ms
constexpr int64_t kSlowPeriod = 25000;
constexpr int64_t kOneShotPeriod = 30000;

struct Scene {
    CQelSockThread* thread = nullptr;
    CQelSocketTimer* tick = nullptr;
    CQelSocketTimer* slow = nullptr;
    CQelSocketTimer* oneShot = nullptr;
    int64_t started = 0;
    int64_t oneShotArmed = 0;
    std::vector<int64_t> tickTimes;
    int slowCount = 0;
    int oneShotCount = 0;
    int64_t oneShotTime = 0;
    std::vector<std::thread::id> threads;

    void OnTimer(int32_t n) {
        int64_t now = QelSocketsLibNow();
        threads.push_back(std::this_thread::get_id());
        if (n == 1) {
            tickTimes.push_back(now);
            if (tickTimes.size() == 5) {
                oneShotArmed = now;
                oneShot->SetTimer(kOneShotPeriod, 1);
            }
            if (tickTimes.size() == size_t(kTicks)) {
                tick->Stop();
                slow->Stop();
                thread->DecKeepRunning(); // nothing left to serve: the thread ends
            }
        } else if (n == 2) {
            slowCount++;
        } else {
            oneShotCount++;
            oneShotTime = now;
            oneShot->Stop();
        }
    }
};

TEST(SockThreadTimers, TimersRunOnTheLiveThreadInDueOrderAndNeverEarly) {
    QelSocketsClockStart();
    {
        CQelSockThread thread;
        Scene scene;
        CQelSockTimerT<Scene> tick(&scene, 1), slow(&scene, 2), oneShot(&scene, 3);
        scene.thread = &thread;
        scene.tick = &tick;
        scene.slow = &slow;
        scene.oneShot = &oneShot;
        for (CQelSocketTimer* t : {&tick, &slow, &oneShot})
            t->Attach(thread.GetSockets());
        thread.IncKeepRunning();
        scene.started = QelSocketsLibNow();
        tick.SetTimer(kTickPeriod, 0);
        slow.SetTimer(kSlowPeriod, 0);
        ASSERT_TRUE(thread.Start());
        // the default wait is 20 s: only a wait that follows the timers ends in time
        ASSERT_TRUE(thread.WaitFinished(60000));
        EXPECT_EQ(thread.ExitCode(), 0);

        ASSERT_EQ(scene.tickTimes.size(), size_t(kTicks));
        for (size_t i = 0; i < scene.tickTimes.size(); i++)
            EXPECT_GE(scene.tickTimes[i] - scene.started, int64_t(i + 1) * kTickPeriod) << "tick " << i;
        EXPECT_EQ(scene.oneShotCount, 1) << "armed from a handler, stopped by its own";
        EXPECT_GE(scene.oneShotTime - scene.oneShotArmed, kOneShotPeriod);
        EXPECT_GE(scene.slowCount, 1) << "due long before the last tick";
        EXPECT_FALSE(tick.IsEnabled());
        for (auto id : scene.threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    QelSocketsClockStop();
}

// What a caller's thread does to the timers of a connection served by a
// socket thread: arms, stops, re-attaches and reads them while that thread
// fires them (the sanitizer build checks that no field is shared unguarded).
struct Counter {
    std::atomic<int> fast{0};
    CQelEvent marker{true, false};
    void OnTimer(int32_t n) {
        if (n == 1)
            fast++;
        else
            marker.Set();
    }
};

TEST(SockThreadTimers, TimersArmedAndStoppedFromAnotherThread) {
    QelSocketsClockStart();
    {
        CQelSockThread thread;
        Counter counter;
        CQelSockTimerT<Counter> fast(&counter, 1), marker(&counter, 2);
        fast.Attach(thread.GetSockets());
        marker.Attach(thread.GetSockets());
        thread.IncKeepRunning();
        ASSERT_TRUE(thread.Start());

        for (int i = 0; i < 300; i++) {
            fast.SetTimer(1000 + (i % 3) * 500, i % 3);
            if (i % 4 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(700));
            if (fast.IsEnabled() && fast.GetPeriod() > 0)
                fast.Stop();
            if (i % 50 == 49) {
                fast.Detach();
                fast.Attach(thread.GetSockets());
            }
        }

        // armed from here, it fires there: the wake ends the thread's 20 s wait
        int before = counter.fast.load();
        fast.SetTimer(1000, 1);
        for (int i = 0; i < 5000 && counter.fast.load() == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(counter.fast.load(), before) << "a timer armed from another thread never fired";

        // stopped from here: once a later timer has fired, it fires no more
        fast.Stop();
        marker.SetTimer(2000, 1);
        ASSERT_TRUE(counter.marker.Wait(5000));
        marker.Stop();
        int settled = counter.fast.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(counter.fast.load(), settled) << "a stopped timer went on firing";
        EXPECT_FALSE(fast.IsEnabled());

        thread.DecKeepRunning();
        thread.Wake();
        ASSERT_TRUE(thread.WaitFinished(60000));
        EXPECT_EQ(thread.ExitCode(), 0);
    }
    QelSocketsClockStop();
}

} // namespace
