#include "relay/ControlServer.h"

#include "foundation/net/QelFdSockets.h"
#include "relay/ConsolePrint.h"
#include "relay/ControlConnection.h"

CControlServer::CControlServer(CQelFdSockets* set, int32_t port, CControlServer** self, uint32_t ip)
    : CQelUnivServer(set, port, "CControlServer", ip), m_ppSelf(self) {
    m_Name = CQelString("CControlServer");
    // The main thread serves only this listener: a long wait costs nothing.
    set->SetWaitTimeout(100, 0);
    ConsolePrint("CControlServer: Ready...\n");
}

CControlServer::~CControlServer() {
    ConsolePrint("CControlServer::~CControlServer()\n");
    CQelGlobalHold hold("CControlServer::~CControlServer()");
    if (m_pConnection) {
        m_pConnection->m_pServer = nullptr;
        m_pConnection->m_Timer.SetTimer(1, 2);
        m_pConnection = nullptr;
    }
    if (m_ppSelf && *m_ppSelf == this)
        *m_ppSelf = nullptr;
}

CQelTcpSocket* CControlServer::CreateConnection(CQelFdSockets* set) {
    CQelGlobalHold hold("CControlServer::CreateConnection()");
    if (m_pConnection) {
        // One control connection at a time: the newer one wins.
        m_pConnection->m_pServer = nullptr;
        m_pConnection->m_Timer.SetTimer(1, 2);
    }
    m_pConnection = new CControlConnection(set, this);
    return m_pConnection;
}
