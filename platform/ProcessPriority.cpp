#include "platform/ProcessPriority.h"

#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/LastError.h"

bool PlatformGetProcessNice(int32_t& nice) {
    errno = 0;
    int value = getpriority(PRIO_PROCESS, 0);
    if (value == -1 && errno != 0) {
        PlatformSetLastError(errno);
        return false;
    }
    nice = value;
    return true;
}

// On Linux the nice value belongs to each thread: every task of the process
// gets it.
bool PlatformSetProcessNice(int32_t nice) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        if (setpriority(PRIO_PROCESS, 0, nice) != 0) {
            PlatformSetLastError(errno);
            return false;
        }
        return true;
    }
    bool ok = true;
    int error = 0;
    while (dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != 0)
            continue;
        if (setpriority(PRIO_PROCESS, id_t(tid), nice) != 0 && errno != ESRCH) {
            ok = false;
            error = errno;
        }
    }
    closedir(tasks);
    if (!ok)
        PlatformSetLastError(error);
    return ok;
}
