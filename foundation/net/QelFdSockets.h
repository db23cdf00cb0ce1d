#pragma once
// The sockets and timers one socket thread serves, and its wait cycle: one
// poll over the sockets and the thread's wake event, then every pending
// notification delivered to every socket in turn, with the timers that fall
// due meanwhile fired between two sockets. Readiness is remembered in
// the mode (eReadPending, eWriteReady), so a socket is polled for input only
// while nothing is known to be waiting and for output only while it is not
// known to be writable: the level-triggered poll then reports what changed.

#include <cstdint>
#include <vector>

#include "foundation/core/QelUnivHash_New.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelSocketTimer.h"

class CQelSockThread;

// Network events of one cycle, as bits with an error code each.
enum : int32_t { eFdRead = 1, eFdWrite = 2, eFdAccept = 8, eFdConnect = 16, eFdClose = 32 };

class CQelFdSockets : public CQelEnum, public CQelSocketTimers {
public:
    // Sockets one set serves unless its owner sets another bound
    // (SetMaxSockets): the filter threads of the TCP interception, which hold
    // hundreds of mostly idle connections each, set their own.
    static constexpr int32_t kMaxSockets = 64;

    explicit CQelFdSockets(CQelSockThread* owner);
    ~CQelFdSockets() override;

    // False, and the socket is not served, when MaxSockets() are served already.
    bool AddSocket(CQelFdSocket* s, int32_t mode, int32_t tag = 0);
    // The set's bound (at least 1); set before sockets are added, on the
    // owner's thread or before it starts.
    void SetMaxSockets(int32_t n) { m_nMaxSockets = n > 0 ? n : 1; }
    int32_t MaxSockets() const { return m_nMaxSockets; }
    bool RemoveSocket(CQelFdSocket* s, bool fromDestructor);
    bool SetFdMode(CQelFdSocket* s, int32_t change);
    // Stores a mode without reselecting (state bits kept by Send and Recv).
    void StoreMode(CQelFdSocket* s, int32_t mode);
    int32_t GetFdMode(CQelFdSocket* s) const;
    int32_t GetSocketsCount() const { return int32_t(m_Table.GetCount()); }
    void SetWaitTimeout(int32_t seconds, int32_t micros);
    void DeleteAllSockets();
    // One cycle: 0 woken or timed out, 1 a socket was ready, -1 failure.
    int32_t Select();
    void WakeOwner() override;
    bool Contains(CQelFdSocket* s) const { return m_Table.Find(s) == 0; }

    int32_t m_nWaitSec = 20, m_nWaitUsec = 0;
    uint8_t m_bChanged = 0;
    CQelUnivHash_New<CQelFdSocket*, int32_t> m_Table{64};
    CQelSockThread* m_pOwner;

private:
    struct Work {
        std::vector<CQelFdSocket*> sockets;
        std::vector<int32_t> modes;
        std::vector<struct pollfd> fds;
    };
    int32_t Cycle(Work& w);
    void Deliver(CQelFdSocket* s, int16_t revents);
    void RunPhases(CQelFdSocket* s, int32_t events, const int32_t errors[6]);
    bool Call(CQelFdSocket* s, int phase, int32_t (*notify)(CQelFdSocket*));

    Work m_Work;
    int32_t m_nArraysInUse = 0;
    int32_t m_nMaxSockets = kMaxSockets;
};
