#include "foundation/core/QelGlobalNamedLock.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "foundation/core/QelWin32Lock.h"

namespace {

// One holder per lock. Plain constant-initialised data, never destroyed, so
// the lock stays reachable during and after the exit routines.
struct CNamedLockHolder {
    std::once_flag m_Once;
    std::atomic<bool> m_Alive{false};
    std::atomic<CQelWin32Lock*> m_Slot{nullptr};
};

constinit CNamedLockHolder g_GlobalHolder;
constinit CNamedLockHolder g_InitHolder;

// The lock object of the slot, made when the slot is empty.
CQelWin32Lock* EnsureLock(CNamedLockHolder& holder) {
    CQelWin32Lock* lock = holder.m_Slot.load();
    if (lock)
        return lock;
    CQelWin32Lock* made = new (std::nothrow) CQelWin32Lock(false);
    if (made && !made->IsValid()) {
        delete made;
        made = nullptr;
    }
    if (!made)
        return nullptr;
    if (&holder == &g_GlobalHolder)
        made->TimeHolds();
    if (holder.m_Slot.compare_exchange_strong(lock, made))
        return made;
    delete made; // another thread made it first
    return lock;
}

// The exit routine: drops the holder's share. A lock that nobody holds is
// freed at once; one still held lives until its last release.
void DropHolderShare(CNamedLockHolder& holder) {
    if (CQelWin32Lock* lock = holder.m_Slot.load()) {
        bool deleted = false;
        lock->Release(&deleted);
        if (deleted)
            holder.m_Slot.compare_exchange_strong(lock, nullptr);
    }
    holder.m_Alive = false;
}

void GlobalHolderExit() {
    DropHolderShare(g_GlobalHolder);
}
void InitHolderExit() {
    DropHolderShare(g_InitHolder);
}

CNamedLockHolder& Holder(CNamedLockHolder& holder, void (*exitRoutine)()) {
    std::call_once(holder.m_Once, [&] {
        holder.m_Alive = true;
        if (!EnsureLock(holder))
            holder.m_Alive = false;
        std::atexit(exitRoutine);
    });
    return holder;
}

// Releases the lock of the holder; answers the unlock result and whether the
// lock object still exists afterwards.
int32_t ReleaseLock(CNamedLockHolder& holder, const char* place, int32_t line, bool* exists) {
    CQelWin32Lock* lock = holder.m_Slot.load();
    *exists = false;
    if (!lock)
        return -1;
    bool deleted = false;
    int32_t result = lock->UnLockF(place, line, &deleted);
    if (deleted) {
        holder.m_Slot.compare_exchange_strong(lock, nullptr);
        return result;
    }
    if (result == 0 && !holder.m_Alive) {
        // Made after exit: nobody else holds a share of it.
        if (holder.m_Slot.compare_exchange_strong(lock, nullptr))
            delete lock;
        return result;
    }
    *exists = true;
    return result;
}

} // namespace

CQelWin32Lock* QelGlobalNamedLockCtl(bool get, const char* place, int32_t line, int32_t* result) {
    CNamedLockHolder& holder = Holder(g_GlobalHolder, GlobalHolderExit);
    if (get) {
        if (result)
            *result = 0;
        return EnsureLock(holder);
    }
    bool exists;
    int32_t released = ReleaseLock(holder, place, line, &exists);
    if (result)
        *result = released;
    return nullptr;
}

int32_t QelInitLockCtl(bool take) {
    CNamedLockHolder& holder = Holder(g_InitHolder, InitHolderExit);
    if (take) {
        if (CQelWin32Lock* lock = EnsureLock(holder))
            lock->Lock(-1);
        return 1;
    }
    bool exists;
    ReleaseLock(holder, "unknown", -1, &exists);
    return exists ? 1 : -1;
}
