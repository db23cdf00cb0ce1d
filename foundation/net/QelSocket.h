#pragma once
// Socket objects: one non-blocking BSD socket each, served by the socket
// thread of the set it was built on. The set watches it with poll and calls
// its notifications; each returns a mode change word (0 for none) that tells
// the set what the socket wants next.
//
// Mode bits: eRead, eWrite, eWatchClose, eConnect, eSuspend, and the state
// bits eReadPending and eWriteReady. A change word sets the bits it holds and
// clears each bit that it holds shifted left by 8 (eDisableWrite clears eWrite).

#include <cstdint>

#include "foundation/core/QelWin32Locker.h"

class CQelFdSockets;

enum : int32_t {
    eRead = 0x1,
    eWrite = 0x2,
    eWatchClose = 0x4,
    eConnect = 0x8,
    eSuspend = 0x10,
    eDisableRead = 0x100,
    eDisableWrite = 0x200,
    eDisableWatchClose = 0x400,
    eDisableConnect = 0x800,
    eDisableSuspend = 0x1000,
    eReadPending = 0x10000,
    eWriteReady = 0x20000,
};

// Applies a change word to a mode word.
inline int32_t QelApplyModeChange(int32_t mode, int32_t change) {
    int32_t m = mode | change;
    m &= ~((change & 0x1f00) >> 8);
    m &= ~((change & 0x1f000000) >> 8);
    return m & int32_t(0xe0ffe0ff);
}

// Microseconds since 1970 that never step back: the wall time read once,
// advanced from then on by the monotonic clock.
int64_t QelSocketClockNow();

class CQelEnum {
public:
    virtual ~CQelEnum() = default;
};

class CQelFdSocket : public CQelEnum {
public:
    explicit CQelFdSocket(CQelFdSockets* set);
    ~CQelFdSocket() override = default;
    CQelFdSocket(const CQelFdSocket&) = delete;
    CQelFdSocket& operator=(const CQelFdSocket&) = delete;

    virtual void SetFdMode(int32_t change);

    CQelFdSockets* m_pSet;
    int64_t m_nCreated;
    int64_t m_Marks[11];
    int32_t m_nModeCopy = -1; // the mode last applied by the set, -1 forces a reselection
    int32_t m_nSelected = -1; // the events last selected
    int32_t m_bBound = 0;     // a bound TCP socket is a listener
};

// Makes a socket object without a handle of its own, for a handle that the
// owner hands it next (SetSocket), such as an accepted connection's.
struct CQelHandleToCome {};

class CQelSocket : public CQelFdSocket {
public:
    CQelSocket(CQelFdSockets* set, int family, int type, int protocol);
    CQelSocket(CQelFdSockets* set, CQelHandleToCome) : CQelFdSocket(set) {}
    // Leaves its set and closes the handle.
    ~CQelSocket() override;

    virtual void IntHook(int32_t) {}
    virtual void DiagnosticHook(const char*, int32_t) {}
    virtual int32_t Notify_Read() { return eDisableRead; }
    virtual int32_t Notify_Write() { return eDisableWrite; }
    // Throws XVRKSockErr naming this socket, which ends it.
    virtual int32_t Notify_Error();
    virtual int32_t Notify_Accepted(uint32_t /*ip*/, int32_t /*port*/) { return 0; }
    virtual int32_t Notify_Connected(uint32_t /*ip*/, int32_t /*port*/, const char* /*text*/) {
        return eRead | eWrite | eWatchClose;
    }
    virtual int32_t OnErrorBuilt() { return 0; }
    virtual int32_t OnErrorPlace(const char* /*place*/) { return 0; }
    virtual const char* GetName() { return nullptr; }

    int GetSocket() const { return m_hSocket; }
    // Closes the present handle and takes the new one; the set reselects.
    void SetSocket(int handle);
    void SwapSocket(int* handle);
    void Register();
    void Unregister(bool fromDestructor);
    int32_t GetFdMode() const;
    void WakeThread();
    // Throws XVRKSockErr (place, this socket); the error owns the socket.
    [[noreturn]] void RaiseError(const char* place);

protected:
    // Throws XVRKSockErr with the place, no socket and the thread's last error.
    [[noreturn]] void Fail(const char* place);

    int m_hSocket = -1;
};

// Holds the global named lock for a scope, naming its holder: the name is
// kept as the pointer given, so it must outlive the hold (a literal).
class CQelGlobalHold {
public:
    explicit CQelGlobalHold(const char* name);
    ~CQelGlobalHold();
    CQelGlobalHold(const CQelGlobalHold&) = delete;
    CQelGlobalHold& operator=(const CQelGlobalHold&) = delete;

private:
    CQelWin32Locker m_Locker;
};
