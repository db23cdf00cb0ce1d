#include "platform/Event.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/Deadline.h"

namespace {

// The poll time-out left of a wait that started at startMs.
int RemainingMs(int32_t timeoutMs, int64_t startMs) {
    if (timeoutMs < 0)
        return -1;
    int64_t left = int64_t(timeoutMs) - (PlatformMonotonicMs() - startMs);
    return left > 0 ? int(left) : 0;
}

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

CPlatformEvent::CPlatformEvent(bool manualReset, bool initiallySet)
    : m_Fd(eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), m_Manual(manualReset) {}

CPlatformEvent::CPlatformEvent(int adoptedFd, bool manualReset) : m_Fd(adoptedFd), m_Manual(manualReset) {}

CPlatformEvent::~CPlatformEvent() {
    if (m_Fd >= 0)
        close(m_Fd);
}

bool CPlatformEvent::Set() {
    if (m_Fd < 0)
        return false;
    // A set event only counts higher: a reset or a consuming wait reads the
    // whole count, so one call does what a look first and then a write would.
    uint64_t one = 1;
    ssize_t n = write(m_Fd, &one, sizeof one);
    return n == sizeof one || errno == EAGAIN;
}

bool CPlatformEvent::Reset() {
    if (m_Fd < 0)
        return false;
    uint64_t value;
    ssize_t n = read(m_Fd, &value, sizeof value);
    return n == sizeof value || errno == EAGAIN;
}

bool CPlatformEvent::IsSet() const {
    pollfd p{m_Fd, POLLIN, 0};
    return m_Fd >= 0 && poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool CPlatformEvent::Consume() {
    uint64_t value;
    return read(m_Fd, &value, sizeof value) == sizeof value;
}

int32_t CPlatformEvent::Wait(int32_t timeoutMs) {
    CPlatformEvent* self = this;
    return PlatformWaitAny(&self, 1, timeoutMs);
}

int32_t PlatformWaitAny(CPlatformEvent* const* events, uint32_t count, int32_t timeoutMs) {
    if (count == 0 || count > kPlatformMaxWaitObjects)
        return kPlatformWaitFailed;
    pollfd fds[kPlatformMaxWaitObjects];
    for (uint32_t i = 0; i < count; ++i) {
        if (!events[i] || !events[i]->IsValid())
            return kPlatformWaitFailed;
        fds[i] = pollfd{events[i]->Fd(), POLLIN, 0};
    }
    int64_t start = PlatformMonotonicMs();
    for (;;) {
        int n = poll(fds, count, RemainingMs(timeoutMs, start));
        if (n < 0 && errno != EINTR)
            return kPlatformWaitFailed;
        for (uint32_t i = 0; n > 0 && i < count; ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL))
                return kPlatformWaitFailed;
            if (!(fds[i].revents & POLLIN))
                continue;
            // A manual event is never consumed; an automatic one goes to the
            // first waiter that reads it, the others keep waiting.
            if (events[i]->IsManualReset() || events[i]->Consume())
                return kPlatformWaitObject0 + int32_t(i);
        }
        if (n == 0 && RemainingMs(timeoutMs, start) == 0)
            return kPlatformWaitTimeout;
    }
}

int PlatformEventReference(int fd) {
    if (fd < 0 || !IsEventFd(fd))
        return -1;
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void PlatformEventSignal(int ref) {
    if (ref < 0)
        return;
    uint64_t one = 1;
    ssize_t n = write(ref, &one, sizeof one);
    (void)n;
}

void PlatformEventRelease(int ref) {
    if (ref >= 0)
        close(ref);
}
