#include "platform/WaitObjects.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>
#include <vector>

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
