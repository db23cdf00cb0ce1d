#include "foundation/core/QelSemaphore.h"

CQelSemaphore::CQelSemaphore(int32_t maximum, int32_t initial)
    : m_Semaphore(maximum, initial < 0 ? maximum : initial) {}

int32_t CQelSemaphore::Wait(int32_t timeoutMs) {
    int32_t result = m_Semaphore.Wait(timeoutMs);
    if (result == kPlatformWaitObject0 || result == kPlatformWaitAbandoned) {
        ++m_UseCount;
        return 0;
    }
    return result;
}

void CQelSemaphore::Release(int32_t n) {
    int32_t left = m_UseCount.fetch_sub(n) - n;
    if (!m_Semaphore.Release(n)) {
        m_UseCount += n;
        return;
    }
    if (left <= 0) {
        m_Semaphore.Close();
        delete this;
    }
}
