#pragma once
// CQelUdpServerSocketsManager: the manager of one filter socket thread. It
// counts the connections handed to its thread and makes their filter pairs
// on that thread: the hand-over queues the record and fires the create
// timer, whose handler runs the filter factory there. CZtFilterSockThread is
// the socket thread itself, which knows its manager.

#include <cstdint>
#include <deque>

#include "foundation/net/QelSockThread.h"
#include "foundation/net/QelSocketTimer.h"
#include "service/engine/TcpConnInfo2.h"

class CZtFilterHost;
class CQelUdpServerSocketsManager;

class CZtFilterSockThread : public CQelSockThread {
public:
    CQelUdpServerSocketsManager* m_pManager = nullptr;
};

class CQelUdpServerSocketsManager {
public:
    enum : int32_t { eTimerUpdateCount = 0, eTimerCreate = 1 };

    explicit CQelUdpServerSocketsManager(CZtFilterHost* host);
    // Stops and deletes the thread with every socket still on it.
    ~CQelUdpServerSocketsManager();
    CQelUdpServerSocketsManager(const CQelUdpServerSocketsManager&) = delete;
    CQelUdpServerSocketsManager& operator=(const CQelUdpServerSocketsManager&) = delete;

    bool Start();
    // Under the global lock: counts the record and queues it for the factory.
    void Queue(CTcpConnInfo2* record);
    // On the thread: makes the server-facing filter of the record; -1 when
    // the engine evicted it first, -2 when the filter could not be made.
    int32_t CreateFilter(CTcpConnInfo2* record);
    // The last filter of a connection has gone: the count drops.
    void OnConnectionGone();
    void OnTimer(int32_t number);
    int32_t GetCount() const { return m_nCount; } // under the global lock

    CZtFilterHost* m_pHost;
    CZtFilterSockThread* m_pThread = nullptr;

private:
    void RefuseWithoutFilter(CTcpConnInfo2* record);

    int32_t m_nCount = 0;
    std::deque<CTcpConnInfo2*> m_Pending;
    CQelSockTimerT<CQelUdpServerSocketsManager> m_TimerUpdateCount{this, eTimerUpdateCount};
    CQelSockTimerT<CQelUdpServerSocketsManager> m_TimerCreate{this, eTimerCreate};
};
