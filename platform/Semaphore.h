#pragma once
// Stands for an unnamed Windows semaphore: a count between 0 and a maximum,
// waits that take one count with a time-out, and releases of n counts that
// are refused when they would pass the maximum. Built on sem_t with waits on
// the monotonic clock. Cannot be waited on together with events.

#include <atomic>
#include <cstdint>

#include "platform/WaitResult.h"

class CPlatformSemaphore {
public:
    CPlatformSemaphore(int32_t maximum, int32_t initial);
    ~CPlatformSemaphore();
    CPlatformSemaphore(const CPlatformSemaphore&) = delete;
    CPlatformSemaphore& operator=(const CPlatformSemaphore&) = delete;

    bool IsValid() const { return m_Valid; }
    // kPlatformWaitObject0, kPlatformWaitTimeout or kPlatformWaitFailed.
    int32_t Wait(int32_t timeoutMs);
    // false (nothing released) when n is not positive or the count would
    // pass the maximum.
    bool Release(int32_t n);
    void Close();

private:
    alignas(8) unsigned char m_Storage[32];
    bool m_Valid = false;
    int32_t m_Maximum = 0;
    // Counts released and not yet taken: never below the semaphore's own
    // value, so the maximum check never lets the value pass the maximum.
    std::atomic<int32_t> m_Available{0};
};
