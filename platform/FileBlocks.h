#pragma once
// Stands for what the disk cache needs of a file handle beyond plain reads
// and writes: LockFileEx (an exclusive, non-waiting lock on a whole open
// file, here flock, which lasts while the descriptor is open), ReadFile and
// WriteFile at an explicit offset (OVERLAPPED offsets, here pread and
// pwrite, so no shared position is moved), reserving a file's length on the
// disk (SetFileValidData, here the file system's native allocation; it never
// emulates it by writing) and creating a private temporary file that must be
// new (CREATE_NEW, never through a symbolic link). Failures answer -1 or
// false and leave the reason in the thread's last error.

#include <cstddef>
#include <cstdint>
#include <string>

// Takes the exclusive lock without waiting: false when another open file
// (in this process or another) holds it, or on failure.
bool PlatformLockFileExclusive(int fd);
// The lock is held by someone else (the last error after a refused lock).
bool PlatformErrorIsLocked(int32_t code);

// Bytes read (0 at the end) or written at the offset, -1 on failure;
// interrupted calls are resumed, short transfers continued.
int64_t PlatformReadFileAt(int fd, void* buffer, size_t count, int64_t offset);
int64_t PlatformWriteFileAt(int fd, const void* buffer, size_t count, int64_t offset);

enum PlatformAllocateResult {
    ePlatformAllocated,   // the range is reserved and reads as zero bytes
    ePlatformUnsupported, // the file system cannot reserve; nothing was changed
    ePlatformAllocFailed, // the reservation failed (no room, an I/O error)
};
// Reserves length bytes from offset 0 and extends the file to them.
PlatformAllocateResult PlatformAllocateFile(int fd, int64_t length);

// Creates path, which must not exist and must not be a symbolic link, for
// reading and writing with mode 0600; a descriptor or -1.
int PlatformCreateNewPrivateFile(const std::string& path);
