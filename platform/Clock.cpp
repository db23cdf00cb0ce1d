#include "platform/Clock.h"

#include <atomic>
#include <ctime>

namespace {

class CSystemClock : public IPlatformClock {
public:
    int64_t MonotonicMicroseconds() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    }
    int64_t WallSeconds() override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    }
};

CSystemClock g_SystemClock;
std::atomic<IPlatformClock*> g_Clock{&g_SystemClock};

} // namespace

uint32_t PlatformTickCount() {
    return uint32_t(g_Clock.load(std::memory_order_relaxed)->MonotonicMicroseconds() / 1000);
}

int64_t PlatformMicroseconds() {
    return g_Clock.load(std::memory_order_relaxed)->MonotonicMicroseconds();
}

int64_t PlatformMeasureNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t PlatformTimeNow() {
    return g_Clock.load(std::memory_order_relaxed)->WallSeconds();
}

void PlatformSetClock(IPlatformClock* clock) {
    g_Clock.store(clock ? clock : &g_SystemClock);
}
