#pragma once
// The time-outs of the platform layer's own waits (events, mutexes,
// semaphores), on the monotonic clock. They never read the injectable clock
// of platform/Clock.h: a wait lasts real time whatever a test sets there.
// Used inside platform/ only.

#include <cstdint>
#include <ctime>

// Milliseconds of the monotonic clock.
inline int64_t PlatformMonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The moment timeoutMs (not negative) from now, on the monotonic clock.
inline timespec PlatformMonotonicDeadline(int32_t timeoutMs) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += long(timeoutMs % 1000) * 1'000'000;
    if (ts.tv_nsec >= 1'000'000'000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1'000'000'000;
    }
    return ts;
}
