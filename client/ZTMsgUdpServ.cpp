// The receiver of the gateway's messages.
#include "client/ZTMsgUdpServ.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

#include "client/ClientShared.h"
#include "client/ZTHttpAuth.h"
#include "foundation/net/QelFdSockets.h"
#include "service/vpn/core/VpnRecord.h"

CZTMsgUdpServ::CZTMsgUdpServ(CQelFdSockets* set, int32_t port) : CQelUdpServer(set, port, 0, false) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        m_nPort = ntohs(a.sin_port);
    m_Timer.Attach(set);
    SetFdMode(eRead | eDisableWrite);
}

CZTMsgUdpServ::~CZTMsgUdpServ() {
    m_Timer.Detach();
    std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
    if (g_pClientDlg && g_pClientDlg->m_pReceiver == this)
        g_pClientDlg->m_pReceiver = nullptr;
}

void CZTMsgUdpServ::CloseNow() {
    m_Timer.SetTimer(1, 2);
}

void CZTMsgUdpServ::OnTimer(int32_t) {
    m_Timer.Stop();
    RaiseError("CZTMsgUdpServ closed");
}

int32_t CZTMsgUdpServ::Notify_Read() {
    static thread_local std::vector<uint8_t> buffer(kVpnUdpBufferSize);
    try {
        const int32_t n = RecvFrom(buffer.data(), int32_t(buffer.size()), nullptr, nullptr);
        std::lock_guard<std::recursive_mutex> hold(g_ClientLock);
        if (n > 0 && g_pClientDlg && g_pClientDlg->m_pSession)
            g_pClientDlg->m_pSession->OnServerMessage(buffer.data(), n);
    } catch (...) {
        // a datagram that could not be read or handled is dropped
    }
    return 0;
}
