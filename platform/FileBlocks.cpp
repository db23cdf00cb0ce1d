#include "platform/FileBlocks.h"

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

namespace {
// Moves count bytes through one positioned call after another until all are
// moved, the file ends or an error other than an interruption comes; the
// bytes moved, or -1 when the first call failed.
template <typename Call> int64_t MoveAllAt(size_t count, int64_t offset, Call call) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = call(done, off_t(offset + int64_t(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return done > 0 ? int64_t(done) : -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return int64_t(done);
}
} // namespace

int64_t PlatformReadFileAt(int fd, void* buffer, size_t count, int64_t offset) {
    char* p = static_cast<char*>(buffer);
    return MoveAllAt(count, offset,
                     [&](size_t done, off_t at) { return pread(fd, p + done, count - done, at); });
}

int64_t PlatformWriteFileAt(int fd, const void* buffer, size_t count, int64_t offset) {
    const char* p = static_cast<const char*>(buffer);
    return MoveAllAt(count, offset,
                     [&](size_t done, off_t at) { return pwrite(fd, p + done, count - done, at); });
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
