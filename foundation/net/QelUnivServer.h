#pragma once
// A listening TCP server: every accepted connection gets a socket thread of
// its own, made as a child of the server's thread, and a connection object on
// that thread's set. The connections waiting are taken in batches, and the
// server goes on without waiting for a new connection's thread to run.
// CQelServer<Connection> supplies the connection object.

#include <cstdint>

#include "foundation/core/QelString.h"
#include "foundation/net/QelTcpSocket.h"

class CQelSockThread;

class CQelUnivServer : public CQelTcpSocket {
public:
    // Binds the port on the address (host order; 0 any address, reuse on),
    // listens and joins the set; bind and listen errors are thrown and the
    // server is not built.
    CQelUnivServer(CQelFdSockets* set, int32_t port, const char* name = nullptr, uint32_t ip = 0);
    ~CQelUnivServer() override = default;

    int32_t Notify_Read() override;
    [[noreturn]] int32_t Notify_Error() override;
    const char* GetName() override { return m_Name.CStr(); }
    // A new connection socket on the child thread's set, or null to refuse.
    virtual CQelTcpSocket* CreateConnection(CQelFdSockets* set) = 0;

    CQelString m_Name;

    // Connections taken from the queue at most per readiness of the listener.
    static constexpr int32_t kAcceptBatch = 32;

private:
    void TakeConnection(int handle, uint32_t ip, int32_t port);
    static void Discard(CQelTcpSocket* conn, CQelSockThread* child);
    void SetUpConnection(CQelTcpSocket* conn, CQelSockThread* child, int handle, uint32_t ip, int32_t port);
};

template <typename Connection> class CQelServer : public CQelUnivServer {
public:
    using CQelUnivServer::CQelUnivServer;
    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override { return new Connection(set, this); }
};
