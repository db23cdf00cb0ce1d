#pragma once
// The two process-wide named locks: the global named lock (reached through
// the designator g_QelGlobalLock) and the initialisation lock. Both are
// CQelWin32Lock objects made by their first use; they work before any static
// object is built and while static objects are destroyed at exit. At exit
// the holder's share is dropped: a lock still held lives until its last
// release, and a lock taken after exit is made anew and freed again by its
// release. The first uses from several threads at once are serialised.

#include <cstdint>

class CQelWin32Lock;

// get: the global named lock object (null when it cannot be made).
// Release (get false): unlocks it with the caller's place and line; *result
// gets the unlock's result (-1 when there was no lock to release).
CQelWin32Lock* QelGlobalNamedLockCtl(bool get, const char* place = nullptr, int32_t line = -1,
                                     int32_t* result = nullptr);

// Takes (without time limit) or releases the initialisation lock: 1 after a
// take; after a release 1 while the lock object exists, else -1.
int32_t QelInitLockCtl(bool take);
inline int32_t QelInitLock() {
    return QelInitLockCtl(true);
}
inline int32_t QelInitUnlock() {
    return QelInitLockCtl(false);
}
