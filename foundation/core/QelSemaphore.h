#pragma once
// CQelSemaphore: a counting semaphore with a use count (1 for the owner, +1
// per successful wait, minus the counts released). A heap semaphore whose
// use count falls to 0 frees itself; the process-wide ones match every
// release with an earlier wait and are closed by their exit routine.

#include <atomic>
#include <cstdint>

#include "platform/Semaphore.h"

class CQelSemaphore {
public:
    // A negative initial count means the maximum.
    CQelSemaphore(int32_t maximum, int32_t initial);
    ~CQelSemaphore() = default;
    CQelSemaphore(const CQelSemaphore&) = delete;
    CQelSemaphore& operator=(const CQelSemaphore&) = delete;

    // 0 when a count was taken, else 258 (time-out) or -1 (failure).
    int32_t Wait(int32_t timeoutMs);
    // Gives back n counts; a refused release changes nothing.
    void Release(int32_t n);
    void Close() { m_Semaphore.Close(); }

    int32_t GetUseCount() const { return m_UseCount; }

private:
    CPlatformSemaphore m_Semaphore;
    // Changed by the waiting and the releasing threads at once.
    std::atomic<int32_t> m_UseCount{1};
};
