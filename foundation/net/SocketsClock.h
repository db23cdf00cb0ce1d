#pragma once
// The sockets library's lock and clock, shared by every socket timer of the
// process. The library object starts them when it is built and publishes
// them; until then (and after it is gone) "now" is -1, so that timers armed
// then have no due time and never fire. The lock is recursive; it guards the
// timers' due times, periods and due-time queues.

#include <cstdint>

// Starts the clock at 0 and publishes the lock and clock (the sockets library
// object calls it when it is built); QelSocketsClockStop withdraws them.
void QelSocketsClockStart();
void QelSocketsClockStop();
bool QelSocketsClockRunning();

// Microseconds since the library object was built, or -1 without one. Read
// through the platform clock, so a test's fake clock drives it.
int64_t QelSocketsLibNow();

void QelSocketsLibLock();
void QelSocketsLibUnlock();

// Holds the library lock for its lifetime.
class CQelSocketsLibLocker {
public:
    CQelSocketsLibLocker() { QelSocketsLibLock(); }
    ~CQelSocketsLibLocker() { QelSocketsLibUnlock(); }
    CQelSocketsLibLocker(const CQelSocketsLibLocker&) = delete;
    CQelSocketsLibLocker& operator=(const CQelSocketsLibLocker&) = delete;
};
