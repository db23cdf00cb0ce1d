#include "foundation/core/QelWin32Lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "foundation/core/QelDiagnostics.h"
#include "foundation/core/QelGlobalNamedLock.h"
#include "foundation/core/QelLockHolds.h"
#include "platform/Clock.h"

namespace {

// Holds the designator without ever destroying it, so it stays usable while
// static objects are destroyed at exit. It owns nothing: its mutex is unused
// and its texts are null.
union CDesignatorHolder {
    CQelWin32Lock m_Lock;
    constexpr CDesignatorHolder() : m_Lock(CQelWin32Lock::CDesignator{}) {}
    ~CDesignatorHolder() {}
};
constinit CDesignatorHolder g_Designator;

} // namespace

CQelWin32Lock* const g_QelGlobalLock = &g_Designator.m_Lock;
std::atomic<QelLockErrorHook> g_QelLockErrorHook{nullptr};
std::atomic<QelTraceHook> g_QelTraceHook{nullptr};

namespace {

constexpr int32_t kTraceFlushBytes = 10240;
constexpr long kTraceFileLimit = 100000000;

// Guards every trace buffer and trace file. Made on first use and never
// destroyed, so tracing keeps working while static objects go at exit; it
// is itself never traced.
CQelWin32Lock& DiagnosticsLock() {
    static CQelWin32Lock* s_Lock = new CQelWin32Lock(false);
    return *s_Lock;
}

const char* WaitResultName(int32_t result) {
    switch (result) {
    case kPlatformWaitAbandoned:
        return "WAIT_ABANDONED";
    case kPlatformWaitObject0:
        return "WAIT_OBJECT_0";
    case kPlatformWaitTimeout:
        return "WAIT_TIMEOUT";
    case kPlatformWaitFailed:
        return "WAIT_FAILED";
    default:
        return "?";
    }
}

} // namespace

void QelAppendCut(std::string& text, const char* part, size_t limit) {
    if (text.size() >= limit)
        return;
    text.append(part, strnlen(part, limit - text.size()));
}

void QelReportLockError(const std::string& fileText, const std::string& hookText) {
    QelAppendLogFile(kQelLockErrorFileName, fileText);
    if (QelLockErrorHook hook = g_QelLockErrorHook.load())
        hook(hookText.c_str());
}

CQelWin32Lock::CQelWin32Lock(bool initiallyOwned) : m_Mutex(false) {
    if (initiallyOwned)
        Lock(kPlatformInfinite);
}

CQelWin32Lock::~CQelWin32Lock() {
    FlushLog(true);
}

CQelWin32Lock* CQelWin32Lock::Target() const {
    return m_IsDesignator ? QelGlobalNamedLockCtl(true) : const_cast<CQelWin32Lock*>(this);
}

bool CQelWin32Lock::IsValid() const {
    if (m_IsDesignator)
        return Target() != nullptr;
    return m_Mutex.IsValid();
}

bool CQelWin32Lock::HeldByCaller() const {
    const CQelWin32Lock* lock = Target();
    return lock && lock->m_Mutex.HeldByCaller();
}

int32_t CQelWin32Lock::GetCount() const {
    const CQelWin32Lock* lock = Target();
    return lock ? lock->m_Count : 0;
}

int32_t CQelWin32Lock::GetDepth() const {
    const CQelWin32Lock* lock = Target();
    return lock ? lock->m_Depth : 0;
}

int32_t CQelWin32Lock::GetRefCount() const {
    const CQelWin32Lock* lock = Target();
    return lock ? lock->m_RefCount : 0;
}

bool CQelWin32Lock::IsDiagnosticsLock() const {
    return this == &DiagnosticsLock();
}

void CQelWin32Lock::Trace(const char* text) {
    if (m_TraceFileName.Length() == 0 || IsDiagnosticsLock())
        return;
    CQelWin32Lock& diag = DiagnosticsLock();
    diag.Lock(kPlatformInfinite);
    m_TraceBuffer += CQelString(text);
    diag.UnLock();
    FlushLog(false);
}

void CQelWin32Lock::SetTraceFileName(const CQelString& fileName) {
    if (m_IsDesignator) {
        if (CQelWin32Lock* lock = Target())
            lock->SetTraceFileName(fileName);
        return;
    }
    CQelWin32Lock& diag = DiagnosticsLock();
    diag.Lock(kPlatformInfinite);
    m_TraceFileName = fileName.Terminated(); // fopen reads it to a zero
    diag.UnLock();
}

int32_t CQelWin32Lock::Lock(int32_t timeoutMs) {
    if (m_IsDesignator)
        return QelNamedLock(this, timeoutMs);
    // A first take is timed from its call, so that the hold's wait is known.
    const int64_t askedNs = m_TimeHolds && !m_Mutex.HeldByCaller() ? PlatformMeasureNanoseconds() : 0;
    int32_t result = m_Mutex.Lock(timeoutMs);
    if (m_TraceFileName.Length() != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "Lock(%d): x == %d (%s), e = %d\r\n", timeoutMs, result,
                      WaitResultName(result), errno);
        Trace(text);
    }
    if (result == kPlatformWaitAbandoned) {
        // The dead owner's takes are gone with it: drop them from the counts
        // so the lock still balances and can still be freed.
        m_RefCount -= m_Count;
        m_Count = 0;
        m_Depth = 0;
    } else if (result != kPlatformWaitObject0) {
        return result;
    }
    ++m_RefCount;
    if (m_Depth >= 0 && m_Depth < kMaxHolders) {
        m_HolderNames[m_Depth] = "unnamed";
        m_HolderLines[m_Depth] = -1;
    }
    ++m_Depth;
    ++m_Count;
    if (m_TimeHolds && m_Depth == 1) {
        m_pHoldSlot = nullptr;
        m_HoldStartNs = PlatformMeasureNanoseconds();
        m_WaitNs = askedNs ? m_HoldStartNs - askedNs : 0;
    }
    return 0;
}

void CQelWin32Lock::NameHold(CQelLockHoldSlot* holder) {
    CQelWin32Lock* lock = Target();
    if (lock && lock->m_Depth == 1 && lock->m_Mutex.HeldByCaller())
        lock->m_pHoldSlot = holder;
}

int32_t CQelWin32Lock::UnLockF(const char* place, int32_t line, bool* deleted) {
    if (deleted)
        *deleted = false;
    if (m_IsDesignator)
        return QelNamedUnLockF(this, place, line);
    Trace("Unlocking...\r\n");
    // Only the holder may touch the counters, so ownership is checked before
    // anything changes: a stray release cannot race the holder.
    if (!m_Mutex.HeldByCaller()) {
        std::string text = "CQelWin32Lock::UnLockF(";
        QelAppendCut(text, place ? place : "null", 176);
        char tail[96];
        std::snprintf(tail, sizeof tail, ", %d) error : xx = %d (lock count less then 0)", line, 0);
        text += tail;
        QelReportLockError("\r\n" + QelDiagnosticStamp() + ": " + text + "\r\n", text);
        char failed[160];
        std::snprintf(failed, sizeof failed, "ReleaseMutex() failed: e = %d, file = %s, line = %d\r\n", EPERM,
                      place ? place : "null", line);
        Trace(failed);
        return -1;
    }
    --m_Count;
    --m_Depth;
    int32_t depth = m_Depth;
    if (m_TimeHolds && depth == 0)
        QelRecordLockHold(m_pHoldSlot, uint64_t(PlatformMeasureNanoseconds() - m_HoldStartNs),
                          uint64_t(m_WaitNs));
    bool last = --m_RefCount == 0;
    // Traced while still held: once the mutex is given back, a thread waiting
    // to drop the last reference may free this lock at once.
    Trace("UnLock() - ok\r\n");
    if (!m_Mutex.Unlock()) {
        ++m_Count;
        ++m_Depth;
        ++m_RefCount;
        return -1;
    }
    if (last) {
        if (deleted)
            *deleted = true;
        delete this;
        return -1;
    }
    return depth;
}

void CQelWin32Lock::FlushLog(bool force) {
    if (m_IsDesignator)
        return QelNamedFlushLog(this, force);
    if (IsDiagnosticsLock())
        return;
    CQelWin32Lock& diag = DiagnosticsLock();
    diag.Lock(kPlatformInfinite);
    if (m_TraceFileName.Length() != 0 && m_TraceBuffer.Length() != 0 &&
        (force || m_TraceBuffer.Length() > kTraceFlushBytes)) {
        std::FILE* file = std::fopen(m_TraceFileName.CStr(), "ab");
        if (file && std::ftell(file) >= kTraceFileLimit) {
            std::fclose(file);
            file = std::fopen(m_TraceFileName.CStr(), "wb");
        }
        if (file) {
            std::fwrite(m_TraceBuffer.CStr(), 1, size_t(m_TraceBuffer.Length()), file);
            std::fclose(file);
        }
        m_TraceBuffer.Empty();
    }
    diag.UnLock();
}

void CQelWin32Lock::AddRef() {
    if (m_IsDesignator)
        return;
    if (Lock(kPlatformInfinite) != 0)
        return;
    ++m_RefCount;
    UnLock();
}

int32_t CQelWin32Lock::Release(bool* deleted) {
    if (deleted)
        *deleted = false;
    if (m_IsDesignator)
        return 1;
    if (Lock(kPlatformInfinite) != 0)
        return -1;
    --m_RefCount;
    return UnLockF("unknown", -1, deleted);
}

bool CQelWin32Lock::GetHolderText(int32_t index, char* buffer, int32_t size) const {
    if (m_IsDesignator) {
        const CQelWin32Lock* lock = Target();
        return lock && lock->GetHolderText(index, buffer, size);
    }
    if (index < 0 || index >= m_Depth || index >= kMaxHolders || size < 100 || !buffer)
        return false;
    std::string text = "[" + std::to_string(index) + "]: ";
    QelAppendCut(text, m_HolderNames[index] ? m_HolderNames[index] : "null", size_t(size) - 30);
    text += "(" + std::to_string(m_HolderLines[index]) + ")";
    std::snprintf(buffer, size_t(size), "%s", text.c_str());
    return true;
}

CQelWin32Lock* QelNamedLockObject(CQelWin32Lock* lock) {
    return QelIsGlobalLockDesignator(lock) ? QelGlobalNamedLockCtl(true) : lock;
}

int32_t QelNamedLock(CQelWin32Lock* lock, int32_t timeoutMs) {
    CQelWin32Lock* object = QelNamedLockObject(lock);
    return object ? object->Lock(timeoutMs) : -1;
}

namespace {

struct CAfterUnlock {
    void (*m_Work)(void*);
    void* m_Arg;
};
thread_local std::vector<CAfterUnlock> t_AfterUnlock;

void RunAfterUnlock() {
    if (t_AfterUnlock.empty() || g_QelGlobalLock->HeldByCaller())
        return;
    // Work may take and release the lock itself, and so queue more.
    while (!t_AfterUnlock.empty()) {
        std::vector<CAfterUnlock> due;
        due.swap(t_AfterUnlock);
        for (const CAfterUnlock& a : due)
            a.m_Work(a.m_Arg);
        // The buffer goes back for the next hold's work, so that queueing
        // under the lock does not allocate; work queued meanwhile goes round.
        if (t_AfterUnlock.empty()) {
            due.clear();
            due.swap(t_AfterUnlock);
        }
    }
}

} // namespace

void QelAfterGlobalUnlock(void (*work)(void*), void* arg) {
    if (!g_QelGlobalLock->HeldByCaller()) {
        work(arg);
        return;
    }
    t_AfterUnlock.push_back({work, arg});
}

int32_t QelNamedUnLockF(CQelWin32Lock* lock, const char* place, int32_t line) {
    if (QelIsGlobalLockDesignator(lock)) {
        int32_t result = -1;
        QelGlobalNamedLockCtl(false, place, line, &result);
        RunAfterUnlock();
        return result;
    }
    return lock ? lock->UnLockF(place, line) : -1;
}

void QelNamedFlushLog(CQelWin32Lock* lock, bool force) {
    if (CQelWin32Lock* object = QelNamedLockObject(lock))
        object->FlushLog(force);
}

namespace {

// The interned names: deleted at exit, the last made first.
struct CInternList {
    std::vector<CQelString*> m_Strings;
    CInternList() { m_Strings.reserve(250); }
    ~CInternList() {
        for (auto it = m_Strings.rbegin(); it != m_Strings.rend(); ++it)
            delete *it;
    }
};

CInternList& InternList() {
    static CInternList s_List;
    return s_List;
}

} // namespace

CQelString* QelInternString(const CQelString& text) {
    CQelString* copy = new (std::nothrow) CQelString(text);
    if (!copy)
        return nullptr;
    CInternList& list = InternList();
    if (QelNamedLock(g_QelGlobalLock, kPlatformInfinite) == 0) {
        try {
            list.m_Strings.push_back(copy);
        } catch (...) {
            // The string stays usable; it is only not freed at exit.
        }
        QelNamedUnLock(g_QelGlobalLock);
    }
    return copy;
}

CQelString* QelInternString(const char* text) {
    return QelInternString(CQelString(text));
}
