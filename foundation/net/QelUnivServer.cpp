#include "foundation/net/QelUnivServer.h"

#include <unistd.h>

#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "foundation/net/QelSockThread.h"

CQelUnivServer::CQelUnivServer(CQelFdSockets* set, int32_t port, const char* name, uint32_t ip)
    : CQelTcpSocket(set) {
    m_Name = CQelString::Format("%s on port %d", name ? name : "CQelUniversalServer", port);
    Bind(port, ip, true);
    Listen(5);
    set->AddSocket(this, eRead | eWrite | eWatchClose);
}

int32_t CQelUnivServer::Notify_Error() {
    static const char kPlace[] = "Some error in listened socket...\n";
    OnErrorPlace(kPlace);
    throw XVRKSockErr(kPlace, this, nullptr, -1, 0);
}

int32_t CQelUnivServer::Notify_Read() {
    // the connections that wait are taken in one go, up to a batch, each
    // handed to its thread without waiting for that thread to run
    for (int32_t i = 0; i < kAcceptBatch; i++) {
        uint32_t ip = 0;
        int32_t port = 0;
        int handle = i == 0 ? Accept(&ip, &port) : TryAccept(&ip, &port);
        if (handle < 0)
            break;
        TakeConnection(handle, ip, port);
    }
    return 0;
}

void CQelUnivServer::TakeConnection(int handle, uint32_t ip, int32_t port) {
    CQelSockThread* child = nullptr;
    CQelTcpSocket* conn = nullptr;
    try {
        child = m_pSet->m_pOwner ? m_pSet->m_pOwner->NewThread() : nullptr;
        if (child)
            conn = CreateConnection(child->GetSockets());
    } catch (...) {
        ::close(handle);
        delete child;
        throw;
    }
    if (!child || !conn) {
        ::close(handle);
        delete child; // deletes a connection on its set with it
        return;
    }
    try {
        SetUpConnection(conn, child, handle, ip, port);
    } catch (XVRKSockErr& e) {
        if (e.GetSock() == conn)
            e.ResetSock(); // the child's set deletes it below
        Discard(conn, child);
    } catch (XVRKSockClose& e) {
        if (e.GetSock() == conn)
            e.ResetSock();
        Discard(conn, child);
    } catch (...) {
        Discard(conn, child);
    }
}

// The child has not run: deleting it deletes the sockets of its set, and with
// them the connection and the accepted handle it took.
void CQelUnivServer::Discard(CQelTcpSocket* conn, CQelSockThread* child) {
    if (!child->GetSockets()->Contains(conn))
        delete conn;
    delete child;
}

void CQelUnivServer::SetUpConnection(CQelTcpSocket* conn, CQelSockThread* child, int handle, uint32_t ip,
                                     int32_t port) {
    conn->SetSocket(handle); // closes the connection's own handle, takes the accepted one
    child->GetSockets()->AddSocket(conn, eRead | eWrite | eWatchClose);
    conn->SetTimeMark(1);
    conn->SetFdMode(conn->Notify_Accepted(ip, port));
    if (!child->Start())
        throw XVRKSockErr("Can't create thread", nullptr, nullptr, -1, 0);
}
