#include "platform/ThreadId.h"

#include <unistd.h>

uint32_t PlatformCurrentThreadId() {
    thread_local uint32_t t_Id = uint32_t(gettid());
    return t_Id;
}
