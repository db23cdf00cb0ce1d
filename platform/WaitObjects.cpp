#include "platform/WaitObjects.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

int PlatformWaitEventCreate() {
    return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void PlatformWaitEventSet(int event) {
    uint64_t one = 1;
    ssize_t n = write(event, &one, sizeof one);
    (void)n;
}

void PlatformWaitEventReset(int event) {
    uint64_t value;
    ssize_t n = read(event, &value, sizeof value);
    (void)n;
}

int PlatformWaitReadable(const int* fds, int count, int timeoutMs, bool* ready) {
    pollfd small[16];
    std::vector<pollfd> large;
    pollfd* p = small;
    if (count > 16) {
        large.resize(size_t(count));
        p = large.data();
    }
    for (int i = 0; i < count; ++i)
        p[i] = {fds[i], POLLIN, 0};
    int n = poll(p, nfds_t(count), timeoutMs);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i)
        ready[i] = p[i].revents != 0;
    return n;
}

void PlatformWaitClose(int fd) {
    if (fd >= 0)
        close(fd);
}
