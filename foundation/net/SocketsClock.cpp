#include "foundation/net/SocketsClock.h"

#include <atomic>

#include "foundation/core/QelWin32Lock.h"
#include "platform/Clock.h"

namespace {
std::atomic<int64_t> g_QelSocketsClockStart{-1};

// Made on first use and never destroyed, so timers detached by static
// destructors at exit still find it.
CQelWin32Lock& LibraryLock() {
    static auto* lock = new CQelWin32Lock(false);
    return *lock;
}
} // namespace

void QelSocketsClockStart() {
    LibraryLock();
    g_QelSocketsClockStart = PlatformMicroseconds();
}

void QelSocketsClockStop() {
    g_QelSocketsClockStart = -1;
}

bool QelSocketsClockRunning() {
    return g_QelSocketsClockStart >= 0;
}

int64_t QelSocketsLibNow() {
    int64_t start = g_QelSocketsClockStart;
    if (start < 0)
        return -1;
    return PlatformMicroseconds() - start;
}

void QelSocketsLibLock() {
    LibraryLock().Lock(-1);
}
void QelSocketsLibUnlock() {
    LibraryLock().UnLock();
}
