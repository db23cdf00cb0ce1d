#pragma once
// The daemon's one global lock: guards the adapter tables, the service
// queues, the free lists, the fast-path tables and the traffic history. It is
// not recursive and never held together with an adapter's own lock. A taker
// spins briefly before it sleeps. The holder's thread, source file and line
// are kept for post-mortem analysis.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class CZtGlobalLock {
public:
    void AcquireGlobalLock(const char* file, int line);
    void ReleaseGlobalLock(const char* file, int line);

    // Diagnostic trace, written by every thread that takes or gives back the
    // lock, partly outside it: relaxed atomics, read only post mortem.
    std::atomic<const char*> m_LastOperation{"none"};
    std::atomic<const char*> m_OwnerFile{"none"};
    std::atomic<int> m_OwnerLine{-1};

private:
    std::mutex m_Mutex;
    std::thread::id m_Owner;
};

// A scoped holder named after the function that holds the lock; made locked,
// may be unlocked and locked again around steps that must not hold it.
class CZtGlobalLocker {
public:
    CZtGlobalLocker(CZtGlobalLock& lock, const char* holder, int line = 0)
        : m_Lock(lock), m_Holder(holder), m_Line(line) {
        Lock();
    }
    ~CZtGlobalLocker() {
        if (m_Locked)
            Unlock();
    }
    CZtGlobalLocker(const CZtGlobalLocker&) = delete;
    CZtGlobalLocker& operator=(const CZtGlobalLocker&) = delete;

    void Lock() {
        m_Lock.AcquireGlobalLock(m_Holder, m_Line);
        m_Locked = true;
    }
    void Unlock() {
        m_Locked = false;
        m_Lock.ReleaseGlobalLock(m_Holder, m_Line);
    }

private:
    CZtGlobalLock& m_Lock;
    const char* m_Holder;
    int m_Line;
    bool m_Locked = false;
};
