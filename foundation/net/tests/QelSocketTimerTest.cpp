#include "foundation/net/QelSocketTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelGlobalLocks.h"
#include "foundation/net/QelConnectionInTimeCharacteristics.h"
#include "foundation/net/SocketsClock.h"
#include "platform/Clock.h"

namespace {

// ---- due-time queue against an ordered multimap

TEST(SockTimerQueue, RandomInsertsAndRemovalsKeepHeapOrder) {
    CQelSockTimerQueue q;
    std::multimap<int64_t, CQelSockTimerQueue::Node*> model;
    std::mt19937 rng(7);
    std::vector<CQelSockTimerQueue::Node*> live;
    for (int round = 0; round < 3000; round++) {
        int op = int(rng() % 3);
        if (op < 2 || live.empty()) {
            int64_t key = int64_t(rng() % 500);
            auto* n = q.Insert(key, nullptr);
            model.emplace(key, n);
            live.push_back(n);
        } else {
            size_t i = rng() % live.size();
            CQelSockTimerQueue::Node* n = live[i];
            for (auto it = model.begin(); it != model.end(); ++it) {
                if (it->second == n) {
                    model.erase(it);
                    break;
                }
            }
            q.Remove(n);
            live.erase(live.begin() + long(i));
        }
        ASSERT_TRUE(q.CheckOrder());
        ASSERT_EQ(q.GetCount(), int64_t(model.size()));
        if (!model.empty()) {
            ASSERT_EQ(q.Top()->m_Key, model.begin()->first);
        }
    }
    int64_t key, last = -1;
    CQelSocketTimer* t;
    while (q.PopMin(&key, &t)) {
        ASSERT_GE(key, last);
        last = key;
    }
    EXPECT_EQ(q.GetCount(), 0);
    EXPECT_FALSE(q.PopMin(&key, &t));
}

// ---- timers on a fake clock

class RecordingTimers : public CQelSocketTimers {
public:
    void WakeOwner() override { m_nWakes++; }
    int m_nWakes = 0;
};

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        QelSocketsClockStart();
    }
    void TearDown() override {
        QelSocketsClockStop();
        PlatformSetClock(nullptr);
    }
    void AdvanceUs(int64_t us) { m_Clock.m_Micro += us; }
    CPlatformFakeClock m_Clock;
    RecordingTimers m_Set;
};

struct Owner {
    std::vector<std::string>* log;
    int32_t stopAt = -1;
    CQelSocketTimer* self = nullptr;
    void OnTimer(int32_t n) {
        log->push_back("t" + std::to_string(n));
        if (stopAt == n && self)
            self->Stop();
    }
};

TEST_F(TimerTest, PeriodicTimersFireInDueOrderAndTheRightNumberOfTimes) {
    std::vector<std::string> log;
    Owner owner{&log};
    CQelSockTimerT<Owner> a(&owner, 1), b(&owner, 2);
    a.Attach(&m_Set);
    b.Attach(&m_Set);
    a.SetTimer(3000, 0);
    b.SetTimer(5000, 0);
    for (int ms = 1; ms <= 15; ms++) {
        AdvanceUs(1000);
        m_Set.RunDue();
    }
    // a at 3,6,9,12,15 ms; b at 5,10,15 ms (equal due times in either order)
    int na = 0, nb = 0;
    for (auto& s : log)
        (s == "t1" ? na : nb)++;
    EXPECT_EQ(na, 5);
    EXPECT_EQ(nb, 3);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "t1");
    EXPECT_EQ(log[1], "t2");
    EXPECT_EQ(log[2], "t1");
    EXPECT_TRUE(a.IsEnabled());
}

TEST_F(TimerTest, TimerThatFellBehindFiresOnceThenKeepsNewPhase) {
    std::vector<std::string> log;
    Owner owner{&log};
    CQelSockTimerT<Owner> a(&owner, 1);
    a.Attach(&m_Set);
    a.SetTimer(1000, 0);
    AdvanceUs(3500); // more than three periods late
    m_Set.RunDue();
    EXPECT_EQ(log.size(), 1u);
    m_Set.RunDue();
    EXPECT_EQ(log.size(), 1u) << "no second firing in the same moment";
    AdvanceUs(999);
    m_Set.RunDue();
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(TimerTest, StopInsideHandlerMakesOneShotAndEqualDueTimesFireInOnePass) {
    std::vector<std::string> log;
    Owner owner{&log};
    CQelSockTimerT<Owner> a(&owner, 1), b(&owner, 2);
    owner.stopAt = 1;
    owner.self = &a;
    a.Attach(&m_Set);
    b.Attach(&m_Set);
    a.SetTimer(2000, 0);
    b.SetTimer(2000, 0);
    AdvanceUs(2000);
    m_Set.RunDue();
    EXPECT_EQ(log.size(), 2u);
    for (int i = 0; i < 5; i++) {
        AdvanceUs(2000);
        m_Set.RunDue();
    }
    EXPECT_FALSE(a.IsEnabled());
    EXPECT_EQ(std::count(log.begin(), log.end(), "t1"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "t2"), 6);
}

struct Thrower : CQelSocketTimer {
    int fired = 0;
    void OnTimer() override {
        fired++;
        throw "handler failed";
    }
};

TEST_F(TimerTest, ThrowingHandlerStaysArmedAndDetachStopsIt) {
    Thrower t;
    t.Attach(&m_Set);
    t.SetTimer(1000, 0);
    for (int i = 0; i < 3; i++) {
        AdvanceUs(1000);
        m_Set.RunDue();
    }
    EXPECT_EQ(t.fired, 3);
    EXPECT_TRUE(t.IsEnabled());
    t.Detach();
    EXPECT_FALSE(t.IsEnabled());
    AdvanceUs(5000);
    m_Set.RunDue();
    EXPECT_EQ(t.fired, 3);
    EXPECT_EQ(m_Set.m_Queue.GetCount(), 0);
}

TEST_F(TimerTest, SetTimerWakesOnlyWhenArmingOrShortening) {
    struct Case {
        const char* name;
        int64_t first; // 0: leave disarmed
        int64_t second;
        int32_t wakeMode;
        int wakes;
        bool armed;
    };
    const Case cases[] = {
        {"zero period on a disarmed timer", 0, 0, 1, 0, false},
        {"arming with mode 1", 0, 5000, 1, 1, true},
        {"shortening with mode 1", 5000, 1000, 1, 1, true},
        {"lengthening with mode 1", 5000, 9000, 1, 0, true},
        {"keeping the period with mode 1", 5000, 0, 1, 0, true},
        {"lengthening with mode 2", 5000, 9000, 2, 1, true},
        {"shortening with mode 0", 5000, 1000, 0, 0, true},
        {"negative period disarms", 5000, -1, 2, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTimers set;
        Thrower t;
        t.Attach(&set);
        if (c.first)
            t.SetTimer(c.first, 0);
        t.SetTimer(c.second, c.wakeMode);
        EXPECT_EQ(set.m_nWakes, c.wakes);
        EXPECT_EQ(t.IsEnabled(), c.armed);
    }
}

TEST_F(TimerTest, WaitTimeoutFollowsTheNextArmedTimer) {
    Thrower a, b;
    a.Attach(&m_Set);
    b.Attach(&m_Set);
    EXPECT_EQ(m_Set.TimeoutMicros(20'000'000), 20'000'000);
    a.SetTimer(50'000, 0);
    b.SetTimer(10'000, 0);
    EXPECT_EQ(m_Set.TimeoutMicros(20'000'000), 10'000 + 998);
    AdvanceUs(4000);
    EXPECT_EQ(m_Set.TimeoutMicros(20'000'000), 6000 + 998);
    EXPECT_EQ(m_Set.TimeoutMicros(3000), 3000);
    b.Stop(); // its node goes at the next time-out
    EXPECT_EQ(m_Set.TimeoutMicros(20'000'000), 46'000 + 998);
    EXPECT_EQ(m_Set.m_Queue.GetCount(), 1);
    AdvanceUs(100'000);
    EXPECT_EQ(m_Set.TimeoutMicros(20'000'000), 998) << "an overdue timer does not wait";
}

TEST(TimerNoLibrary, TimerArmedWithoutLibraryNeverFires) {
    QelSocketsClockStop();
    EXPECT_EQ(QelSocketsLibNow(), -1);
    RecordingTimers set;
    Thrower t;
    t.Attach(&set);
    t.SetTimer(1000, 0);
    EXPECT_TRUE(t.IsEnabled());
    EXPECT_EQ(t.GetDueTime(), -1);
    set.RunDue();
    EXPECT_EQ(t.fired, 0);
    EXPECT_EQ(set.m_Queue.GetCount(), 0);
}

// Every socket of every thread arms its timers and keeps its rate history
// all the time: neither may wait for the library's process-wide lock, which
// guards the shared node pools and is held elsewhere meanwhile. (Both took
// their nodes from such a pool under that lock.)
TEST_F(TimerTest, TimersAndRateHistoriesGoOnWhileTheLibraryLockIsHeldElsewhere) {
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        CQelGlobalLockScope lock;
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!held)
        std::this_thread::yield();
    auto work = std::async(std::launch::async, [this] {
        Owner owner{nullptr};
        std::vector<std::unique_ptr<CQelSockTimerT<Owner>>> timers;
        for (int32_t i = 0; i < 64; i++) {
            timers.push_back(std::make_unique<CQelSockTimerT<Owner>>(&owner, i));
            timers.back()->Attach(&m_Set);
        }
        for (int32_t round = 0; round < 20; round++)
            for (auto& t : timers)
                t->SetTimer(1000 + round, 0);
        bool ordered = m_Set.m_Queue.CheckOrder() && m_Set.m_Queue.GetCount() == 64;
        timers.clear(); // detached: their nodes leave the queue
        CQelSocketRateHistory history;
        bool made = history.Create(kQelRateLadderSizes, 0, 0);
        for (int64_t second = 1; second <= 300; second++)
            history.Update(second * 10, second * 20);
        return ordered && made && m_Set.m_Queue.GetCount() == 0;
    });
    bool ready = work.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release = true;
    holder.join();
    EXPECT_TRUE(ready) << "a timer or a rate history waited for the library lock";
    EXPECT_TRUE(work.get());
}

TEST(TimerNoLibrary, LibraryClockGrowsFromZero) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    QelSocketsClockStart();
    EXPECT_EQ(QelSocketsLibNow(), 0);
    clock.AdvanceMs(3);
    EXPECT_EQ(QelSocketsLibNow(), 3000);
    QelSocketsClockStop();
    PlatformSetClock(nullptr);
}

TEST(TimerNoLibrary, SetDestructionDetachesItsTimers) {
    Thrower t;
    {
        RecordingTimers set;
        t.Attach(&set);
        t.SetTimer(1000, 0);
    }
    EXPECT_EQ(t.GetSet(), nullptr);
    EXPECT_FALSE(t.IsEnabled());
}

} // namespace
