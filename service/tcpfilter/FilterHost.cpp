#include "service/tcpfilter/FilterHost.h"

#include <chrono>
#include <thread>

#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelSocket.h"
#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "service/tcpfilter/EnumConn.h"
#include "service/tcpfilter/FilterMemory.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"
#include "service/tcpfilter/ZTTcpFilterServer.h"
#include "service/tcpfilter/relay/CCControlFirstReadAcceptServer.h"
#include "service/tcpfilter/relay/RelayLinks.h"

CZtFilterHost::CZtFilterHost(IZtTcpEngine* engine) : m_pEngine(engine) {
    int32_t cpus = int32_t(std::thread::hardware_concurrency());
    m_nMinThreads = cpus > 0 ? 2 * cpus - 1 : 1;
    m_nMaxIdle = cpus > 0 ? 2 * cpus : 2;
}

CZtFilterHost::~CZtFilterHost() {
    Stop();
}

bool CZtFilterHost::StartListeners(uint32_t bindIp, int32_t recvPort, int32_t sendPort) {
    if (m_pServerThread)
        return m_pSend && m_pRecv;
    m_pServerThread = std::make_unique<CQelSockThread>();
    try {
        auto* recv = new CZTTcpFilterServer(m_pServerThread.get(), false, this, recvPort, bindIp);
        auto* send = new CZTTcpFilterServer(m_pServerThread.get(), true, this, sendPort, bindIp);
        CQelGlobalHold hold("CZtFilterHost::StartListeners()");
        m_pRecv = recv;
        m_pSend = send;
    } catch (const XVRKError& e) {
        LogPrintf(nullptr, "CZtFilterHost::StartListeners(): %s\n", e.GetMsg() ? e.GetMsg() : "");
        m_pServerThread.reset();
        return false;
    }
    int32_t relayPort = m_nRelayAcceptPort;
    if (relayPort == kRelayAcceptFromSettings)
        relayPort = CcAcceptPortSetting();
    else if (relayPort == kRelayAcceptAnyPort)
        relayPort = 0;
    if (m_nRelayAcceptPort != 0) {
        try {
            auto* relay = new CCControlFirstReadAcceptServer(m_pServerThread->GetSockets(), relayPort, this);
            CQelGlobalHold hold("CZtFilterHost::StartListeners()");
            m_pRelayServer = relay;
        } catch (const XVRKError& e) {
            LogPrintf(nullptr, "CZtFilterHost::StartListeners(): relay accept port %d: %s\n", relayPort,
                      e.GetMsg() ? e.GetMsg() : "");
        }
    }
    return m_pServerThread->Start();
}

void CZtFilterHost::Stop() {
    {
        CQelGlobalHold hold("CZtFilterHost::Stop()");
        if (m_bStopping)
            return;
        m_bStopping = 1;
    }
    CloseAllTcpFilterConnections(this);
    {
        // relayed connections still waiting for their header end now
        CQelGlobalHold hold("CZtFilterHost::Stop()");
        if (m_pRelayServer) {
            for (auto it = m_pRelayServer->m_Connections.Begin(); it.IsValid(); ++it)
                it.Key()->CloseSoon();
        }
    }
    if (CZtRelayLinks* links = ZtRelayLinks(); links && links->m_pHost == this)
        links->CloseAll(5000);
    // the links' threads are children of the server thread: let it reap them first
    for (int32_t waited = 0; m_pServerThread && waited < 5000; waited += 10) {
        {
            CQelGlobalHold hold("CZtFilterHost::Stop()");
            if (m_pServerThread->m_Children.IsEmpty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pServerThread.reset();
    {
        CQelGlobalHold hold("CZtFilterHost::Stop()");
        for (auto& m : m_Managers) {
            m_ManagersByLoad.Remove(m->m_pHeapNode);
            m->m_pHeapNode = nullptr;
        }
    }
    m_Managers.clear();
    m_Retired.clear();
}

void CZtFilterHost::SortManager(CQelUdpServerSocketsManager* manager) {
    if (m_bStopping || manager->IsRetired())
        return;
    // in its place with its new load: no allocation under the lock
    if (manager->m_pHeapNode && m_ManagersByLoad.Update(manager->m_pHeapNode, manager->Load()))
        return;
    if (manager->m_pHeapNode)
        m_ManagersByLoad.Remove(manager->m_pHeapNode);
    manager->m_pHeapNode = nullptr;
    try {
        manager->m_pHeapNode = m_ManagersByLoad.Insert(manager->Load(), manager);
    } catch (const std::exception& e) {
        LogPrintf(nullptr, "CZtFilterHost::SortManager(): %s\n", e.what());
    }
}

void CZtFilterHost::TrimIdleManagers(CQelUdpServerSocketsManager* caller,
                                     std::vector<std::unique_ptr<CQelUdpServerSocketsManager>>* closed) {
    if (m_bStopping)
        return;
    // Each manager knows since when it is idle: with many managers some count
    // runs every few milliseconds, so a quiet time of all of them would never
    // come while a flood's threads wait to be closed.
    const uint32_t now = PlatformTickCount();
    if (caller->IdleFor(now) > m_nIdleTrimMs) {
        int32_t idle = 0;
        for (auto it = m_Managers.begin(); it != m_Managers.end();) {
            CQelUdpServerSocketsManager* m = it->get();
            if (m->IdleFor(now) <= m_nIdleTrimMs || ++idle <= m_nMaxIdle) {
                ++it;
                continue;
            }
            m_ManagersByLoad.Remove(m->m_pHeapNode);
            m->m_pHeapNode = nullptr;
            m->Retire();
            m->CloseSoon();
            m_Retired.push_back(std::move(*it));
            it = m_Managers.erase(it);
        }
    }
    for (auto it = m_Retired.begin(); it != m_Retired.end();) {
        if ((*it)->IsClosed() && it->get() != caller) {
            closed->push_back(std::move(*it));
            it = m_Retired.erase(it);
        } else {
            ++it;
        }
    }
}

void CZtFilterHost::OnListenerGone(CZTTcpFilterServer* listener) {
    CQelGlobalHold hold("CZtFilterHost::OnListenerGone()");
    if (m_pSend == listener)
        m_pSend = nullptr;
    if (m_pRecv == listener)
        m_pRecv = nullptr;
}

int32_t CZtFilterHost::RelayAcceptPort() const {
    {
        CQelGlobalHold hold("CZtFilterHost::RelayAcceptPort()");
        if (m_pRelayServer)
            return m_pRelayServer->m_nPort;
    }
    return m_nRelayAcceptPort > 0 ? m_nRelayAcceptPort : CcAcceptPortSetting();
}

void CZtFilterHost::OnRelayServerGone(CCControlFirstReadAcceptServer* server) {
    CQelGlobalHold hold("CZtFilterHost::OnRelayServerGone()");
    if (m_pRelayServer == server)
        m_pRelayServer = nullptr;
}

int32_t CZtFilterHost::GetThreadCount() const {
    CQelGlobalHold hold("CZtFilterHost::GetThreadCount()");
    return int32_t(m_Managers.size());
}

int32_t CZtFilterHost::DoTcpConnect(CTcpConnInfo2* record) {
    CQelGlobalHold hold("CZtFilterHost::DoTcpConnect()");
    if (!m_pSend || !m_pRecv)
        return -11;
    if (m_bStopping)
        return 102;
    if (CZtFilterMemory::Full()) {
        if (m_MemoryLog.Refused(PlatformTickCount()))
            LogPrintf(nullptr,
                      "CZtFilterHost::DoTcpConnect(): the filters hold %D bytes of their %D: connection "
                      "refused, %D so far\n",
                      CZtFilterMemory::Used(), CZtFilterMemory::Cap(), int64_t(m_MemoryLog.Count()));
        return kMemoryFull;
    }
    CQelUdpServerSocketsManager* chosen = nullptr;
    auto* top = m_ManagersByLoad.Top();
    const int32_t threads = int32_t(m_Managers.size() + m_Retired.size());
    if (top && top->m_Key <= kMaxLoadToShare) {
        chosen = top->m_pManager;
    } else if (threads >= m_nMaxThreads) {
        if (!top || top->m_Key >= m_nMaxThreadLoad) {
            if (m_FullLog.Refused(PlatformTickCount()))
                LogPrintf(nullptr,
                          "CZtFilterHost::DoTcpConnect(): %d filter threads with a load of %d or more: "
                          "connection refused, %D so far\n",
                          threads, m_nMaxThreadLoad, int64_t(m_FullLog.Count()));
            return kThreadsFull;
        }
        chosen = top->m_pManager;
    } else {
        // Threads are made ahead: at least two, and up to 2 x C - 1 of them.
        for (int32_t made = 0; (made < 2 || int32_t(m_Managers.size()) < m_nMinThreads) &&
                               int32_t(m_Managers.size() + m_Retired.size()) < m_nMaxThreads;
             ++made) {
            auto m = std::make_unique<CQelUdpServerSocketsManager>(this);
            if (!m->Start()) {
                if (!chosen)
                    return 101;
                break;
            }
            chosen = m.get();
            m_Managers.push_back(std::move(m));
            SortManager(chosen);
        }
    }
    record->m_pFilterThread = chosen->m_pThread;
    chosen->Queue(record);
    return 0;
}

void CZtFilterHost::AppendTcpLog(const CQelString& line) {
    bool crossed;
    {
        std::lock_guard<std::mutex> hold(m_TcpLogLock);
        if (int32_t(m_TcpLog.size()) >= kTcpLogLimit)
            return;
        bool below = int32_t(m_TcpLog.size()) < kTcpLogNotify;
        m_TcpLog.append(line.View());
        crossed = below && int32_t(m_TcpLog.size()) >= kTcpLogNotify;
    }
    if (crossed)
        PostZTNotify(8, CQelString(""));
}

CQelString CZtFilterHost::TakeTcpLog() {
    std::lock_guard<std::mutex> hold(m_TcpLogLock);
    CQelString text(m_TcpLog.data(), int32_t(m_TcpLog.size()));
    m_TcpLog.clear();
    return text;
}
