#include "service/tcpfilter/ZTTcpFilterServer.h"

#include <algorithm>
#include <span>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "platform/FileHandle.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

std::atomic<CZTTcpFilterServer::ArmingHook> CZTTcpFilterServer::s_BeforeArming{nullptr};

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

// Under load the listen queue holds several connections at each read: all
// of them (a burst at most) are taken first, so that the lock is taken once
// for the burst and not once per connection.
int32_t CZTTcpFilterServer::Notify_Read() {
    CAccepted burst[kAcceptBurst];
    int32_t n = 0;
    burst[n].m_hSocket = Accept(&burst[n].m_nIp, &burst[n].m_nPort);
    for (n = 1; n < kAcceptBurst; n++) {
        burst[n].m_hSocket = TryAccept(&burst[n].m_nIp, &burst[n].m_nPort);
        if (burst[n].m_hSocket < 0)
            break;
    }
    return OnAccepted(burst, n);
}

int32_t CZTTcpFilterServer::OnAccepted(const CAccepted* accepted, int32_t count) {
    if (count > kAcceptBurst) {
        OnAccepted(accepted, kAcceptBurst);
        return OnAccepted(accepted + kAcceptBurst, count - kAcceptBurst);
    }
    // the sockets no record waits for, closed and logged after the hold
    // (on the stack, as the woken managers)
    struct CUnpaired {
        int m_hSocket;
        bool m_bFound;
        int32_t m_nKind;
    };
    CUnpaired unpaired[kAcceptBurst];
    int32_t nUnpaired = 0;
    // on the stack: no allocation lengthens the hold or comes with every read.
    // The server sides whose timer 2 starts their client side are armed
    // after the hold (each counts the start it is owed until then), and
    // their threads are woken after that.
    CQelUdpServerSocketsManager* woken[kAcceptBurst];
    int32_t nWoken = 0;
    struct CStart {
        CZTTcpFilterBase* m_pSide;
        int32_t m_nWakeMode;
    };
    CStart starts[kAcceptBurst];
    int32_t nStarts = 0;
    {
        CQelGlobalHold hold("CZTTcpFilterServer::Notify_Read()");
        for (const CAccepted* a = accepted; a < accepted + count; a++) {
            CTcpHashKey key;
            key.ip_a = 0;
            key.ip_b = a->m_nIp;
            key.port_a = uint16_t(m_nPort);
            key.port_b = uint16_t(a->m_nPort);
            int32_t kind = -1;
            CTcpConnInfo2* record = nullptr;
            bool found = m_pHost->Engine()->FindWaitingAtListener(key, &kind, &record);
            if (!found || kind != 1 || !record || record->m_bAccepted || !record->m_pFilterThread ||
                !record->m_pServerFilter) {
                unpaired[nUnpaired++] = {a->m_hSocket, found, kind};
                continue;
            }
            record->m_hAccepted = a->m_hSocket;
            record->m_bAccepted = 1;
            m_pHost->Engine()->UnlinkFromList(record);
            auto* thread = dynamic_cast<CZtFilterSockThread*>(record->m_pFilterThread);
            CZTTcpFilterBase* side = record->m_pServerFilter;
            side->OweTimerStart();
            if (!thread) {
                starts[nStarts++] = {side, 2}; // no manager: the timer wakes its thread
                continue;
            }
            starts[nStarts++] = {side, 0};
            CQelUdpServerSocketsManager* manager = thread->m_pManager;
            if (std::find(woken, woken + nWoken, manager) == woken + nWoken) {
                woken[nWoken++] = manager;
                manager->NoteWake();
            }
        }
    }
    if (nStarts > 0)
        if (ArmingHook hook = s_BeforeArming.load(std::memory_order_relaxed))
            hook();
    for (const CStart& s : std::span(starts, size_t(nStarts)))
        s.m_pSide->MakeOwedTimerStart(s.m_nWakeMode); // the last touch of the side
    for (CQelUdpServerSocketsManager* manager : std::span(woken, size_t(nWoken)))
        manager->WakeNoted();
    for (const CUnpaired& u : std::span(unpaired, size_t(nUnpaired))) {
        LogPrintf(nullptr, "[error] closing accepted socket %d, flg=%d, d.b=%d\n", int32_t(u.m_hSocket),
                  u.m_bFound ? 0 : 1, u.m_bFound ? u.m_nKind : -1);
        PlatformCloseFile(u.m_hSocket);
    }
    return 0;
}

int32_t CZTTcpFilterServer::Notify_Error() {
    LogPrintf(nullptr, "Error in %s\n", m_Name.CStr());
    RaiseError("Error");
}

void CZTTcpFilterServer::OnTimer(int32_t) {
    RaiseError("OnTimer()");
}
