#include "foundation/core/QelEvent.h"

CQelEvent::CQelEvent(bool manual, bool initiallySet)
    : m_Lock(false), m_Manual(manual), m_Event(true, manual && initiallySet) {}

void CQelEvent::Set() {
    m_Lock.Lock(kPlatformInfinite);
    m_Pending = m_Waiters;
    m_Event.Set();
    m_Lock.UnLock();
}

uint32_t CQelEvent::GetWaiters() {
    m_Lock.Lock(kPlatformInfinite);
    uint32_t waiters = m_Waiters;
    m_Lock.UnLock();
    return waiters;
}

bool CQelEvent::Reset() {
    if (!m_Manual)
        return false;
    m_Event.Reset();
    return true;
}

bool CQelEvent::Wait(int32_t timeoutMs) {
    m_Lock.Lock(kPlatformInfinite);
    if (m_Waiters++ == 0 && !m_Manual) {
        m_Pending = 0;
        m_Event.Reset();
    }
    m_Lock.UnLock();
    for (;;) {
        if (m_Event.Wait(timeoutMs) != kPlatformWaitObject0) {
            m_Lock.Lock(kPlatformInfinite);
            --m_Waiters;
            m_Lock.UnLock();
            return false;
        }
        m_Lock.Lock(kPlatformInfinite);
        if (m_Pending > 0 || m_Manual)
            break;
        // The releases of the last set went to other threads: wait again.
        m_Event.Reset();
        m_Lock.UnLock();
    }
    if (m_Pending > 0)
        --m_Pending;
    if (--m_Waiters == 0 && !m_Manual)
        m_Event.Reset();
    m_Lock.UnLock();
    return true;
}
