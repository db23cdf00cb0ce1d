// How many of its periods a socket thread's periodic timer fires while the
// thread serves busy echo connections on loopback (12 threads of 50
// echo sockets each, data both ways, a 20 ms timer on each thread), beside
// the same timer on threads that serve no connection (the reference).
// Prints, for each, the fired share of the elapsed periods and the longest
// gap between two firings, then the ratio of the two shares.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "foundation/net/SocketsClock.h"
#include "tests/support/BusyTimerScene.h"

namespace {

constexpr int kThreads = 12;
constexpr int kConnections = 25; // 50 sockets on each thread
constexpr int64_t kPeriod = 20000;

bool Report(const char* name, int connections, int runMillis, double* share) {
    zt_busy_timer::Result r;
    if (!zt_busy_timer::Run(kThreads, connections, kPeriod, runMillis, &r)) {
        std::printf("%-34s could not set up loopback connections\n", name);
        return false;
    }
    *share = r.Ratio();
    std::printf("%-34s fired %6lld of %6lld periods: %5.1f%%, longest gap %lld ms, echoed %.0f MB/s\n", name,
                (long long)r.fired, (long long)r.periods, 100 * r.Ratio(),
                (long long)(r.longestGapMicros / 1000), double(r.echoedBytes) / (runMillis * 1000.0));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // a run time in milliseconds may be given; bench/run's options are ignored
    int runMillis = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 5000;
    QelSocketsClockStart();
    double busy = 0, idle = 0;
    bool ok = Report("20 ms timer, 12 x 50 echo sockets", kConnections, runMillis, &busy) &&
              Report("20 ms timer, 12 idle threads", 0, runMillis, &idle);
    QelSocketsClockStop();
    if (!ok)
        return 1;
    std::printf("fired share busy / idle: %.3f\n", idle > 0 ? busy / idle : 0.0);
    return 0;
}
