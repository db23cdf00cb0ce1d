#pragma once
// CZTMsgUdpServ: the receiver of the gateway's messages to this user, a UDP
// server socket on the session's socket thread (port 10007 on every local
// address). Every datagram goes to the session, under the client lock,
// which checks it against its counter and key and has the dialog show it
// (CZTHttpAuth::OnServerMessage). The sender's address is not used: the
// seal and the counter authenticate a datagram. The receiver closes when
// its timer fires; the session's end and the dialog's Disconnect make it
// due at once.

#include <cstdint>

#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUdpSocket.h"

class CQelFdSockets;

class CZTMsgUdpServ : public CQelUdpServer {
public:
    // Binds the port (0: one the system chooses); throws when it cannot.
    CZTMsgUdpServ(CQelFdSockets* set, int32_t port);
    // Clears the dialog's pointer, under the client lock.
    ~CZTMsgUdpServ() override;

    int32_t Notify_Read() override;
    const char* GetName() override { return "CZTMsgUdpServ"; }
    void OnTimer(int32_t number);
    // Makes the closing timer due at once (any thread).
    void CloseNow();
    int32_t BoundPort() const { return m_nPort; }

private:
    CQelSockTimerT<CZTMsgUdpServ> m_Timer{this, 0};
    int32_t m_nPort = 0;
};
