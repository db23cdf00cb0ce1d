#pragma once
// Stands for a Windows event object and for waits on one or several of them
// (WaitForSingleObject / WaitForMultipleObjects on events).
//
// An event is an eventfd. A manual-reset event stays set until Reset; a wait
// only polls it for readability and never consumes it, so any number of
// threads may wait on one stop event. An automatic-reset event lets one
// waiter through per Set: that waiter consumes it by reading the eventfd.
// Setting a set event changes nothing. The descriptor may be handed to
// another process (the driver device takes events so); it is not named.

#include <cstdint>

#include "platform/WaitResult.h"

class CPlatformEvent {
public:
    CPlatformEvent(bool manualReset, bool initiallySet);
    // Takes over an eventfd made elsewhere (received from a peer).
    CPlatformEvent(int adoptedFd, bool manualReset);
    ~CPlatformEvent();
    CPlatformEvent(const CPlatformEvent&) = delete;
    CPlatformEvent& operator=(const CPlatformEvent&) = delete;

    bool IsValid() const { return m_Fd >= 0; }
    int Fd() const { return m_Fd; }
    bool IsManualReset() const { return m_Manual; }

    bool Set();
    bool Reset();
    bool IsSet() const;
    // kPlatformWaitObject0, kPlatformWaitTimeout or kPlatformWaitFailed.
    int32_t Wait(int32_t timeoutMs);

    // An automatic-reset event found readable is consumed here; false when
    // another waiter took it first.
    bool Consume();

private:
    int m_Fd = -1;
    bool m_Manual = true;
};

// Waits until any of the events is set: answers its index (kPlatformWaitObject0
// + index; the lowest index when several are set), kPlatformWaitTimeout, or
// kPlatformWaitFailed (also for no events, more than kPlatformMaxWaitObjects,
// or an invalid one). Only the automatic-reset event answered is consumed.
int32_t PlatformWaitAny(CPlatformEvent* const* events, uint32_t count, int32_t timeoutMs);
