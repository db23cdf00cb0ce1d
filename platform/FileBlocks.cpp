#include "platform/FileBlocks.h"

#include "platform/MoveAll.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool PlatformLockFileExclusive(int fd) {
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}

bool PlatformErrorIsLocked(int32_t code) {
    return code == EWOULDBLOCK;
}

int64_t PlatformReadFileAt(int fd, void* buffer, size_t count, int64_t offset) {
    char* p = static_cast<char*>(buffer);
    return PlatformMoveAll(
        count, [&](size_t done) { return pread(fd, p + done, count - done, off_t(offset + int64_t(done))); });
}

int64_t PlatformWriteFileAt(int fd, const void* buffer, size_t count, int64_t offset) {
    const char* p = static_cast<const char*>(buffer);
    return PlatformMoveAll(count, [&](size_t done) {
        return pwrite(fd, p + done, count - done, off_t(offset + int64_t(done)));
    });
}

PlatformAllocateResult PlatformAllocateFile(int fd, int64_t length) {
    if (length <= 0)
        return ePlatformAllocated;
    // fallocate with mode 0 is what posix_fallocate does where the file system
    // supports it; posix_fallocate itself would fall back to writing a byte
    // per block, which the caller wants to choose (and report) for itself.
    int r;
    do {
        r = fallocate(fd, 0, 0, off_t(length));
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return ePlatformAllocated;
    if (errno == EOPNOTSUPP || errno == ENOSYS)
        return ePlatformUnsupported;
    return ePlatformAllocFailed;
}

int PlatformCreateNewPrivateFile(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
