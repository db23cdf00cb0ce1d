#pragma once
// The library's two process-wide plain locks, both recursive and both made by
// their first use, so they work before any static object of a program is
// built and while the static objects are destroyed at exit:
// - the library global lock guards the shared node pools (string
//   implementations, XML records, shared hash-table pools);
// - the error lock guards the moment a handle to a shared implementation is
//   copied from a place that another thread may replace (errors, status texts).
// Every take pairs with one release on the same thread. A take answers 1; a
// release answers 1 (the lock objects live for the whole process). A release
// by a thread that does not hold the lock changes nothing.

#include <cstdint>

class CQelString;

int32_t QelGlobalLockCtl(bool take);
inline int32_t QelGlobalLock() {
    return QelGlobalLockCtl(true);
}
inline int32_t QelGlobalUnlock() {
    return QelGlobalLockCtl(false);
}

int32_t QelErrorLockCtl(bool take);
inline int32_t QelErrorLock() {
    return QelErrorLockCtl(true);
}
inline int32_t QelErrorUnlock() {
    return QelErrorLockCtl(false);
}

// A new handle to the text of a string that another thread may replace; the
// code that replaces it assigns under the error lock too.
CQelString LockedCopyText(const CQelString& text);

// Holds the library global lock for a scope (when asked to), also when an
// exception passes.
class CQelGlobalLockScope {
public:
    explicit CQelGlobalLockScope(bool take = true) : m_Held(take) {
        if (m_Held)
            QelGlobalLock();
    }
    ~CQelGlobalLockScope() {
        if (m_Held)
            QelGlobalUnlock();
    }
    CQelGlobalLockScope(const CQelGlobalLockScope&) = delete;
    CQelGlobalLockScope& operator=(const CQelGlobalLockScope&) = delete;

private:
    bool m_Held;
};

// The same for the error lock.
class CQelErrorLockScope {
public:
    CQelErrorLockScope() { QelErrorLock(); }
    ~CQelErrorLockScope() { QelErrorUnlock(); }
    CQelErrorLockScope(const CQelErrorLockScope&) = delete;
    CQelErrorLockScope& operator=(const CQelErrorLockScope&) = delete;
};
