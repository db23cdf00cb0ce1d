#pragma once
// Stands for the Windows file handles: opening a file with an access and a
// creation disposition, the standard handles, reading, writing, moving the
// position, cutting, flushing and setting the last write time. Paths are
// Linux paths ("/" separators). Failures answer -1 or false and leave the
// reason in the thread's last error (platform/LastError.h). Sharing modes have
// no meaning here and are not offered; overlapped input and output neither.

#include <cstddef>
#include <cstdint>
#include <string>

enum PlatformDisposition {
    ePlatformOpenExisting,
    ePlatformOpenAlways,
    ePlatformCreateNew, // fails when the file exists
    ePlatformCreateAlways,
};

// Answers a descriptor, or -1. A file created here gets mode 0600 when secret
// is set, else 0666 less the process's umask.
int PlatformOpenFile(const std::string& path, bool read, bool write, PlatformDisposition disposition,
                     bool secret = false);
// The same with the mode a created file gets (less the umask): 0640 keeps
// a file the service writes for its administrators from other users.
int PlatformOpenFileWithMode(const std::string& path, bool read, bool write, PlatformDisposition disposition,
                             unsigned createMode);
// 0 standard input, 1 standard output, 2 standard error.
int PlatformStdHandle(int which);
void PlatformCloseFile(int fd);

// Bytes read (0 at the end) or written, -1 on failure; interrupted calls are
// resumed, a short write is retried until it stores nothing more.
int64_t PlatformReadFile(int fd, void* buffer, size_t count);
int64_t PlatformWriteFile(int fd, const void* buffer, size_t count);
// origin 0 from the start, 1 from the position, 2 from the end; answers the
// new position or -1.
int64_t PlatformSeekFile(int fd, int64_t offset, int origin);
bool PlatformTruncateFile(int fd, int64_t length);
bool PlatformSyncFile(int fd);
// Sets the last write time (nanoseconds since 1970); the access time stays.
bool PlatformSetWriteTime(int fd, int64_t nsSince1970);

// Error numbers the file layer reports as the last error: a name that
// exists, a write that stored less than asked, a handle that cannot be
// synced (a pipe or a terminal), an operation not possible on this object.
int32_t PlatformErrorCodeExists();
int32_t PlatformErrorCodeNoSpace();
int32_t PlatformErrorCodeInvalid();
bool PlatformErrorIsNotSyncable(int32_t code);
