#include "platform/Semaphore.h"

#include <cerrno>
#include <ctime>
#include <semaphore.h>

#include "platform/Deadline.h"

namespace {

static_assert(sizeof(sem_t) <= 32);

sem_t* Native(unsigned char* storage) {
    return reinterpret_cast<sem_t*>(storage);
}

} // namespace

CPlatformSemaphore::CPlatformSemaphore(int32_t maximum, int32_t initial) : m_Maximum(maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum)
        return;
    m_Valid = sem_init(Native(m_Storage), 0, unsigned(initial)) == 0;
    m_Available = initial;
}

CPlatformSemaphore::~CPlatformSemaphore() {
    Close();
}

void CPlatformSemaphore::Close() {
    if (m_Valid)
        sem_destroy(Native(m_Storage));
    m_Valid = false;
}

int32_t CPlatformSemaphore::Wait(int32_t timeoutMs) {
    if (!m_Valid)
        return kPlatformWaitFailed;
    sem_t* s = Native(m_Storage);
    int rc;
    if (timeoutMs == 0) {
        rc = sem_trywait(s);
    } else if (timeoutMs < 0) {
        while ((rc = sem_wait(s)) != 0 && errno == EINTR) {
        }
    } else {
#ifdef PLATFORM_REALTIME_TIMED_WAITS
        timespec deadline = PlatformRealtimeDeadline(timeoutMs);
        while ((rc = sem_timedwait(s, &deadline)) != 0 && errno == EINTR) {
        }
#else
        timespec deadline = PlatformMonotonicDeadline(timeoutMs);
        while ((rc = sem_clockwait(s, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
#endif
    }
    if (rc == 0) {
        m_Available.fetch_sub(1);
        return kPlatformWaitObject0;
    }
    return errno == EAGAIN || errno == ETIMEDOUT ? kPlatformWaitTimeout : kPlatformWaitFailed;
}

bool CPlatformSemaphore::Release(int32_t n) {
    if (!m_Valid || n <= 0)
        return false;
    int32_t have = m_Available.load();
    do {
        if (have > m_Maximum - n)
            return false;
    } while (!m_Available.compare_exchange_weak(have, have + n));
    for (int32_t i = 0; i < n; ++i)
        sem_post(Native(m_Storage));
    return true;
}
