#include "foundation/net/QelTcpFileServer.h"

#include <algorithm>
#include <unistd.h>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelTcpFile.h"

CQelTcpFileServer::CQelTcpFileServer(CQelFdSockets* set, uint16_t port, uint32_t ip, CQelTcpFile* file,
                                     bool reuse, const char* name)
    : CQelTcpSocket(set), m_pFile(file) {
    for (Timer* t : {&m_T0, &m_T1, &m_T2, &m_T3, &m_T8})
        t->Attach(set);
    m_Name = CQelString::Format("%s on port %d", name ? name : "CQelTcpFileServer", int32_t(port));
    Bind(port, ip, reuse);
    Listen(5);
    set->AddSocket(this, eRead | eWrite | eWatchClose);
    {
        CQelGlobalHold hold("CQelTcpFileServer::CQelTcpFileServer()");
        RearmInterrupt();
    }
    m_T2.SetTimer(1, 2);
}

CQelTcpFileServer::~CQelTcpFileServer() {
    while (sAcceptedSocketsLink* l = m_Early.GetHead()) {
        CQelDList<sAcceptedSocketsLink>::Unlink(l);
        ::close(l->m_hSocket);
        delete l;
    }
    // The port is let go before the file hears that its server is gone, so
    // that once its Close() returns the port can be listened on again.
    Unregister(true);
    if (m_hSocket >= 0) {
        ::close(m_hSocket);
        m_hSocket = -1;
    }
    {
        CQelGlobalHold hold("CQelTcpFileServer::~CQelTcpFileServer()");
        if (m_pFile) {
            m_pFile->m_Flags |= eTcpFileGone;
            m_pFile->m_Server = nullptr;
            m_pFile->m_Event.Set();
            m_pFile = nullptr;
        }
    }
}

void CQelTcpFileServer::RequestAccept(int* handle, uint32_t* ip, int32_t* port, int32_t timeoutMs) {
    CQelGlobalHold hold("CQelTcpFileServer::RequestAccept()");
    RearmInterrupt();
    if (m_AcceptRequested & 0x1)
        return;
    m_pHandle = handle;
    *m_pHandle = -1;
    m_pIp = ip;
    m_pPort = port;
    m_AcceptRequested |= 0x1;
    m_AcceptTimeout = timeoutMs;
    m_T3.Stop();
    m_T1.SetTimer(1, 2);
}

void CQelTcpFileServer::RearmInterrupt() {
    if (m_pFile && m_pFile->m_InterruptEvent) {
        int64_t period = int64_t(std::max(m_pFile->m_InterruptPeriod, 1)) * 1000;
        if (!m_T8.IsEnabled() || m_T8.GetPeriod() != period)
            m_T8.SetTimer(period, 1);
    } else {
        m_T8.Stop();
    }
}

void CQelTcpFileServer::OnTimer(int32_t number) {
    switch (number) {
    case 0:
        RaiseError("OnTimer(0)");
    case 1: {
        m_T1.Stop();
        bool early;
        {
            CQelGlobalHold hold("CQelTcpFileServer::OnTimer()");
            if (!(m_AcceptRequested & 0x1))
                return;
            m_hAccepted = -1;
            m_AcceptedIp = 0;
            m_AcceptedPort = 0;
            if (m_AcceptTimeout != -1)
                m_T3.SetTimer(int64_t(m_AcceptTimeout) * 1000, 1);
            m_AcceptActive = 1;
            early = m_Early.GetHead() != nullptr;
        }
        SetFdMode(eRead);
        if (early)
            Notify_Read();
        return;
    }
    case 2: {
        CQelGlobalHold hold("CQelTcpFileServer::OnTimer()");
        m_T2.Stop();
        if (m_pFile) {
            m_pFile->m_Flags |= eTcpFileConnected;
            m_pFile->m_Event.Set();
        }
        return;
    }
    case 3:
        m_T3.Stop();
        FinishAccept();
        return;
    case 8:
        InterruptCheck();
        return;
    default:
        return;
    }
}

int32_t CQelTcpFileServer::Notify_Read() {
    bool active;
    {
        CQelGlobalHold hold("CQelTcpFileServer::Notify_Read()");
        active = m_AcceptActive && m_pHandle;
    }
    if (active) {
        if (sAcceptedSocketsLink* l = m_Early.GetHead()) {
            CQelDList<sAcceptedSocketsLink>::Unlink(l);
            m_nEarly--;
            m_hAccepted = l->m_hSocket;
            m_AcceptedIp = l->m_Ip;
            m_AcceptedPort = l->m_Port;
            delete l;
        } else {
            m_hAccepted = Accept(&m_AcceptedIp, &m_AcceptedPort);
            if (m_hAccepted < 0)
                return 0;
        }
        FinishAccept();
        return 0;
    }
    uint32_t ip = 0;
    int32_t port = 0;
    int h = Accept(&ip, &port);
    auto* l = new (std::nothrow) sAcceptedSocketsLink;
    if (!l) {
        ::close(h);
        return 0;
    }
    l->m_hSocket = h;
    l->m_Ip = ip;
    l->m_Port = port;
    m_Early.AddTail(l);
    if (++m_nEarly > kMaxEarly) {
        sAcceptedSocketsLink* oldest = m_Early.GetHead();
        CQelDList<sAcceptedSocketsLink>::Unlink(oldest);
        m_nEarly--;
        ::close(oldest->m_hSocket);
        delete oldest;
    }
    return 0;
}

void CQelTcpFileServer::FinishAccept() {
    CQelGlobalHold hold("CQelTcpFileServer::FinishAccept()");
    if (!(m_AcceptRequested & 0x1))
        return;
    m_T3.Stop();
    if (m_pHandle) {
        *m_pHandle = m_hAccepted;
        if (m_pIp)
            *m_pIp = m_AcceptedIp;
        if (m_pPort)
            *m_pPort = m_AcceptedPort;
    } else if (m_hAccepted >= 0) {
        ::close(m_hAccepted); // nobody takes it
    }
    m_hAccepted = -1;
    m_pHandle = nullptr;
    m_pIp = nullptr;
    m_pPort = nullptr;
    if (m_pFile) {
        m_pFile->m_Flags |= eTcpFileOpDone | eTcpFileRecvDone;
        m_pFile->m_Event.Set();
    }
    m_AcceptRequested = 0;
    m_AcceptActive = 0;
}

int32_t CQelTcpFileServer::Notify_Error() {
    {
        CQelGlobalHold hold("CQelTcpFileServer::Notify_Error()");
        if (m_pFile)
            m_pFile->FailOperation(XVRKSockErr("TCPServer:Notify_Error()", nullptr, nullptr, -1, 0));
    }
    RaiseError("Some error in listened socket...\n");
}

void CQelTcpFileServer::InterruptCheck() {
    bool interrupted = false;
    {
        CQelGlobalHold hold("CQelTcpFileServer::InterruptCheck()");
        interrupted = m_pFile && m_pFile->FailIfInterrupted("CQelTcpFileServer");
    }
    if (interrupted)
        RaiseError("Interrupt event");
}
