#include "service/web/MyHttpServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "foundation/net/QelFdSockets.h"
#include "service/web/MyHttpConn.h"

bool CMyHttpRef::Admit(CMyHttpConn* conn, uint32_t ip) {
    std::lock_guard<std::mutex> g(m_Lock);
    int32_t& mine = m_PerAddress[ip];
    if (int32_t(m_Connections.size()) >= m_Limits.m_MaxConnections || mine >= m_Limits.m_MaxPerAddress) {
        if (mine == 0)
            m_PerAddress.erase(ip);
        // one line for the first refusal and then every 1000th, so a flood does not flood the log
        if (m_nRefused++ % 1000 == 0)
            QelLogKindLine(1, CQelString::Format("Web server: connection refused (%d in all, %d of this "
                                                 "address)\n",
                                                 int32_t(m_Connections.size()), mine));
        return false;
    }
    mine++;
    m_Connections.push_back(conn);
    return true;
}

void CMyHttpRef::Leave(CMyHttpConn* conn, uint32_t ip) {
    std::lock_guard<std::mutex> g(m_Lock);
    auto it = std::find(m_Connections.begin(), m_Connections.end(), conn);
    if (it == m_Connections.end())
        return;
    m_Connections.erase(it);
    auto a = m_PerAddress.find(ip);
    if (a != m_PerAddress.end() && --a->second <= 0)
        m_PerAddress.erase(a);
}

bool CMyHttpRef::TakeBody(int64_t bytes) {
    int64_t held = m_BodyHeld.load();
    do {
        if (held + bytes > m_Limits.m_BodyBudget)
            return false;
    } while (!m_BodyHeld.compare_exchange_weak(held, held + bytes));
    return true;
}

int32_t CMyHttpRef::Count() {
    std::lock_guard<std::mutex> g(m_Lock);
    return int32_t(m_Connections.size());
}

void CMyHttpRef::CloseAllConnections() {
    std::lock_guard<std::mutex> g(m_Lock);
    for (CMyHttpConn* c : m_Connections)
        c->CloseSoon();
}

CMyHttpServer::CMyHttpServer(CQelFdSockets* set, int32_t port, uint32_t ip, std::shared_ptr<CMyHttpRef> ref)
    : CQelUnivServer(set, port, "HTTP Server", ip), m_pRef(std::move(ref)) {
    // A burst of connects (a flood from one address) must not fill a short
    // accept queue and make the system drop every other client's SYN.
    Listen(kMaxBacklog);
    m_Timer.Attach(set);
}

CMyHttpServer::~CMyHttpServer() {
    m_Timer.Detach();
    m_pRef->CloseAllConnections();
    for (int i = 0; i < 20; i++) {
        int32_t n = m_pRef->Count();
        if (n == 0)
            break;
        QelLogKindLine(0, CQelString::Format("CMyHttpServer::destructor(): %d clients are active\n", n));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

CQelTcpSocket* CMyHttpServer::CreateConnection(CQelFdSockets* set) {
    return new CMyHttpConn(set, this);
}

void CMyHttpServer::OnTimer(int32_t) {
    throw XVRKSockErr("OnTimer(0)", this, nullptr, 0, 0);
}
