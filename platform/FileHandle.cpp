#include "platform/FileHandle.h"

#include "platform/MoveAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int PlatformOpenFile(const std::string& path, bool read, bool write, PlatformDisposition disposition,
                     bool secret) {
    return PlatformOpenFileWithMode(path, read, write, disposition, secret ? 0600 : 0666);
}

int PlatformOpenFileWithMode(const std::string& path, bool read, bool write, PlatformDisposition disposition,
                             unsigned createMode) {
    int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    switch (disposition) {
    case ePlatformOpenExisting:
        break;
    case ePlatformOpenAlways:
        flags |= O_CREAT;
        break;
    case ePlatformCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case ePlatformCreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    }
    int fd;
    do {
        fd = open(path.c_str(), flags, createMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            close(fd);
            errno = EISDIR;
            return -1;
        }
    }
    return fd;
}

int PlatformStdHandle(int which) {
    return which == 0 ? STDIN_FILENO : which == 1 ? STDOUT_FILENO : STDERR_FILENO;
}

void PlatformCloseFile(int fd) {
    if (fd >= 0)
        close(fd);
}

int64_t PlatformReadFile(int fd, void* buffer, size_t count) {
    ssize_t n;
    do {
        n = read(fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t PlatformWriteFile(int fd, const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    return PlatformMoveAll(count, [&](size_t done) { return write(fd, p + done, count - done); });
}

int64_t PlatformSeekFile(int fd, int64_t offset, int origin) {
    int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    return lseek(fd, off_t(offset), whence);
}

bool PlatformTruncateFile(int fd, int64_t length) {
    return ftruncate(fd, off_t(length)) == 0;
}

bool PlatformSyncFile(int fd) {
    return fsync(fd) == 0;
}

bool PlatformSetWriteTime(int fd, int64_t nsSince1970) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    int64_t sec = nsSince1970 / 1000000000, nsec = nsSince1970 % 1000000000;
    if (nsec < 0) {
        nsec += 1000000000;
        --sec;
    }
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = long(nsec);
    return futimens(fd, times) == 0;
}

int32_t PlatformErrorCodeExists() {
    return EEXIST;
}

int32_t PlatformErrorCodeNoSpace() {
    return ENOSPC;
}

int32_t PlatformErrorCodeInvalid() {
    return EINVAL;
}

bool PlatformErrorIsNotSyncable(int32_t code) {
    return code == EINVAL || code == EROFS || code == ENOTSUP;
}
