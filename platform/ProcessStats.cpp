#include "platform/ProcessStats.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>

bool PlatformProcessTimes(int64_t& kernel100ns, int64_t& user100ns) {
    struct rusage u {};
    if (getrusage(RUSAGE_SELF, &u) != 0)
        return false;
    kernel100ns = int64_t(u.ru_stime.tv_sec) * 10000000 + int64_t(u.ru_stime.tv_usec) * 10;
    user100ns = int64_t(u.ru_utime.tv_sec) * 10000000 + int64_t(u.ru_utime.tv_usec) * 10;
    return true;
}

bool PlatformProcessMemory(int64_t& usage, int64_t& peak) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    long long rss = -1, hwm = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (!std::strncmp(line, "VmRSS:", 6))
            std::sscanf(line + 6, "%lld", &rss);
        else if (!std::strncmp(line, "VmHWM:", 6))
            std::sscanf(line + 6, "%lld", &hwm);
    }
    std::fclose(f);
    if (rss < 0 || hwm < 0)
        return false;
    usage = rss * 1024;
    peak = hwm * 1024;
    return true;
}

void PlatformLimitHeapArenas(int arenas) {
    mallopt(M_ARENA_MAX, arenas);
}

void PlatformTrimWorkingSet() {
    malloc_trim(0);
}

int64_t PlatformRaiseDescriptorLimit(int64_t* before) {
    struct rlimit l;
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) {
        if (before)
            *before = -1;
        return -1;
    }
    if (before)
        *before = l.rlim_cur == RLIM_INFINITY ? INT64_MAX : int64_t(l.rlim_cur);
    if (l.rlim_cur != l.rlim_max) {
        struct rlimit raised = {l.rlim_max, l.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            l.rlim_cur = l.rlim_max;
    }
    return l.rlim_cur == RLIM_INFINITY ? INT64_MAX : int64_t(l.rlim_cur);
}
