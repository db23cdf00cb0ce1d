#include "platform/StopSignal.h"

#include <csignal>
#include <pthread.h>

namespace {
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void PlatformBlockStopSignals() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void PlatformBlockSignalsOfThisThread() {
    sigset_t set;
    sigfillset(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int PlatformWaitStopSignal() {
    sigset_t set = StopSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool PlatformWritePidFile(const char* path) {
    // Never through a link someone left in the run folder, and readable by
    // all whatever the umask.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string text = std::to_string(getpid()) + "\n";
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    return close(fd) == 0 && ok;
}
