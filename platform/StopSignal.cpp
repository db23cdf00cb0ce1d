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

int PlatformWaitStopSignal() {
    sigset_t set = StopSet();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    return sig;
}

#include <cstdio>
#include <unistd.h>

bool PlatformWritePidFile(const char* path) {
    FILE* f = fopen(path, "w");
    if (!f)
        return false;
    fprintf(f, "%d\n", int(getpid()));
    return fclose(f) == 0;
}
