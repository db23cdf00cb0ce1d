#include "relay/CCCtrlServer.h"

#include <vector>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "relay/CCCtrlConn.h"
#include "relay/CongestionControl.h"
#include "relay/ConsolePrint.h"
#include "relay/ControlConnection.h"

CCCtrlServer::CCCtrlServer(CQelFdSockets* set, int32_t port, bool acceptSide, const CQelString& name,
                           uint32_t targetIp, uint16_t targetPort, CControlConnection* control)
    : CQelUnivServer(set, port, name.CStr()), m_Port(uint16_t(port)), m_bAcceptSide(acceptSide), m_Name(name),
      m_TargetIp(targetIp), m_TargetPort(targetPort), m_pControl(control) {
    // The accepted sockets inherit the listener's algorithm, on both sides:
    // on the connect side they carry the download back to the service.
    if (!ZtCongestion::Apply(GetSocket(), std::string(name.CStr()))) {
        CQelString place = CQelString::Format(
            "Error setting congestion control option in server socket for algorithm %S", name);
        // The owner prints the error's message (MakePair).
        throw XVRKSockErr(place.CStr(), nullptr, GetName(), -1, 0);
    }
    m_Timer.Attach(m_pSet);
}

CCCtrlServer::~CCCtrlServer() {
    CQelGlobalHold hold("CCCtrlServer::~CCCtrlServer()");
    if (m_pControl)
        m_pControl->RemoveServer(this);
    for (auto it = m_Conns.Begin(); it.IsValid(); ++it) {
        it.Key()->m_pServer = nullptr;
        it.Key()->m_CloseTimer.SetTimer(1, 2);
    }
    m_Conns.RemoveAll();
}

CQelTcpSocket* CCCtrlServer::CreateConnection(CQelFdSockets* set) {
    return new CCCtrlConn(set, this);
}

void CCCtrlServer::OnTimer(int32_t number) {
    if (number == 0) {
        ConsolePrint("Close\n");
        RaiseError("Close");
    }
}
