#include "foundation/core/QelOnceGuard.h"

#include <chrono>
#include <thread>

bool CQelOnceGuard::Begin() {
    if (m_Own != 0)
        return m_Own == 1;
    for (;;) {
        int32_t seen = 0;
        if (m_Word->compare_exchange_strong(seen, 1)) {
            m_Own = 1;
            return true;
        }
        if (seen == 2) {
            m_Own = 2;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CQelOnceGuard::Done() {
    if (m_Own != 1)
        return false;
    int32_t expected = 1;
    m_Word->compare_exchange_strong(expected, 2);
    m_Own = 2;
    return true;
}
