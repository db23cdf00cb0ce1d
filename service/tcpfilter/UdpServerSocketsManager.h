#pragma once
// CQelUdpServerSocketsManager: the manager of one filter socket thread. It
// counts the load of its thread (its own place, the thread's sockets and the
// records waiting for their filter) and makes their filter pairs on that
// thread: the hand-over queues the record and fires the create timer, whose
// handler runs the filter factory there. The host keeps every manager in a
// heap by load (service/records/conn/ManagersByLoad.h); the load is counted
// anew, and the manager sorted anew, by the count timer every 5 s and by a
// connection's last side as it ends. Its placeholder is a UDP socket on
// 127.0.0.1 (port 10000 with address reuse, so that every manager binds the
// same one) that asks for no events and is never read: the thread's own
// place in the load.
//
// Idle managers beyond twice the processor count are trimmed by the count
// update of any manager: the host takes them out of its heap and list and
// fires their close timer; the closed manager is deleted (its thread stopped
// and joined) later by another manager's count update, outside the global
// lock, so that no thread ever waits for a thread that waits for the lock.
// CZtFilterSockThread is the socket thread itself, which knows its manager.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "service/records/conn/ManagersByLoad.h"
#include "service/records/conn/TcpConnInfo2.h"

class CZtFilterHost;
class CQelUdpServerSocketsManager;

class CZtFilterSockThread : public CQelSockThread {
public:
    CQelUdpServerSocketsManager* m_pManager = nullptr;
};

class CQelUdpServerSocketsManager {
public:
    enum : int32_t { eTimerUpdateCount = 0, eTimerCreate = 1, eTimerClose = 2 };

    explicit CQelUdpServerSocketsManager(CZtFilterHost* host);
    // Stops and deletes the thread with every socket still on it.
    ~CQelUdpServerSocketsManager();
    CQelUdpServerSocketsManager(const CQelUdpServerSocketsManager&) = delete;
    CQelUdpServerSocketsManager& operator=(const CQelUdpServerSocketsManager&) = delete;

    bool Start();
    // Under the global lock: counts the record and queues it for the factory.
    void Queue(CTcpConnInfo2* record);
    // Under the global lock: wakes the thread once the caller lets the lock
    // go, for a timer armed without a wake. The woken thread's timers take
    // the lock first thing: woken under it, the thread would only wait, and
    // the wake's system call would lengthen every other wait for the lock.
    void WakeAfterUnlock();
    // The same wake made by the caller itself: NoteWake under the global
    // lock, WakeNoted once after it (the manager waits for it before it goes).
    void NoteWake() { m_nWakesDue++; }
    void WakeNoted();
    // Under the global lock: takes a record out before its filter is made;
    // true when it was waiting here.
    bool RemoveConnection(CTcpConnInfo2* record);
    // What the filter of a queued record needs of it: where it connects and
    // which filter it is.
    struct CFilterOrder {
        CTcpConnInfo2* m_pRecord = nullptr;
        uint32_t m_Ip = 0;
        int32_t m_Port = 0;
        CQelString m_Filter;
    };
    // Under the global lock, for a record taken from the queue: its order;
    // false when the engine evicted it first (it then ends here).
    bool TakeOrder(CTcpConnInfo2* record, CFilterOrder* order);
    // On the thread: makes the server-facing filter of the order; 0 when it
    // was made, -1 when the engine evicted the record meanwhile, -2 when the
    // filter could not be made, -3 when the engine could not add its side.
    int32_t CreateFilter(const CFilterOrder& order);
    // Under the global lock: the last filter of a connection is going; the
    // caller then takes the count anew (Recount) in the same hold.
    void UncountConnection() {
        if (m_nCount > 0)
            m_nCount--;
    }
    // Under the global lock: the load counted anew from the thread's sockets
    // less those already on their way out (going), the manager sorted anew
    // and idle managers trimmed; the closed ones are the caller's to delete
    // once it let the lock go.
    void Recount(int32_t going, std::vector<std::unique_ptr<CQelUdpServerSocketsManager>>* closed);
    void OnTimer(int32_t number);
    int32_t GetCount() const { return m_nCount; } // under the global lock
    // The load the heap sorts by: 1 for the manager itself, the sockets of
    // its thread at the last count and the records waiting (global lock).
    int32_t Load() const { return m_nActive + int32_t(m_Pending.size()); }
    // Under the global lock: how long the manager has been idle (its load 1
    // at every count since then) at the tick now; 0 while it is not idle.
    uint32_t IdleFor(uint32_t now) const { return m_bIdle && Load() == 1 ? now - m_IdleSince : 0; }
    // Fires the count timer at once (any thread).
    void UpdateCountNow() { m_TimerUpdateCount.SetTimer(1, 2); }
    // Fires the close timer at once: the manager stops working on its thread.
    void CloseSoon() { m_TimerClose.SetTimer(1, 2); }
    // Under the global lock: trimmed (out of the heap and the host's list).
    bool IsRetired() const { return m_bRetired != 0; }
    void Retire() { m_bRetired = 1; }
    // Under the global lock: closed on its thread; may be deleted off it.
    bool IsClosed() const { return m_bClosed != 0; }

    CZtFilterHost* m_pHost;
    CZtFilterSockThread* m_pThread = nullptr;
    CManagersByLoad<CQelUdpServerSocketsManager>::Node* m_pHeapNode = nullptr; // global lock

private:
    void RefuseWithoutFilter(CTcpConnInfo2* record);
    void EndEvicted(CTcpConnInfo2* record);

    int32_t m_nCount = 0;
    int32_t m_nActive = 1;
    std::atomic<int32_t> m_nWakesDue{0}; // queued wakes not yet made
    uint8_t m_bRetired = 0, m_bClosed = 0;
    uint8_t m_bIdle = 0;      // idle at the last count
    uint32_t m_IdleSince = 0; // tick of the first count that found it idle
    std::deque<CTcpConnInfo2*> m_Pending;
    std::vector<CFilterOrder> m_Orders; // the create timer's, kept for its room
    CQelSockTimerT<CQelUdpServerSocketsManager> m_TimerUpdateCount{this, eTimerUpdateCount};
    CQelSockTimerT<CQelUdpServerSocketsManager> m_TimerCreate{this, eTimerCreate};
    CQelSockTimerT<CQelUdpServerSocketsManager> m_TimerClose{this, eTimerClose};
};
