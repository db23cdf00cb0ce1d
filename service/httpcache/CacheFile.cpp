#include "service/httpcache/CacheFile.h"

#include <atomic>
#include <memory>

#include "foundation/core/QelFile.h"
#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "platform/FileBlocks.h"
#include "platform/FileHandle.h"
#include "platform/LastError.h"

namespace {
std::atomic<bool> g_ForceZeroWrites{false};
std::atomic<int64_t> g_WriteBudget{-1};
std::atomic<int64_t> g_WritesDone{0};
constexpr int64_t kZeroChunk = 1048576;
} // namespace

void CHttpCacheFile::ForceZeroWrites(bool on) {
    g_ForceZeroWrites = on;
}

void CHttpCacheFile::SimulateCrashAfterWrites(int64_t n) {
    g_WriteBudget = n;
    g_WritesDone = 0;
}

int64_t CHttpCacheFile::WritesDone() {
    return g_WritesDone;
}

void CHttpCacheFile::Fail(const char* place, int32_t code) {
    throw XVRKLastError(place, code);
}

void CHttpCacheFile::NeedOpen() {
    if (m_Fd < 0)
        Fail("Bad implementation", 0);
}

CHttpCacheFile::EOpen CHttpCacheFile::OpenExisting(const CQelString& path) {
    Close();
    std::string name(CQelFile::SystemPath(path).View());
    int fd = PlatformOpenFile(name, true, true, ePlatformOpenExisting);
    if (fd < 0)
        return eMissing;
    if (!PlatformLockFileExclusive(fd)) {
        int32_t err = PlatformGetLastError();
        PlatformCloseFile(fd);
        PlatformSetLastError(err);
        return PlatformErrorIsLocked(err) ? eLocked : eFailed;
    }
    m_Fd = fd;
    m_Path = path;
    return eOpened;
}

bool CHttpCacheFile::OpenForReading(const CQelString& path) {
    Close();
    std::string name(CQelFile::SystemPath(path).View());
    int fd = PlatformOpenFile(name, true, false, ePlatformOpenExisting);
    if (fd < 0)
        return false;
    m_Fd = fd;
    m_Path = path;
    return true;
}

void CHttpCacheFile::Create(const CQelString& path) {
    Close();
    CQelString system = CQelFile::SystemPath(path);
    int32_t slash = system.ReverseFind('/');
    if (slash > 0)
        CQelFile::MkDirs(system.Left(slash));
    int fd = PlatformOpenFile(std::string(system.View()), true, true, ePlatformOpenAlways);
    if (fd < 0)
        Fail("CreateFile()");
    if (!PlatformLockFileExclusive(fd)) {
        int32_t err = PlatformGetLastError();
        PlatformCloseFile(fd);
        if (PlatformErrorIsLocked(err))
            Fail("Cache file in use", err);
        Fail("LockFileEx()", err);
    }
    m_Fd = fd;
    m_Path = path;
    SetLength(0);
}

bool CHttpCacheFile::CreateNew(const CQelString& path) {
    Close();
    int fd = PlatformCreateNewPrivateFile(std::string(CQelFile::SystemPath(path).View()));
    if (fd < 0)
        return false;
    m_Fd = fd;
    m_Path = path;
    return true;
}

void CHttpCacheFile::Close() {
    if (m_Fd >= 0)
        PlatformCloseFile(m_Fd);
    m_Fd = -1;
}

int64_t CHttpCacheFile::Length() {
    NeedOpen();
    int64_t end = PlatformSeekFile(m_Fd, 0, 2);
    if (end < 0)
        Fail("GetFileSizeEx()");
    return end;
}

int64_t CHttpCacheFile::ReadAt(void* buffer, int64_t count, int64_t offset) {
    NeedOpen();
    if (count <= 0)
        return 0;
    int64_t n = PlatformReadFileAt(m_Fd, buffer, size_t(count), offset);
    if (n < 0)
        Fail("ReadFile()");
    return n;
}

int64_t CHttpCacheFile::WriteAt(const void* buffer, int64_t count, int64_t offset) {
    NeedOpen();
    if (count <= 0)
        return 0;
    ++g_WritesDone;
    if (g_WriteBudget == 0)
        return count;
    if (g_WriteBudget > 0)
        --g_WriteBudget;
    int64_t n = PlatformWriteFileAt(m_Fd, buffer, size_t(count), offset);
    if (n < 0)
        Fail("WriteFile()");
    return n;
}

void CHttpCacheFile::SetLength(int64_t length) {
    NeedOpen();
    if (!PlatformTruncateFile(m_Fd, length))
        Fail("SetEndOfFile()");
}

void CHttpCacheFile::FillZeros(int64_t length) {
    NeedOpen();
    PlatformAllocateResult r = g_ForceZeroWrites ? ePlatformUnsupported : PlatformAllocateFile(m_Fd, length);
    if (r == ePlatformAllocated)
        return;
    if (r == ePlatformAllocFailed)
        Fail("File init error");
    LogPrintf(nullptr, "CHttpDiskCache: the file system of %S cannot reserve space; writing %D zero bytes\n",
              m_Path, length);
    auto zeros = std::make_unique<char[]>(size_t(kZeroChunk));
    for (int64_t at = 0; at < length;) {
        int64_t n = std::min(kZeroChunk, length - at);
        int64_t written = WriteAt(zeros.get(), n, at);
        if (written < n)
            Fail("File init error", -1);
        at += n;
    }
}

void CHttpCacheFile::Flush() {
    NeedOpen();
    PlatformSyncFile(m_Fd);
}
