#pragma once
// The time-outs of the platform layer's own waits (events, mutexes,
// semaphores), on the monotonic clock. They never read the injectable clock
// of platform/Clock.h: a wait lasts real time whatever a test sets there.
// Used inside platform/ only.
//
// ThreadSanitizer (as shipped with g++ 12) does not intercept the clock-taking
// waits (pthread_mutex_clocklock, sem_clockwait): a timed take it cannot see
// breaks its picture of who holds what. Under it, timed waits use the
// realtime variants it does see; a realtime deadline moves with the wall
// clock, which a sanitizer run can live with.

#include <cstdint>
#include <ctime>

// Milliseconds of the monotonic clock.
inline int64_t PlatformMonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The moment timeoutMs (not negative) from now, on the given clock.
inline timespec PlatformDeadlineOn(clockid_t clock, int32_t timeoutMs) {
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += long(timeoutMs % 1000) * 1'000'000;
    if (ts.tv_nsec >= 1'000'000'000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1'000'000'000;
    }
    return ts;
}

// The moment timeoutMs (not negative) from now, on the monotonic clock.
inline timespec PlatformMonotonicDeadline(int32_t timeoutMs) {
    return PlatformDeadlineOn(CLOCK_MONOTONIC, timeoutMs);
}

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_REALTIME_TIMED_WAITS 1
// The moment timeoutMs (not negative) from now, on the realtime clock.
inline timespec PlatformRealtimeDeadline(int32_t timeoutMs) {
    return PlatformDeadlineOn(CLOCK_REALTIME, timeoutMs);
}
#endif
