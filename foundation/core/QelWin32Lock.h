#pragma once
// CQelWin32Lock: the library's lock object. A recursive mutex with timed
// takes, a count of takes, a record of the first 20 holds, an optional trace
// file, and a reference count that lets a lock outlive its owner while it is
// still held (the lock deletes itself when the count falls to 0).
//
// The global named lock is reached through the designator g_QelGlobalLock,
// a fixed object that stands for it: built at compile time and never
// destroyed, so it works before any static object is built and while they
// are destroyed at exit. Its member functions act on the global named lock
// (made by the first use); so do the QelNamed* functions below and
// CQelWin32Locker, which take the designator or any lock.
//
// Misuse (a release without a take, a locker left holding) is appended to
// the lock error file "CQelWin32Locker.txt" of the log folder and passed to
// g_QelLockErrorHook.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/core/QelFormat.h"
#include "foundation/core/QelString.h"
#include "platform/Mutex.h"

struct CQelLockHoldSlot;

class CQelWin32Lock {
public:
    static constexpr int32_t kMaxHolders = 20;

    // Initially owned: the creating thread holds it once, a take like any
    // other that it releases with UnLock.
    explicit CQelWin32Lock(bool initiallyOwned = false);
    ~CQelWin32Lock();
    CQelWin32Lock(const CQelWin32Lock&) = delete;
    CQelWin32Lock& operator=(const CQelWin32Lock&) = delete;

    bool IsValid() const;

    // 0 when taken (also when the previous owner ended while holding), else
    // the wait result: 258 time-out, -1 failure. -1 waits without limit.
    int32_t Lock(int32_t timeoutMs);
    // The holds left after the release, or -1 when the lock deleted itself
    // (*deleted then set) or the caller holds no take.
    int32_t UnLockF(const char* place, int32_t line, bool* deleted = nullptr);
    int32_t UnLock() { return UnLockF("unknown", -1); }
    void FlushLog(bool force);
    // A further share. On the designator AddRef and Release change nothing:
    // the library owns the global named lock's share (Release answers 1).
    void AddRef();
    // Drops the owner's share; the lock deletes itself (*deleted set) when no
    // take remains.
    int32_t Release(bool* deleted = nullptr);
    // "[i]: name(line)" of a recorded hold; false when there is none or the
    // buffer is under 100 bytes.
    bool GetHolderText(int32_t index, char* buffer, int32_t size) const;

    // The trace is off while the name is empty (the state of a new lock).
    void SetTraceFileName(const CQelString& fileName);

    // State for diagnostics and tests; read it while holding the lock (0
    // from the designator when the global named lock cannot be made).
    int32_t GetCount() const;
    int32_t GetDepth() const;
    int32_t GetRefCount() const;

    // The designator's own constructor (see g_QelGlobalLock).
    struct CDesignator {};
    constexpr explicit CQelWin32Lock(CDesignator)
        : m_Mutex(CPlatformMutex::CUnused{}), m_IsDesignator(true) {}
    bool IsDesignator() const { return m_IsDesignator; }
    // Whether the calling thread holds the lock.
    bool HeldByCaller() const;

    // Hold times: once set, each hold (a thread's first take to its last
    // release) is timed and counted for its holder (QelLockHolds.h). The
    // global named lock times its holds from its making.
    void TimeHolds() { m_TimeHolds = true; }
    // Names the holder of the caller's current hold when it is the caller's
    // first take (a locker's take); the hold counts as "(unnamed)" otherwise.
    void NameHold(CQelLockHoldSlot* holder);

private:
    void Trace(const char* text);
    bool IsDiagnosticsLock() const;
    // The global named lock for the designator (null when it cannot be made).
    CQelWin32Lock* Target() const;

    CPlatformMutex m_Mutex;
    int32_t m_Count = 0;
    CQelString m_TraceBuffer;
    CQelString m_TraceFileName;
    const char* m_HolderNames[kMaxHolders] = {};
    int32_t m_HolderLines[kMaxHolders] = {};
    int32_t m_Depth = 0;
    int32_t m_RefCount = 1;
    bool m_IsDesignator = false;
    bool m_TimeHolds = false;
    int64_t m_HoldStartNs = 0;               // the holder's
    int64_t m_WaitNs = 0;                    // the holder's: how long its first take waited
    CQelLockHoldSlot* m_pHoldSlot = nullptr; // the holder's
};

// The designator of the global named lock, fixed from load time.
extern CQelWin32Lock* const g_QelGlobalLock;
inline bool QelIsGlobalLockDesignator(const CQelWin32Lock* lock) {
    return lock && lock->IsDesignator();
}

// The lock operations for a lock or the designator. On the designator they
// act on the global named lock, created when needed; when it cannot be
// created Lock and UnLockF answer -1 and FlushLog does nothing.
int32_t QelNamedLock(CQelWin32Lock* lock, int32_t timeoutMs);
int32_t QelNamedUnLockF(CQelWin32Lock* lock, const char* place, int32_t line);
inline int32_t QelNamedUnLock(CQelWin32Lock* lock) {
    return QelNamedUnLockF(lock, "unknown", -1);
}
void QelNamedFlushLog(CQelWin32Lock* lock, bool force);
// Work for the moment the calling thread lets the global named lock go (its
// last hold), in the order given; at once when the caller does not hold it.
// Work that takes and lets go the lock itself runs what it left first.
// For waking a thread that will want the lock itself: made under the lock,
// the wake's system call would lengthen every waiter's wait, and the woken
// thread would only start waiting too.
void QelAfterGlobalUnlock(void (*work)(void*), void* arg);
// The same for work on state of its own: Work(*state) runs, then the state
// is freed. It allocates nothing: the caller makes the state, before its
// hold where it can.
template <auto Work, class T> void QelAfterGlobalUnlock(std::unique_ptr<T> state) {
    QelAfterGlobalUnlock(
        [](void* arg) {
            std::unique_ptr<T> owned(static_cast<T*>(arg));
            Work(*owned);
        },
        state.release());
}
// The lock object itself (the global named lock for the designator).
CQelWin32Lock* QelNamedLockObject(CQelWin32Lock* lock);

// Hooks of the host program, null until it installs them. The lock-error
// hook receives every lock error text; the trace hook the texts of
// QelTracePrintf. Both are called on the thread that meets the text, which
// may hold locks.
using QelLockErrorHook = void (*)(const char* text);
using QelTraceHook = int32_t (*)(CQelString text);
extern std::atomic<QelLockErrorHook> g_QelLockErrorHook;
extern std::atomic<QelTraceHook> g_QelTraceHook;

// The lock error file of the log folder.
inline constexpr const char* kQelLockErrorFileName = "CQelWin32Locker.txt";

// Reports a lock error: the file text to the lock error file, the hook text
// to the lock-error hook.
void QelReportLockError(const std::string& fileText, const std::string& hookText);

// Appends part to text, cut so that the text is at most limit bytes long.
void QelAppendCut(std::string& text, const char* part, size_t limit);

// A new heap string that lives until exit, for the names of lock holders.
// Null when it cannot be made.
CQelString* QelInternString(const char* text);
CQelString* QelInternString(const CQelString& text);

// Formats the arguments into the layout and hands the text to the trace
// hook: the hook's result, 0 (and nothing formatted) without a hook.
template <typename... A> int32_t QelTracePrintf(const CQelString& layout, const A&... args) {
    QelTraceHook hook = g_QelTraceHook.load();
    if (!hook)
        return 0;
    CQelString text;
    QelVFormat(text, -1, "unknown", layout.Terminated().CStr(), QelFormatArgList(args...));
    return hook(text);
}
