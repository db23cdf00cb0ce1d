#pragma once
// CQelEvent: an event that one thread sets and others wait for. A manual
// event stays set until Reset and lets every waiter through. A pulsing event
// lets through the threads that wait when it is set, then closes again; a
// set made while nobody waits is forgotten at the next wait. The counts live
// under the event's own lock; the wait itself happens outside it, on a
// manual-reset platform event that callers may also wait on together with
// other events (PlatformWaitAny on GetHandle()).

#include <cstdint>

#include "foundation/core/QelWin32Lock.h"
#include "platform/Event.h"

class CQelEvent {
public:
    CQelEvent(bool manual, bool initiallySet);
    ~CQelEvent() = default;
    CQelEvent(const CQelEvent&) = delete;
    CQelEvent& operator=(const CQelEvent&) = delete;

    void Set();
    // True when the event let this thread through; false on time-out or
    // failure. -1 waits without limit.
    bool Wait(int32_t timeoutMs);
    // A manual event is reset (true); a pulsing one is left alone (false).
    bool Reset();

    CPlatformEvent* GetHandle() { return &m_Event; }
    bool IsManual() const { return m_Manual; }
    // Threads inside Wait at this moment.
    uint32_t GetWaiters();

private:
    CQelWin32Lock m_Lock;
    bool m_Manual;
    CPlatformEvent m_Event;
    uint32_t m_Waiters = 0;
    uint32_t m_Pending = 0;
};
