#include "driver/GlobalLock.h"

void CZtGlobalLock::AcquireGlobalLock(const char* file, int line) {
    m_LastOperation.store("AcquireGlobalLock", std::memory_order_relaxed);
    m_Mutex.lock();
    m_Owner = std::this_thread::get_id();
    m_OwnerFile.store(file, std::memory_order_relaxed);
    m_OwnerLine.store(line, std::memory_order_relaxed);
}

void CZtGlobalLock::ReleaseGlobalLock(const char*, int) {
    m_LastOperation.store("ReleaseGlobalLock", std::memory_order_relaxed);
    if (m_Owner == std::this_thread::get_id()) {
        m_Owner = std::thread::id();
        m_OwnerFile.store("unlocked", std::memory_order_relaxed);
        m_OwnerLine.store(-1, std::memory_order_relaxed);
    }
    m_Mutex.unlock();
}
