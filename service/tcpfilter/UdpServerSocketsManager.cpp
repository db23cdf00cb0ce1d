#include "service/tcpfilter/UdpServerSocketsManager.h"

#include <thread>
#include <utility>

#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/QelUdpSocket.h"
#include "platform/Clock.h"
#include "service/tcpfilter/FilterFactory.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

namespace {
constexpr int32_t kNoEvents = 0x300; // read and write cleared
}

CQelUdpServerSocketsManager::CQelUdpServerSocketsManager(CZtFilterHost* host) : m_pHost(host) {}

CQelUdpServerSocketsManager::~CQelUdpServerSocketsManager() {
    if (!m_pThread)
        return;
    // a queuing thread may still be about to wake this one
    while (m_nWakesDue.load() != 0)
        std::this_thread::yield();
    m_pThread->DecKeepRunning();
    // The thread ends before its object is taken apart: its loop must not
    // call into a half-destroyed thread object.
    m_pThread->PostCommand(-1, m_pThread, 0);
    m_pThread->Stop(-1); // nothing to wait for when it never started
    delete m_pThread;
    m_pThread = nullptr;
}

bool CQelUdpServerSocketsManager::Start() {
    m_pThread = new CZtFilterSockThread;
    m_pThread->m_pManager = this;
    m_pThread->GetSockets()->SetMaxSockets(m_pHost->m_nThreadSockets);
    m_TimerUpdateCount.Attach(m_pThread->GetSockets());
    m_TimerCreate.Attach(m_pThread->GetSockets());
    m_TimerClose.Attach(m_pThread->GetSockets());
    try {
        // the placeholder: owned by the thread's socket set, never read
        auto* place = new CQelUdpServer(m_pThread->GetSockets(), m_pHost->m_nManagerPort, 0x7F000001, true);
        place->SetFdMode(kNoEvents);
    } catch (const XVRKError& e) {
        LogPrintf(nullptr, "CQelUdpServerSocketsManager(): %s\n", e.GetMsg() ? e.GetMsg() : "");
        return false;
    }
    // the thread serves its timers also while it holds no socket
    m_pThread->IncKeepRunning();
    if (!m_pThread->Start())
        return false;
    UpdateCountNow();
    return true;
}

void CQelUdpServerSocketsManager::Queue(CTcpConnInfo2* record) {
    m_nCount++;
    m_bIdle = 0;
    m_Pending.push_back(record);
    m_pHost->SortManager(this);
    m_TimerCreate.SetTimer(1, 0);
    WakeAfterUnlock();
}

void CQelUdpServerSocketsManager::WakeAfterUnlock() {
    m_nWakesDue++;
    QelAfterGlobalUnlock(
        [](void* self) {
            auto* m = static_cast<CQelUdpServerSocketsManager*>(self);
            m->m_pThread->GetSockets()->WakeOwner();
            m->m_nWakesDue--;
        },
        this);
}

void CQelUdpServerSocketsManager::WakeNoted() {
    m_pThread->GetSockets()->WakeOwner();
    m_nWakesDue--;
}

bool CQelUdpServerSocketsManager::RemoveConnection(CTcpConnInfo2* record) {
    for (auto it = m_Pending.begin(); it != m_Pending.end(); ++it) {
        if (*it == record) {
            m_Pending.erase(it);
            m_nCount--;
            UpdateCountNow();
            return true;
        }
    }
    return false;
}

void CQelUdpServerSocketsManager::OnTimer(int32_t number) {
    if (number == eTimerClose) {
        // Trimmed: no work comes here any more. The manager is closed once
        // only its placeholder is left on the thread (a pair that was still
        // ending when it was trimmed finishes first).
        CQelGlobalHold hold("CQelUdpServerSocketsManager.m_TimerClose");
        if (m_pThread->GetSockets()->GetSocketsCount() > 1) {
            m_TimerClose.SetTimer(m_pHost->m_nCountPeriodMicro, 0);
            return;
        }
        m_TimerClose.Stop();
        m_TimerUpdateCount.Stop();
        m_TimerCreate.Stop();
        m_bClosed = 1;
        return;
    }
    if (number == eTimerUpdateCount) {
        std::vector<std::unique_ptr<CQelUdpServerSocketsManager>> closed;
        {
            CQelGlobalHold hold("CQelUdpServerSocketsManager.m_TimerUpdateCount");
            if (m_bRetired)
                return;
            m_TimerUpdateCount.SetTimer(m_pHost->m_nCountPeriodMicro, 0);
            Recount(0, &closed);
        }
        // the closed managers' threads are stopped and joined without the lock
        closed.clear();
        return;
    }
    if (number != eTimerCreate)
        return;
    m_TimerCreate.Stop();
    // The queued records are taken, and what each filter needs of its record
    // read, in one hold. The load counted each record as it was taken
    // (m_nActive), so a filter made needs no recount; one that was not made
    // leaves the thread a socket short of that, and the count is taken anew.
    // m_Orders keeps its room from the last time: no allocation in the hold.
    bool recount = false;
    {
        CQelGlobalHold hold("CQelUdpServerSocketsManager.m_TimerAdd");
        m_nActive += int32_t(m_Pending.size());
        for (CTcpConnInfo2* record : m_Pending) {
            CFilterOrder order;
            if (TakeOrder(record, &order))
                m_Orders.push_back(std::move(order));
            else
                recount = true;
        }
        m_Pending.clear();
    }
    for (const CFilterOrder& order : m_Orders)
        recount |= CreateFilter(order) != 0;
    m_Orders.clear();
    if (recount)
        UpdateCountNow();
}

void CQelUdpServerSocketsManager::Recount(int32_t going,
                                          std::vector<std::unique_ptr<CQelUdpServerSocketsManager>>* closed) {
    if (m_bRetired)
        return;
    m_nActive = m_pThread->GetSockets()->GetSocketsCount() - going;
    if (Load() != 1) {
        m_bIdle = 0;
    } else if (!m_bIdle) {
        m_bIdle = 1;
        m_IdleSince = PlatformTickCount();
    }
    m_pHost->SortManager(this);
    m_pHost->TrimIdleManagers(this, closed);
}

void CQelUdpServerSocketsManager::RefuseWithoutFilter(CTcpConnInfo2* record) {
    std::vector<uint8_t> syn;
    IZtTcpEngine* engine = m_pHost->Engine();
    {
        CQelGlobalHold hold("CQelUdpServerSocketsManager::CreateFilter()");
        m_nCount--;
        record->m_pFilterThread = nullptr;
        record->m_nState = CTcpConnInfo2::eStateReset;
        syn = std::move(record->m_Syn);
        record->m_Syn.clear();
        engine->UncountConnection(record->m_Rule, "CQelUdpServerSocketsManager::CreateFilter()");
        engine->UnlinkFromList(record);
        engine->MoveToRemoveList(record, record->m_bEvicted != 0);
    }
    if (!syn.empty())
        engine->RefuseSyn(record, std::move(syn));
}

// With the global lock held: the record was evicted before its filter was made.
void CQelUdpServerSocketsManager::EndEvicted(CTcpConnInfo2* record) {
    IZtTcpEngine* engine = m_pHost->Engine();
    m_nCount--;
    record->m_pFilterThread = nullptr;
    engine->UncountConnection(record->m_Rule, "CQelUdpServerSocketsManager::CreateFilter()");
    engine->MoveToRemoveList(record, true);
}

bool CQelUdpServerSocketsManager::TakeOrder(CTcpConnInfo2* record, CFilterOrder* order) {
    if (record->m_bEvicted) {
        EndEvicted(record);
        return false;
    }
    order->m_pRecord = record;
    order->m_Ip = record->ServerIp();
    order->m_Port = record->ServerPort();
    // through a relay's connect way the filter connects to the relay's server
    if (const CCRedirectEntry& relay = record->m_Rule.CCSecondary; relay.Taken && relay.RelayIp) {
        order->m_Ip = relay.RelayIp;
        order->m_Port = relay.RelayPort;
    }
    order->m_Filter = record->m_Rule.Filter;
    return true;
}

int32_t CQelUdpServerSocketsManager::CreateFilter(const CFilterOrder& order) {
    IZtTcpEngine* engine = m_pHost->Engine();
    CTcpConnInfo2* record = order.m_pRecord;
    // A step that throws is logged and answers false.
    auto attempt = [](auto&& step) {
        try {
            step();
            return true;
        } catch (const XVRKError& e) {
            LogPrintf(nullptr, "CQelUdpServerSocketsManager::CreateFilter(): %s\n",
                      e.GetMsg() ? e.GetMsg() : "");
        } catch (...) {
            LogPrintf(nullptr, "CQelUdpServerSocketsManager::CreateFilter(): the filter could not be made\n");
        }
        return false;
    };
    // The filter object is made without the lock (its sockets, buffers and
    // histories take a while to make), and so is the connect: the engine
    // must know the socket's first frame, so the connect is made inside the
    // engine's connect gate, which holds the gateway's own SYNs until the
    // server side is in the engine's tables. The gate is entered without
    // the global lock and left after the hold that adds the side.
    CZTTcpFilterBase* object = nullptr;
    attempt(
        [&] { object = CreateFilterObject(order.m_Filter, m_pThread, order.m_Ip, order.m_Port, record); });
    if (!object) {
        RefuseWithoutFilter(record);
        return -2;
    }
    // A record evicted from here on is seen in the hold after the connect,
    // which closes the socket unused.
    bool evicted = false, connected = false, added = false;
    uint32_t localIp = 0;
    int32_t localPort = 0;
    bool named = false;
    // The side's shapers attach in the hold that enters it in its record.
    CQelSocketRateHistory history;
    object->MakeHistory(&history);
    engine->EnterConnectGate();
    connected = attempt([&] { object->StartConnect(); });
    if (connected) {
        try {
            object->GetAddresses(&localIp, &localPort, nullptr, nullptr);
            named = true;
        } catch (...) {
        }
    } else {
        engine->LeaveConnectGate();
    }
    if (connected) {
        {
            CQelGlobalHold hold("CQelUdpServerSocketsManager::CreateFilter()");
            // evicted while its filter was made or connected: the socket is closed unused below
            evicted = record->m_bEvicted != 0;
            connected = !evicted && attempt([&] {
                object->AddShaperLocked(history);
                object->RecordServerSocket();
            });
            if (connected) {
                record->m_pServerFilter = object;
                try {
                    added = named && engine->AddServerSide(record, localIp, localPort);
                } catch (...) {
                    added = false;
                }
            }
        }
        // Left after the release: the SYN waiting at the gate takes the
        // global lock next, and finds the side. Its wake-up is a system call,
        // which inside the hold would lengthen every wait for the lock.
        engine->LeaveConnectGate();
    }
    if (!connected) {
        object->m_bAbandoned = 1;
        delete object;
        if (evicted) {
            CQelGlobalHold hold("CQelUdpServerSocketsManager::CreateFilter()");
            EndEvicted(record);
            return -1;
        }
        RefuseWithoutFilter(record);
        return -2;
    }
    if (!added) {
        object->SendReset();
        object->CloseSoon();
        return -3;
    }
    return 0;
}
