#pragma once
// CControlServer: the relay's control listener (port 10007 unless the command
// line names another, on the address the command line names). It serves one
// control connection at a time: a new connection replaces the current one,
// which then closes with its algorithm servers.

#include <cstdint>

#include "foundation/net/QelUnivServer.h"

class CControlConnection;

class CControlServer : public CQelUnivServer {
public:
    // Listens on the port of the address (host order, 0 every address);
    // throws XVRKSockErr when it cannot. *self is cleared by the destructor
    // while it still points here.
    CControlServer(CQelFdSockets* set, int32_t port, CControlServer** self, uint32_t ip = 0);
    ~CControlServer() override;

    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override;

    // The current control connection; under the socket library's lock.
    CControlConnection* m_pConnection = nullptr;
    CControlServer** m_ppSelf;
};
