// A periodic timer on a socket thread that serves busy echo connections on
// loopback still fires at most of its periods: a long pass over the thread's
// sockets does not hold its timers back past their due times. The exact
// share is measured by bench/SockThreadTimerBench.cpp; the bound here is
// loose enough for a loaded machine and a sanitizer build, and well above
// what a thread that runs its timers only after the whole pass reaches.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "foundation/net/SocketsClock.h"
#include "tests/support/BusyTimerScene.h"

namespace {

// the sanitizers slow every socket's turn, and ThreadSanitizer most; a
// machine busy with other work takes a share of the periods as well (0.67
// was seen beside a parallel test run)
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kLeastShare = 0.25;
#else
constexpr double kLeastShare = 0.5;
#endif

TEST(BusySockThreadTimers, PeriodicTimerFiresAtMostOfItsPeriodsWhileTheThreadServesSockets) {
    ::signal(SIGPIPE, SIG_IGN);
    // A thread that holds its timers back fails every run; a machine busy
    // with other work can take the share of one run, so up to three are run.
    zt_busy_timer::Result r;
    for (int run = 0; run < 3; run++) {
        QelSocketsClockStart();
        // two threads of 60 echo sockets each, a 5 ms timer on each, for 1.5 s
        r = {};
        bool ran = zt_busy_timer::Run(2, 30, 5000, 1500, &r);
        QelSocketsClockStop();
        ASSERT_TRUE(ran) << "could not set up the loopback connections";
        ASSERT_GT(r.echoedBytes, 0) << "the connections carried nothing";
        std::printf("fired %lld of %lld periods, longest gap %lld ms\n", (long long)r.fired,
                    (long long)r.periods, (long long)(r.longestGapMicros / 1000));
        if (r.Ratio() >= kLeastShare)
            break;
    }
    EXPECT_GE(r.Ratio(), kLeastShare)
        << "the timers fired at " << r.fired << " of " << r.periods << " periods";
}

} // namespace
