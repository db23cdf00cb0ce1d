#include "driver/ZtGlobalLock.h"

#include "platform/CpuRelax.h"

namespace {

// Holders keep the lock for a few hundred nanoseconds: a taker spins that
// long before it sleeps, since waking a sleeper costs far more.
constexpr int kSpins = 200;

} // namespace

void CZtGlobalLock::AcquireGlobalLock(const char* file, int line) {
    m_LastOperation.store("AcquireGlobalLock", std::memory_order_relaxed);
    bool taken = false;
    for (int i = 0; i < kSpins && !(taken = m_Mutex.try_lock()); ++i)
        PlatformCpuRelax();
    if (!taken)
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
