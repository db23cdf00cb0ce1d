#include "platform/Mutex.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

#include "platform/CpuRelax.h"
#include "platform/Deadline.h"
#include "platform/ThreadId.h"

namespace {

static_assert(sizeof(pthread_mutex_t) <= 64);

pthread_mutex_t* Native(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

// How many times a take looks at a held mutex before it sleeps in the
// kernel: most holds last well under a microsecond, so a waiter that spins
// that long gets the mutex without a sleep and a wake (two system calls and
// a context switch each), and the holder's release then finds no sleeper.
constexpr int32_t kSpinRounds = 200;

} // namespace

CPlatformMutex::CPlatformMutex(bool initiallyOwned) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    m_Valid = pthread_mutex_init(Native(m_Storage), &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (m_Valid && initiallyOwned)
        Lock(kPlatformInfinite);
}

CPlatformMutex::~CPlatformMutex() {
    if (!m_Valid)
        return;
    while (HeldByCaller())
        Unlock();
    pthread_mutex_destroy(Native(m_Storage));
}

int32_t CPlatformMutex::Lock(int32_t timeoutMs) {
    if (!m_Valid)
        return kPlatformWaitFailed;
    pthread_mutex_t* m = Native(m_Storage);
    int rc = EBUSY;
    if (timeoutMs != 0 && !HeldByCaller()) {
        // a short spin while another thread holds it (see kSpinRounds)
        for (int32_t i = 0; i < kSpinRounds && rc == EBUSY; i++) {
            if (m_Owner.load(std::memory_order_relaxed) != 0) {
                PlatformCpuRelax();
                continue;
            }
            rc = pthread_mutex_trylock(m);
        }
    }
    if (rc != EBUSY) {
        // taken (or abandoned, or failed) while spinning
    } else if (timeoutMs < 0) {
        rc = pthread_mutex_lock(m);
    } else if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(m);
    } else {
#ifdef PLATFORM_REALTIME_TIMED_WAITS
        timespec deadline = PlatformRealtimeDeadline(timeoutMs);
        rc = pthread_mutex_timedlock(m, &deadline);
#else
        timespec deadline = PlatformMonotonicDeadline(timeoutMs);
        rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#endif
    }
    uint32_t self = PlatformCurrentThreadId();
    switch (rc) {
    case 0:
        TakenBy(self, false);
        return kPlatformWaitObject0;
    case EOWNERDEAD:
        pthread_mutex_consistent(m);
        TakenBy(self, true);
        return kPlatformWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
        return kPlatformWaitTimeout;
    default:
        errno = rc;
        return kPlatformWaitFailed;
    }
}

void CPlatformMutex::TakenBy(uint32_t thread, bool abandoned) {
    // An abandoned mutex comes back with one take: the dead owner's are gone.
    if (abandoned || m_Owner.load(std::memory_order_relaxed) != thread) {
        m_Owner.store(thread, std::memory_order_relaxed);
        m_Recursion = 0;
    }
    ++m_Recursion;
}

bool CPlatformMutex::Unlock() {
    if (!m_Valid || !HeldByCaller()) {
        errno = EPERM;
        return false;
    }
    if (--m_Recursion == 0)
        m_Owner.store(0, std::memory_order_relaxed);
    int rc = pthread_mutex_unlock(Native(m_Storage));
    if (rc != 0) {
        m_Owner.store(PlatformCurrentThreadId(), std::memory_order_relaxed);
        ++m_Recursion;
        errno = rc;
        return false;
    }
    return true;
}

bool CPlatformMutex::HeldByCaller() const {
    return m_Valid && m_Owner.load(std::memory_order_relaxed) == PlatformCurrentThreadId();
}
