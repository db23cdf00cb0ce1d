#pragma once
// Stands for an unnamed Windows mutex created not owned: a recursive lock that
// the thread holding it may take again, each take paired with one release.
// A release by a thread that does not hold the lock is refused (false) and
// changes nothing. No time-outs, no names, no sharing between processes, and
// no "abandoned" state: a thread must release what it took before it ends.

#include <cstdint>

class CPlatformRecursiveMutex {
public:
    CPlatformRecursiveMutex();
    ~CPlatformRecursiveMutex();
    CPlatformRecursiveMutex(const CPlatformRecursiveMutex&) = delete;
    CPlatformRecursiveMutex& operator=(const CPlatformRecursiveMutex&) = delete;

    void Lock();
    bool TryLock();
    // False when the calling thread does not hold the lock.
    bool Unlock();

private:
    // Room for the system's mutex object, kept opaque to the includers.
    alignas(16) unsigned char m_Storage[64];
};
