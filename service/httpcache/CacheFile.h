#pragma once
// CHttpCacheFile: the one open file of a disk cache. Every read and write
// names its absolute offset (no shared position to move); a transfer that
// the system reports as failed, and any operation while the file is closed,
// throws the file's XVRKLastError, so the cache's operations leave through
// their lock holders; a short transfer reported as success is answered as a
// count. The file holds an exclusive lock while it is open, so a second
// service (or a second cache object) cannot open a cache file in use.

#include <cstdint>

#include "foundation/core/QelString.h"

class CHttpCacheFile {
public:
    CHttpCacheFile() = default;
    ~CHttpCacheFile() { Close(); }
    CHttpCacheFile(const CHttpCacheFile&) = delete;
    CHttpCacheFile& operator=(const CHttpCacheFile&) = delete;

    enum EOpen { eOpened, eMissing, eLocked, eFailed };
    // Opens an existing file for reading and writing and takes its lock.
    // eLocked: another holder has it (the file is left closed).
    EOpen OpenExisting(const CQelString& path);
    // Opens or creates the file (its folders too), takes its lock and cuts
    // it to length 0. Throws on failure; "Cache file in use" when locked.
    void Create(const CQelString& path);
    // Creates a new private file for a temporary body: never an existing
    // name, never through a symbolic link. No lock is taken.
    bool CreateNew(const CQelString& path);
    // Opens an existing file for reading only, without a lock (a resource
    // file that many replies read at once); false with the last error set.
    bool OpenForReading(const CQelString& path);
    bool IsOpen() const { return m_Fd >= 0; }
    void Close();

    int64_t Length();
    // The count transferred; throws when the system reports a failure.
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset);
    int64_t WriteAt(const void* buffer, int64_t count, int64_t offset);
    int64_t WriteStringAt(const CQelString& text, int64_t offset) {
        return WriteAt(text.CStr(), text.Length(), offset);
    }
    void SetLength(int64_t length);
    // Gives the file length bytes of zeros: reserved by the file system where
    // it can, else written in 1 MB pieces (and the common log says so).
    void FillZeros(int64_t length);
    void Flush();

    // Tests: pretend the file system cannot reserve space.
    static void ForceZeroWrites(bool on);
    // Tests: after n more writes every write is lost while it reports
    // success, as if the process had died there (n < 0: off). WritesDone
    // counts the writes since the last call.
    static void SimulateCrashAfterWrites(int64_t n);
    static int64_t WritesDone();

private:
    [[noreturn]] void Fail(const char* place, int32_t code = -1);
    void NeedOpen();

    int m_Fd = -1;
    CQelString m_Path;
};
