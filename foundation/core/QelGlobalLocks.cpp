#include "foundation/core/QelGlobalLocks.h"

#include "foundation/core/QelString.h"
#include "platform/RecursiveMutex.h"

namespace {

// Each lock is made on first use and deliberately never destroyed: static
// objects destroyed at exit (and exit handlers) still take it safely.
CPlatformRecursiveMutex& GlobalMutex() {
    static CPlatformRecursiveMutex* mutex = new CPlatformRecursiveMutex;
    return *mutex;
}

CPlatformRecursiveMutex& ErrorMutex() {
    static CPlatformRecursiveMutex* mutex = new CPlatformRecursiveMutex;
    return *mutex;
}

int32_t Control(CPlatformRecursiveMutex& mutex, bool take) {
    if (take)
        mutex.Lock();
    else
        mutex.Unlock(); // a release by a non-holder is refused and changes nothing
    return 1;
}

} // namespace

int32_t QelGlobalLockCtl(bool take) {
    return Control(GlobalMutex(), take);
}

int32_t QelErrorLockCtl(bool take) {
    return Control(ErrorMutex(), take);
}

CQelString LockedCopyText(const CQelString& text) {
    CQelErrorLockScope lock;
    return text;
}
