#pragma once
// The web server's listener (CMyHttpServer, one per listening address, all
// on the server's socket thread) and the registry its connections share
// (CMyHttpRef): the site, the time-outs, and the list of live connections
// with their count per client address, which bounds how many connections
// (each a thread) one address and all addresses together may hold, and the
// budget of the request bodies they hold.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/net/QelSocketTimer.h"
#include "foundation/net/QelUnivServer.h"
#include "service/web/CgiHost.h"
#include "service/web/WebMessages.h"
#include "service/web/WebRequest.h"

class CMyHttpConn;
class CMyHttpServer;
class IZwWebUsers;
class CZwLogonGuard;

struct SZwWebLimits {
    int32_t m_MaxConnections = 1024;   // live connections in all
    int32_t m_MaxPerAddress = 32;      // live connections of one client address
    int64_t m_RequestWaitMs = 45000;   // a whole request head (and body) must arrive within this
    int64_t m_ZeroDataSentMs = 120000; // the client takes no data of the answer
    // Whether a connection to this local address (host order) is served; a
    // listener on every address uses it to serve only the LAN side. Null: all.
    std::function<bool(uint32_t localIp)> m_ServesLocal;
    int64_t m_SecureSessionMs = 300000; // a secure session without a valid keep-alive ends
    int64_t m_CgiTimeOutMs = 300000;    // a CGI program's connection waits no longer
    SZwCgiSettings m_Cgi;
    int32_t m_MessagePort = kZwMessagePort; // where users' clients receive messages
    // The request bodies all connections together may hold (a CGI program's
    // body stays held while it runs); a body that does not fit is answered 503.
    int64_t m_BodyBudget = int64_t(64) << 20;
};

class CMyHttpRef {
public:
    CMyHttpRef(const SZwWebSite& site, const SZwWebLimits& limits, IZwWebUsers* users, CZwLogonGuard* guard)
        : m_Site(site), m_Limits(limits), m_pUsers(users), m_pGuard(guard) {}

    // Counts a new connection of the address in: false when a bound is reached.
    bool Admit(CMyHttpConn* conn, uint32_t ip);
    void Leave(CMyHttpConn* conn, uint32_t ip);
    int32_t Count();
    // Takes bytes of the request bodies' budget: false (nothing taken) when
    // they do not fit.
    bool TakeBody(int64_t bytes);
    void GiveBody(int64_t bytes) { m_BodyHeld.fetch_sub(bytes); }
    int64_t BodyHeld() const { return m_BodyHeld.load(); }
    // Makes every connection's close timer due at once.
    void CloseAllConnections();
    // Queues the text for the user's secure sessions (-1: all of them); the
    // caller holds the global lock.
    void QueueUserMessage(int32_t userId, const std::string& text) {
        m_SecureSessions.QueueUserMessage(userId, text);
    }

    const SZwWebSite m_Site;
    const SZwWebLimits m_Limits;
    IZwWebUsers* const m_pUsers;
    CZwLogonGuard* const m_pGuard;
    CZwSecureSessions m_SecureSessions;

private:
    std::mutex m_Lock;
    std::vector<CMyHttpConn*> m_Connections;
    std::unordered_map<uint32_t, int32_t> m_PerAddress;
    uint64_t m_nRefused = 0;
    std::atomic<int64_t> m_BodyHeld{0};
};

class CMyHttpServer : public CQelUnivServer {
public:
    CMyHttpServer(CQelFdSockets* set, int32_t port, uint32_t ip, std::shared_ptr<CMyHttpRef> ref);
    ~CMyHttpServer() override;

    CQelTcpSocket* CreateConnection(CQelFdSockets* set) override;
    void OnTimer(int32_t number);
    // Closes the server from its own thread (its timer made due at once).
    void CloseSoon() { m_Timer.SetTimer(1, 2); }

    std::shared_ptr<CMyHttpRef> m_pRef;

private:
    CQelSockTimerT<CMyHttpServer> m_Timer{this, 0};
};
