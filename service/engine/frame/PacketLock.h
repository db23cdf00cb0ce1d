#pragma once
// CZePacketLock: the global lock as the packet threads take it. Its holders
// keep it for a microsecond or two, while a thread that sleeps on it waits
// for the scheduler to run it again (tens to hundreds of microseconds on a
// busy host) - far longer than the hold it waited for, and every frame takes
// the lock several times. So a taker first tries for a short while, and
// sleeps on the lock only when that fails.
//
// The decision lines a holder kept under the lock (EngineLog.h) are
// formatted and written when it lets the lock go, and at the latest when
// the packet lock ends (then under an outer holder's lock, if any).

#include <cstdint>

#include "foundation/core/QelWin32Locker.h"

class CZePacketLock {
public:
    // How long a taker tries before it sleeps on the lock.
    static constexpr int64_t kSpinMicroseconds = 50;

    explicit CZePacketLock(const char* name) : m_Locker(g_QelGlobalLock, name) {}
    ~CZePacketLock();
    CZePacketLock(const CZePacketLock&) = delete;
    CZePacketLock& operator=(const CZePacketLock&) = delete;
    void Lock();
    void UnLock();

private:
    CQelWin32Locker m_Locker;
};
