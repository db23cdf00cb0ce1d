#include "platform/RecursiveMutex.h"

#include <pthread.h>

namespace {

pthread_mutex_t* Native(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

} // namespace

static_assert(sizeof(pthread_mutex_t) <= 64 && alignof(pthread_mutex_t) <= 16);

CPlatformRecursiveMutex::CPlatformRecursiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(Native(m_Storage), &attr);
    pthread_mutexattr_destroy(&attr);
}

CPlatformRecursiveMutex::~CPlatformRecursiveMutex() {
    pthread_mutex_destroy(Native(m_Storage));
}

void CPlatformRecursiveMutex::Lock() {
    pthread_mutex_lock(Native(m_Storage));
}

bool CPlatformRecursiveMutex::TryLock() {
    return pthread_mutex_trylock(Native(m_Storage)) == 0;
}

// A recursive pthread mutex checks the owner and answers EPERM to others.
bool CPlatformRecursiveMutex::Unlock() {
    return pthread_mutex_unlock(Native(m_Storage)) == 0;
}
