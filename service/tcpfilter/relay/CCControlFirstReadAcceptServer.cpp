#include "service/tcpfilter/relay/CCControlFirstReadAcceptServer.h"

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelWinsockErrors.h"
#include "foundation/core/XVRKError.h"
#include "platform/LastError.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"
#include "service/tcpfilter/relay/AddressPortPool.h"
#include "service/tcpfilter/relay/CCControlConnection.h"

CCControlFirstReadAcceptServer::CCControlFirstReadAcceptServer(CQelFdSockets* set, int32_t port,
                                                               CZtFilterHost* host)
    : CQelUnivServer(set, port, "CCControlFirstReadAcceptServer"), m_pHost(host), m_nPort(port) {
    if (m_nPort == 0)
        m_nPort = GetLocalPort();
    m_Timer.Attach(m_pSet);
}

CCControlFirstReadAcceptServer::~CCControlFirstReadAcceptServer() {
    {
        CQelGlobalHold hold("CCControlFirstReadAcceptServer::~CCControlFirstReadAcceptServer()");
        for (auto it = m_Connections.Begin(); it.IsValid(); ++it) {
            it.Key()->CloseSoon();
            it.Key()->m_pServer = nullptr;
        }
        m_Connections.RemoveAll();
    }
    if (m_pHost)
        m_pHost->OnRelayServerGone(this);
    m_Timer.Detach();
}

CQelTcpSocket* CCControlFirstReadAcceptServer::CreateConnection(CQelFdSockets* set) {
    auto* c = new CCControlFirstReadAcceptConnection(set, this);
    CQelGlobalHold hold("CCControlFirstReadAcceptServer::CreateNewConnection()");
    m_Connections.Add(c, 1);
    return c;
}

void CCControlFirstReadAcceptServer::OnTimer(int32_t) {
    RaiseError("OnTimer(0)");
}

CCControlFirstReadAcceptConnection::CCControlFirstReadAcceptConnection(CQelFdSockets* set,
                                                                       CCControlFirstReadAcceptServer* server)
    : CQelTcpSocket(set), m_pServer(server), m_pHost(server->m_pHost) {
    for (int32_t i = 0; i < 2; i++) {
        m_Timers[i].m_pOwner = this;
        m_Timers[i].m_nNumber = i;
        m_Timers[i].Attach(m_pSet);
    }
}

CCControlFirstReadAcceptConnection::~CCControlFirstReadAcceptConnection() {
    {
        CQelGlobalHold hold("CCControlFirstReadAcceptConnection::~CCControlFirstReadAcceptConnection()");
        if (m_pServer)
            m_pServer->m_Connections.Remove(this);
    }
    for (auto& t : m_Timers)
        t.Detach();
}

int32_t CCControlFirstReadAcceptConnection::Notify_Accepted(uint32_t ip, int32_t port) {
    bool relay;
    {
        CQelGlobalHold hold("CCControlFirstReadAcceptConnection::Notify_Accepted()");
        relay = IsReadyRelayAddress(ip);
    }
    if (!relay) {
        LogPrintf(nullptr, "CC accept from %I:%d refused: not the address of a ready relay\n", ip, port);
        RaiseError("Not a relay");
    }
    m_Timers[1].SetTimer(kHeaderLimit, 1);
    return eRead | eWatchClose | eDisableWrite;
}

int32_t CCControlFirstReadAcceptConnection::Notify_Read() {
    int32_t n;
    try {
        n = Recv(m_Header + m_nRead, 12 - m_nRead);
    } catch (XVRKSockErr& e) {
        if (e.GetSock() != this || PlatformWsaGetLastError() != kQelWsaEWouldBlock)
            RaiseError("Unexpected close");
        e.ResetSock();
        return eRead;
    }
    if (IsRecvClosed(n))
        RaiseError("Unexpected close");
    m_nRead += n;
    if (m_nRead < 12)
        return eRead;
    const uint32_t ip =
        uint32_t(m_Header[0]) << 24 | uint32_t(m_Header[1]) << 16 | uint32_t(m_Header[2]) << 8 | m_Header[3];
    PassSocket(ip, uint16_t(m_Header[4] << 8 | m_Header[5]));
}

void CCControlFirstReadAcceptConnection::PassSocket(uint32_t ip, uint16_t port) {
    SetFdMode(0x1f00);
    bool passed = false;
    {
        CQelGlobalHold hold("CCControlFirstReadAcceptConnection::PassSocket()");
        CTcpConnInfo2* record = AcceptWayPool().Find(ip, port);
        if (record && !record->m_bAccepted && record->m_pFilterThread && record->m_pServerFilter) {
            int handle = -1;
            SwapSocket(&handle); // this object keeps an invalid handle
            record->m_hAccepted = handle;
            record->m_bAccepted = 1;
            m_pHost->Engine()->UnlinkFromList(record);
            record->m_pServerFilter->m_Timers[2].SetTimer(1, 2);
            passed = true;
        }
    }
    if (passed)
        RaiseError("Socket is passed to the other class connection");
    LogPrintf(nullptr, "Error - cc accept is not in the table (%I:%d)\n", ip, int32_t(port));
    RaiseError("Error - cc accept is not in the table");
}

void CCControlFirstReadAcceptConnection::OnTimer(int32_t number) {
    RaiseError(number == 0 ? "OnTimer(0)" : "OnTimer(1)");
}

int32_t CCControlFirstReadAcceptConnection::Notify_Error() {
    XVRKSockErr e("CCControlFirstReadAcceptConnection::Notify_Error():", nullptr, GetName(), -1, 0);
    LogPrintf(nullptr, "%s\n", e.GetMsg() ? e.GetMsg() : "");
    RaiseError("CCControlFirstReadAcceptConnection::Notify_Error():");
}
