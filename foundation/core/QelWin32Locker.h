#pragma once
// CQelWin32Locker: a holder of one lock that names its user
// ("CDnsLogListData::AddRec()" and the like). It takes and releases through
// the QelNamed* operations, so it accepts the designator g_QelGlobalLock, and
// counts its takes minus its releases. Destroyed while unbalanced, it
// reports the error (with the lock's holder record) and balances the lock.
//
// Usage: build it on g_QelGlobalLock with the routine's name, call Lock(-1),
// work, and call UnLock() before it goes. A name given as a C text is kept as
// the caller's pointer, not copied: it must outlive the locker (a literal, as
// every caller passes); a name given as a string is kept by reference. With the mode set,
// UnLock may release a hold of the caller's own caller (m_x goes negative)
// so that others get in during a long step; Lock takes it back.
//
// A take that is the thread's first of the global named lock names the
// hold after the locker, for the lock's hold times (QelLockHolds.h).

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelWin32Lock.h"

class CQelWin32Locker {
public:
    // A null lock stands for the global named lock.
    CQelWin32Locker(CQelWin32Lock* lock, const char* name);
    CQelWin32Locker(CQelWin32Lock* lock, const CQelString& name);
    ~CQelWin32Locker();
    CQelWin32Locker(const CQelWin32Locker&) = delete;
    CQelWin32Locker& operator=(const CQelWin32Locker&) = delete;

    void SetMode(bool mode) { m_Mode = mode; }
    // The lock's result; a take adds 1 to m_x.
    int32_t Lock(int32_t timeoutMs);
    int32_t UnLock(const char* place, int32_t line);
    int32_t UnLock() { return UnLock("unknown", -1); }

    int32_t GetX() const { return m_x; }
    const char* GetName() const { return m_pName; }

private:
    CQelWin32Lock* m_Lock;
    const char* m_pName; // the caller's text, or m_Owned's
    CQelString m_Owned;  // a name given as a string, kept while the locker lives
    int32_t m_x = 0;
    bool m_Mode = false;
    CQelLockHoldSlot* m_pHoldSlot = nullptr; // the global lock's holds under m_pName
};
