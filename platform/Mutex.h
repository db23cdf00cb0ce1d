#pragma once
// Stands for an unnamed Windows mutex: recursive for its owner thread, with
// timed takes, abandoned when its owner thread ends while holding it, and
// refusing a release by a thread that does not own it.
//
// Built on a robust, recursive pthread mutex. A take after the owner died
// answers kPlatformWaitAbandoned and the caller then holds the mutex once
// (the dead thread's takes are gone). Not shared between processes; no name.

#include <atomic>
#include <cstdint>

#include "platform/WaitResult.h"

class CPlatformMutex {
public:
    explicit CPlatformMutex(bool initiallyOwned = false);
    // A mutex that is never used (IsValid false, every take fails), built at
    // compile time: for objects that stand for a mutex kept elsewhere.
    struct CUnused {};
    constexpr explicit CPlatformMutex(CUnused) : m_Storage{} {}
    ~CPlatformMutex();
    CPlatformMutex(const CPlatformMutex&) = delete;
    CPlatformMutex& operator=(const CPlatformMutex&) = delete;

    bool IsValid() const { return m_Valid; }
    // kPlatformWaitObject0, kPlatformWaitAbandoned, kPlatformWaitTimeout or
    // kPlatformWaitFailed; a negative time-out waits without limit.
    int32_t Lock(int32_t timeoutMs);
    // One release of the caller's takes; false when the caller does not own
    // the mutex (nothing changes then).
    bool Unlock();
    bool HeldByCaller() const;

private:
    void TakenBy(uint32_t thread, bool abandoned);

    alignas(8) unsigned char m_Storage[64];
    bool m_Valid = false;
    std::atomic<uint32_t> m_Owner{0}; // thread id of the holder, 0 when free
    int32_t m_Recursion = 0;          // changed only by the holder
};
