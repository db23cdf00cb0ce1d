#include "service/tcpfilter/ZTTcpFilterServer.h"

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "platform/FileHandle.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

CZTTcpFilterServer::CZTTcpFilterServer(CQelSockThread* thread, bool send, CZtFilterHost* host, int32_t port,
                                       uint32_t bindIp)
    : CQelTcpSocket(thread->GetSockets()), m_bSend(send),
      m_nPort(port > 0 ? port : (send ? CZtFilterHost::kSendPort : CZtFilterHost::kRecvPort)), m_pHost(host) {
    m_Name = send ? CQelString::Format("CZTTcpFilterServer/Send on port %d", m_nPort)
                  : CQelString::Format("CZTTcpFilterServer/Recv on port %d", m_nPort);
    Bind(m_nPort, bindIp, true);
    Listen(kMaxBacklog);
    Register();
    m_Timer.Attach(m_pSet);
}

CZTTcpFilterServer::~CZTTcpFilterServer() {
    Unregister(true);
    m_pHost->OnListenerGone(this);
    m_Timer.Detach();
}

int32_t CZTTcpFilterServer::Notify_Read() {
    uint32_t ip;
    int32_t port;
    int handle = Accept(&ip, &port);
    return OnAccepted(handle, ip, port);
}

int32_t CZTTcpFilterServer::OnAccepted(int handle, uint32_t ip, int32_t port) {
    CTcpHashKey key;
    key.ip_a = 0;
    key.ip_b = ip;
    key.port_a = uint16_t(m_nPort);
    key.port_b = uint16_t(port);
    int32_t kind = -1;
    CTcpConnInfo2* record = nullptr;
    {
        CQelGlobalHold hold("CZTTcpFilterServer::Notify_Read()");
        bool found = m_pHost->Engine()->FindWaitingAtListener(key, &kind, &record);
        if (found && kind == 1 && record && !record->m_bAccepted && record->m_pFilterThread &&
            record->m_pServerFilter) {
            record->m_hAccepted = handle;
            record->m_bAccepted = 1;
            m_pHost->Engine()->UnlinkFromList(record);
            if (auto* thread = dynamic_cast<CZtFilterSockThread*>(record->m_pFilterThread)) {
                record->m_pServerFilter->m_Timers[2].SetTimer(1, 0);
                thread->m_pManager->WakeAfterUnlock();
            } else {
                record->m_pServerFilter->m_Timers[2].SetTimer(1, 2);
            }
            return 0;
        }
        LogPrintf(nullptr, "[error] closing accepted socket %d, flg=%d, d.b=%d\n", int32_t(handle),
                  found ? 0 : 1, found ? kind : -1);
    }
    PlatformCloseFile(handle);
    return 0;
}

int32_t CZTTcpFilterServer::Notify_Error() {
    LogPrintf(nullptr, "Error in %s\n", m_Name.CStr());
    RaiseError("Error");
}

void CZTTcpFilterServer::OnTimer(int32_t) {
    RaiseError("OnTimer()");
}
