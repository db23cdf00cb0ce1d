#include "platform/KernelEvent.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An eventfd shows itself in /proc as "anon_inode:[eventfd]".
bool IsEventFd(int fd) {
    char path[64], target[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    return strcmp(target, "anon_inode:[eventfd]") == 0;
}

} // namespace

int PlatformKernelEventReference(int fd) {
    if (fd < 0 || !IsEventFd(fd))
        return -1;
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void PlatformKernelEventSet(int ref) {
    if (ref < 0)
        return;
    uint64_t one = 1;
    ssize_t n = write(ref, &one, sizeof one);
    (void)n;
}

void PlatformKernelEventRelease(int ref) {
    if (ref >= 0)
        close(ref);
}
