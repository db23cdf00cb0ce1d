#pragma once
// CCControlFirstReadAcceptServer: the server of relayed connections on the
// service's relay accept port (10007 unless the settings say otherwise). A
// relay that carries a client's connection by the accept way connects here
// and first sends a 12-byte header whose first six bytes are the key (IPv4
// address, port) that the engine gave the client's connection from the first
// relay key pool. The accepted connection (each on a socket thread of its own)
// reads the header, finds the waiting record by the key and hands its socket
// to the record's filter pair exactly as a filter listener does.
//
// Only the addresses of ready relay links are taken; any other peer is closed
// at once, and the keys are random (AddressPortPool.h), so a stranger can
// neither reach the header stage nor guess a key.

#include <cstdint>

#include "foundation/core/QelUnivHash_New.h"
#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUnivServer.h"

class CZtFilterHost;
class CCControlFirstReadAcceptConnection;

class CCControlFirstReadAcceptServer : public CQelUnivServer {
public:
    // Listens on the port (every local address; 0: one the system picks);
    // bind errors are thrown.
    CCControlFirstReadAcceptServer(CQelFdSockets* set, int32_t port, CZtFilterHost* host);
    // Ends every accepted connection still waiting (their timer 0) and tells the host.
    ~CCControlFirstReadAcceptServer() override;

    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override;
    // Timer 0 (nothing arms it but a stop) ends the server.
    void OnTimer(int32_t number);

    CZtFilterHost* m_pHost;
    int32_t m_nPort;
    // the live accepted connections; under the global lock
    CQelUnivHash_New<CCControlFirstReadAcceptConnection*, uint8_t> m_Connections{16};
    CQelSockTimerT<CCControlFirstReadAcceptServer> m_Timer{this, 0};
};

class CCControlFirstReadAcceptConnection : public CQelTcpSocket {
public:
    static constexpr int64_t kHeaderLimit = 20000000; // microseconds for the whole header

    CCControlFirstReadAcceptConnection(CQelFdSockets* set, CCControlFirstReadAcceptServer* server);
    ~CCControlFirstReadAcceptConnection() override;

    int32_t Notify_Accepted(uint32_t ip, int32_t port) override;
    int32_t Notify_Read() override;
    int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }
    void OnTimer(int32_t number);
    // Hands the socket to the filter pair of the key's record; always ends this object.
    [[noreturn]] void PassSocket(uint32_t ip, uint16_t port);
    void CloseSoon() { m_Timers[0].SetTimer(1, 2); }

    uint8_t m_Header[12] = {};
    int32_t m_nRead = 0;
    CCControlFirstReadAcceptServer* m_pServer; // null once the server went first
    CZtFilterHost* m_pHost;
    CQelString m_Name{"CCControlFirstReadAcceptConnection"};
    CQelSockTimerT<CCControlFirstReadAcceptConnection> m_Timers[2];
};
