// The named locks while the program's static objects are destroyed: this
// program checks them from an exit routine that runs after the locks' own
// exit routines (it is registered first, so it runs last) and ends the
// process with the verdict.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/core/QelWin32Lock.h"

namespace {

int g_Failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_Failures;
    }
}

void AfterTheLocksExitRoutines() {
    // The global lock was held by this thread when its exit routine ran: it
    // survived, and the final release frees it.
    int32_t result = 0;
    QelGlobalNamedLockCtl(false, "unknown", -1, &result);
    Check(result == -1, "the last release of a lock held at exit frees it");
    Check(QelNamedLock(g_QelGlobalLock, -1) == 0, "a take after exit makes the lock anew");
    Check(QelNamedUnLock(g_QelGlobalLock) == 0, "and its release frees it again");
    Check(g_QelGlobalLock->Lock(-1) == 0, "a member take on the designator after exit");
    Check(g_QelGlobalLock->GetCount() == 1, "counts on the lock made anew");
    Check(g_QelGlobalLock->UnLock() == 0, "and the member release frees it again");

    for (int round = 0; round < 2; ++round) {
        Check(QelInitLock() == 1, "the initialisation lock is made anew after exit");
        Check(QelInitUnlock() == -1, "and destroyed by the matching release");
    }
    std::fflush(stderr);
    _exit(g_Failures == 0 ? 0 : 1);
}

} // namespace

int main() {
    std::atexit(AfterTheLocksExitRoutines);
    Check(QelInitLock() == 1 && QelInitUnlock() == 1, "initialisation lock before exit");
    Check(QelNamedLock(g_QelGlobalLock, -1) == 0, "global named lock before exit");
    std::printf("checks run at exit\n");
    return 0;
}
