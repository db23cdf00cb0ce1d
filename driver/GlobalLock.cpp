#include "driver/GlobalLock.h"

void CZtGlobalLock::AcquireGlobalLock(const char* file, int line) {
    m_LastOperation = "AcquireGlobalLock";
    m_Mutex.lock();
    m_Owner = std::this_thread::get_id();
    m_OwnerFile = file;
    m_OwnerLine = line;
}

void CZtGlobalLock::ReleaseGlobalLock(const char*, int) {
    m_LastOperation = "ReleaseGlobalLock";
    if (m_Owner == std::this_thread::get_id()) {
        m_Owner = std::thread::id();
        m_OwnerFile = "unlocked";
        m_OwnerLine = -1;
    }
    m_Mutex.unlock();
}
