#pragma once
// Stands for the Windows tick count, performance counter and system time.
// Every clock reading of the system goes through here, so tests can drive
// time with a fake clock. The tick count is a wrapping 32-bit count of
// milliseconds; the microsecond clock never goes back; wall time is seconds
// since 1970 (UTC).

#include <cstdint>

// The clock source. The default reads CLOCK_MONOTONIC and CLOCK_REALTIME.
class IPlatformClock {
public:
    virtual ~IPlatformClock() = default;
    virtual int64_t MonotonicMicroseconds() = 0;
    virtual int64_t WallSeconds() = 0;
};

uint32_t PlatformTickCount();   // milliseconds, wraps after 49.7 days
int64_t PlatformMicroseconds(); // monotonic microseconds
int64_t PlatformTimeNow();      // seconds since 1970-01-01 UTC
// Monotonic nanoseconds straight from the system, never the fake clock: for
// measuring how long work takes (lock holds), not for deciding anything.
int64_t PlatformMeasureNanoseconds();

// Replaces the clock source; null restores the system clock. Not thread-safe
// against concurrent readers: tests install a clock before they start threads.
void PlatformSetClock(IPlatformClock* clock);

// A clock that moves only when told to, for tests.
class CPlatformFakeClock : public IPlatformClock {
public:
    int64_t m_Micro = 1'000'000;
    int64_t m_Wall = 1'700'000'000;
    int64_t MonotonicMicroseconds() override { return m_Micro; }
    int64_t WallSeconds() override { return m_Wall; }
    void AdvanceMs(int64_t ms) { m_Micro += ms * 1000; }
};
