#pragma once
// CCCtrlServer: one of the two listeners of an algorithm that a control
// connection asked for, on every local address. The accept-side server takes
// connections from any host and relays each to the control command's cIp,
// opening with a 12-byte header that names the accepted peer; the connect-side
// server takes the service's relayed connections, which open with a 12-byte
// header naming where to connect. Both halves of every pair (CCCtrlConn.h)
// use the algorithm where this system has it.
//
// Timer 0 closes the server and, at once, every pair attached to it.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/core/QelUnivHash_New.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUnivServer.h"

class CControlConnection;
class CCCtrlConn;

class CCCtrlServer : public CQelUnivServer {
public:
    // Throws XVRKSockErr when the port cannot be bound or the algorithm
    // cannot be applied to the listener.
    CCCtrlServer(CQelFdSockets* set, int32_t port, bool acceptSide, const CQelString& name, uint32_t targetIp,
                 uint16_t targetPort, CControlConnection* control);
    ~CCCtrlServer() override;

    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override;
    const char* GetName() override { return CQelUnivServer::m_Name.CStr(); }
    void OnTimer(int32_t number);

    // Every half attached to this server; under the socket library's lock.
    CQelUnivHash_New<CCCtrlConn*, int> m_Conns{16};
    uint16_t m_Port;
    bool m_bAcceptSide;
    // The algorithm's name (the listener's own name is CQelUnivServer's).
    CQelString m_Name;
    uint32_t m_TargetIp;
    uint16_t m_TargetPort;
    // The owning control connection; null once it let go. Under the lock.
    CControlConnection* m_pControl;
    CQelSockTimerT<CCCtrlServer> m_Timer{this, 0};
};
