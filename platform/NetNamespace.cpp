#include "platform/NetNamespace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

int PlatformNetnsCurrent() {
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

int PlatformNetnsCreate(std::string* error) {
    int previous = PlatformNetnsCurrent();
    if (previous < 0) {
        if (error)
            *error = std::string("cannot read the current network namespace: ") + strerror(errno);
        return -1;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        if (error)
            *error = std::string("cannot create a network namespace: ") + strerror(errno);
        close(previous);
        return -1;
    }
    int created = PlatformNetnsCurrent();
    if (setns(previous, CLONE_NEWNET) != 0 && error)
        *error = std::string("cannot return to the previous network namespace: ") + strerror(errno);
    close(previous);
    return created;
}

bool PlatformNetnsEnter(int nsFd) {
    return nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0;
}

void PlatformNetnsClose(int nsFd) {
    if (nsFd >= 0)
        close(nsFd);
}

CPlatformNetnsScope::CPlatformNetnsScope(int nsFd) : m_Previous(PlatformNetnsCurrent()) {
    m_Ok = m_Previous >= 0 && PlatformNetnsEnter(nsFd);
}

CPlatformNetnsScope::~CPlatformNetnsScope() {
    if (m_Previous >= 0) {
        if (setns(m_Previous, CLONE_NEWNET) != 0) {
            // Staying in the wrong namespace would misdirect every later socket.
            abort();
        }
        close(m_Previous);
    }
}
