#include "platform/ReportFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAt(const char* folder, const char* name, int flags, const void* bytes, size_t length) {
    mkdir(folder, 0700); // an existing folder is fine
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return false;
    int fd = openat(dir, name, flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(dir);
    if (fd < 0)
        return false;
    const char* p = static_cast<const char*>(bytes);
    size_t left = length;
    while (left) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
    fsync(fd);
    close(fd);
    return left == 0;
}

} // namespace

bool PlatformAppendNoFollow(const char* folder, const char* name, const void* bytes, size_t length) {
    return WriteAt(folder, name, O_CREAT | O_APPEND, bytes, length);
}

bool PlatformWriteNewNoFollow(const char* folder, const char* name, const void* bytes, size_t length) {
    return WriteAt(folder, name, O_CREAT | O_EXCL, bytes, length);
}
