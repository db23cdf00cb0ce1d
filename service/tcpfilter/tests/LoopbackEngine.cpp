#include "service/tcpfilter/tests/LoopbackEngine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

#include "foundation/core/QelWin32Lock.h"
#include "foundation/net/QelSocket.h"
#include "platform/Clock.h"
#include "service/tcpfilter/ExpectedConnection.h"
#include "service/tcpfilter/ZTTcpFilterServer.h"
#include "tests/support/Loopback.h"

namespace {
std::tuple<uint32_t, uint16_t, uint16_t> SKey(uint32_t ip, int32_t listenerPort, int32_t port) {
    return {ip, uint16_t(listenerPort), uint16_t(port)};
}

std::tuple<uint32_t, uint32_t, uint16_t, uint16_t> EKey(const CTcpHashKey& k) {
    return {k.ip_a, k.ip_b, k.port_a, k.port_b};
}

void Reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}
} // namespace

CZtLoopbackEngine::CZtLoopbackEngine() {
    if (!g_pQelSocketsLibrary) {
        m_pLibrary = std::make_unique<CQelSocketsLibrary>(true);
        g_pQelSocketsLibrary = m_pLibrary.get();
    }
    m_pHost = std::make_unique<CZtFilterHost>(this);
}

CZtLoopbackEngine::~CZtLoopbackEngine() {
    Stop();
    m_pHost.reset();
    if (m_pLibrary) {
        g_pQelSocketsLibrary = nullptr;
        m_pLibrary.reset();
    }
}

bool CZtLoopbackEngine::Start() {
    if (::pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    if (m_pHost->m_nRelayAcceptPort == CZtFilterHost::kRelayAcceptFromSettings)
        m_pHost->m_nRelayAcceptPort = 0; // a test that wants the relay accept server asks for one
    // A port found free can be taken by another test before the listener
    // binds it: then two other free ports are tried.
    bool listening = false;
    for (int attempt = 0; attempt < 20 && !listening; attempt++) {
        int32_t recv = ZtFreeLoopbackPort(), send = ZtFreeLoopbackPort();
        listening = recv != send && m_pHost->StartListeners(INADDR_LOOPBACK, recv, send);
    }
    if (!listening)
        return false;
    m_Acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void CZtLoopbackEngine::Stop() {
    if (m_Acceptor.joinable()) {
        m_bStop = true;
        char c = 1;
        (void)!::write(m_Wake[1], &c, 1);
        m_Acceptor.join();
    }
    std::vector<std::thread> delayed;
    {
        CQelGlobalHold hold("CZtLoopbackEngine::Stop()");
        delayed.swap(m_Delayed);
    }
    for (auto& t : delayed)
        t.join();
    if (m_pHost)
        m_pHost->Stop();
    Reap(true);
    CQelGlobalHold hold("CZtLoopbackEngine::Stop()");
    for (auto& [record, held] : m_Held)
        Reset(held.m_hClient);
    m_Held.clear();
    for (auto& r : m_Routes) {
        if (r->m_hListen >= 0)
            ::close(r->m_hListen);
        r->m_hListen = -1;
    }
    for (int& fd : m_Wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int32_t CZtLoopbackEngine::AddRoute(int32_t serverPort, const RuleMatchInfo& rule, uint32_t serverIp,
                                    uint32_t sourceIp) {
    int listenPort = 0;
    int fd = ZtListenOn(INADDR_LOOPBACK, &listenPort, SOMAXCONN, SOCK_NONBLOCK);
    if (fd < 0)
        return 0;
    auto route = std::make_unique<Route>(Route{fd, listenPort, serverIp, serverPort, rule, sourceIp});
    int32_t port = route->m_nPort;
    {
        CQelGlobalHold hold("CZtLoopbackEngine::AddRoute()");
        m_Routes.push_back(std::move(route));
    }
    char c = 0;
    (void)!::write(m_Wake[1], &c, 1);
    return port;
}

void CZtLoopbackEngine::AcceptLoop() {
    while (!m_bStop) {
        std::vector<pollfd> fds{{m_Wake[0], POLLIN, 0}};
        std::vector<Route*> routes;
        {
            CQelGlobalHold hold("CZtLoopbackEngine::AcceptLoop()");
            std::erase_if(m_Routes, [](const std::unique_ptr<Route>& r) {
                if (r->m_bGone && r->m_hListen >= 0)
                    ::close(r->m_hListen);
                return r->m_bGone != 0;
            });
            for (auto& r : m_Routes) {
                fds.push_back({r->m_hListen, POLLIN, 0});
                routes.push_back(r.get());
            }
        }
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            char buf[16];
            while (::read(m_Wake[0], buf, sizeof buf) > 0) {
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            for (;;) {
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                int c = ::accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &len,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (c < 0)
                    break;
                int on = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                if (routes[i - 1]->m_bDataPort)
                    InterceptExpected(c, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
                else
                    Intercept(*routes[i - 1], c, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
            }
        }
    }
}

void CZtLoopbackEngine::Intercept(const Route& route, int client, uint32_t ip, int32_t port) {
    Reap(false);
    auto* r = new CTcpConnInfo2;
    r->m_Side[0].m_Key = {ip, INADDR_LOOPBACK, uint16_t(port), uint16_t(route.m_nPort)};
    int32_t listener = m_pHost->GetListener(false) ? m_pHost->GetListener(false)->m_nPort : 0;
    r->m_Side[0].m_KeyRewritten = {ip, INADDR_LOOPBACK, uint16_t(port), uint16_t(listener)};
    r->m_Side[1].m_Key = {route.m_nSourceIp ? route.m_nSourceIp : ip, route.m_nServerIp, uint16_t(port),
                          uint16_t(route.m_nServerPort)};
    r->m_Side[1].m_KeyRewritten = r->m_Side[1].m_Key;
    r->m_nCreationStamp = PlatformMicroseconds();
    r->m_nCreationTime = PlatformTimeNow();
    r->m_nLastUse = PlatformTickCount();
    r->m_Rule = route.m_Rule;
    r->m_Syn = {1}; // the held client socket stands for the kept SYN
    r->m_nListenerPort = listener;
    int32_t result;
    {
        CQelGlobalHold hold("CZtLoopbackEngine::Intercept()");
        m_Records.insert(r);
        r->m_nList = CTcpConnInfo2::eListEngine;
        m_Held[r] = Held{client, ip, port};
        m_SRedirs[SKey(ip, listener, port)] = r;
        result = m_pHost->DoTcpConnect(r);
        if (result != 0) {
            m_Held.erase(r);
            m_SRedirs.erase(SKey(ip, listener, port));
            m_Records.erase(r);
        }
    }
    if (result != 0) {
        m_nRefused++;
        Reset(client);
        delete r;
    }
}

void CZtLoopbackEngine::ReleaseSyn(CTcpConnInfo2* record, std::vector<uint8_t>) {
    // as the engine's: what the release does starts once the caller lets the lock go
    struct CLater {
        CZtLoopbackEngine* m_pEngine;
        CTcpConnInfo2* m_pRecord;
    };
    QelAfterGlobalUnlock<[](CLater& later) { later.m_pEngine->ReleaseHeld(later.m_pRecord); }>(
        std::make_unique<CLater>(CLater{this, record}));
}

void CZtLoopbackEngine::ReleaseHeld(CTcpConnInfo2* record) {
    Held held{-1, 0, 0};
    CZTTcpFilterServer* listener;
    {
        CQelGlobalHold hold("CZtLoopbackEngine::ReleaseSyn()");
        auto it = m_Held.find(record);
        if (it == m_Held.end())
            return;
        held = it->second;
        m_Held.erase(it);
        listener = m_pHost->GetListener(false);
    }
    if (m_OnReleaseSyn) {
        m_OnReleaseSyn(record, held.m_hClient);
    } else if (!listener) {
        Reset(held.m_hClient);
    } else if (m_nAcceptDelayMs > 0) {
        CQelGlobalHold hold("CZtLoopbackEngine::ReleaseSyn()");
        m_Delayed.emplace_back([listener, held, delay = m_nAcceptDelayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            listener->OnAccepted(held.m_hClient, held.m_nIp, held.m_nPort);
        });
    } else {
        listener->OnAccepted(held.m_hClient, held.m_nIp, held.m_nPort);
    }
}

void CZtLoopbackEngine::RefuseSyn(CTcpConnInfo2* record, std::vector<uint8_t>) {
    int fd = -1;
    {
        CQelGlobalHold hold("CZtLoopbackEngine::RefuseSyn()");
        auto it = m_Held.find(record);
        if (it == m_Held.end())
            return;
        fd = it->second.m_hClient;
        m_Held.erase(it);
    }
    m_nRefused++;
    Reset(fd);
}

void CZtLoopbackEngine::MoveToWaitForAccept(CTcpConnInfo2* record) {
    record->m_nLastUse = PlatformTickCount();
    record->m_nList = CTcpConnInfo2::eListWaitForAccept;
}

void CZtLoopbackEngine::UnlinkFromList(CTcpConnInfo2* record) {
    record->m_nList = CTcpConnInfo2::eListNone;
}

void CZtLoopbackEngine::MoveToRemoveList(CTcpConnInfo2* record, bool fast) {
    record->m_nLastUse = PlatformTickCount();
    record->m_nList = fast ? CTcpConnInfo2::eListRemoveFast : CTcpConnInfo2::eListRemove;
    m_nRemovedFast += fast ? 1 : 0;
    m_RemoveAt[record] = record->m_nLastUse + (fast ? m_nRemoveFastAgeMs : m_nRemoveAgeMs);
}

void CZtLoopbackEngine::LinkAllConnections(CTcpConnInfo2* record) {
    m_All.insert(record);
    record->m_AllLink.m_pNext = &record->m_AllLink;
}

void CZtLoopbackEngine::ForEachConnection(const std::function<void(CTcpConnInfo2*)>& visit) {
    CQelGlobalHold hold("CZtLoopbackEngine::ForEachConnection()");
    for (CTcpConnInfo2* r : m_All)
        visit(r);
}

bool CZtLoopbackEngine::FindWaitingAtListener(const CTcpHashKey& key, int32_t* kind, CTcpConnInfo2** record) {
    auto it = m_SRedirs.find(SKey(key.ip_b, key.port_a, key.port_b));
    if (it == m_SRedirs.end())
        return false;
    *kind = 1;
    *record = it->second;
    return true;
}

void CZtLoopbackEngine::UncountConnection(RuleMatchInfo& rule, const char*) {
    rule.Counted = 0;
    m_nUncounted++;
}

CQelString CZtLoopbackEngine::GetUserName(int32_t userId) {
    auto it = m_UserNames.find(userId);
    if (it != m_UserNames.end())
        return it->second;
    if (g_QelGlobalLock->HeldByCaller())
        m_nUnknownNamesMadeLocked++;
    return CQelString::Format("Unknown user Id=%d", userId);
}

bool CZtLoopbackEngine::FindUserName(int32_t userId, CQelString* name) {
    auto it = m_UserNames.find(userId);
    if (it == m_UserNames.end())
        return false;
    *name = it->second;
    return true;
}

CQelString CZtLoopbackEngine::GetDnsName(uint32_t ip) {
    auto it = m_DnsNames.find(ip);
    return it == m_DnsNames.end() ? CQelString() : it->second;
}

void CZtLoopbackEngine::Free(CTcpConnInfo2* r) {
    const CTcpHashKey& k = r->m_Side[0].m_Key;
    auto it = m_SRedirs.find(SKey(k.ip_a, r->m_nListenerPort, k.port_a));
    if (it != m_SRedirs.end() && it->second == r)
        m_SRedirs.erase(it);
    m_All.erase(r);
    m_RemoveAt.erase(r);
    m_Records.erase(r);
    delete r;
}

void CZtLoopbackEngine::Reap(bool force) {
    CQelGlobalHold hold("CZtLoopbackEngine::Reap()");
    uint32_t now = PlatformTickCount();
    std::vector<CTcpConnInfo2*> due;
    for (auto& [r, at] : m_RemoveAt) {
        if (force || int32_t(now - at) >= 0)
            due.push_back(r);
    }
    if (force) {
        for (CTcpConnInfo2* r : m_Records) {
            if (!r->m_pServerFilter && !r->m_pClientFilter && !m_RemoveAt.count(r))
                due.push_back(r);
        }
    }
    for (CTcpConnInfo2* r : due)
        Free(r);
}

void CZtLoopbackEngine::EvictAll() {
    CQelGlobalHold hold("CZtLoopbackEngine::EvictAll()");
    for (CTcpConnInfo2* r : m_Records)
        r->m_bEvicted = 1;
}

int32_t CZtLoopbackEngine::RecordCount() {
    CQelGlobalHold hold("CZtLoopbackEngine::RecordCount()");
    return int32_t(m_Records.size());
}

int32_t CZtLoopbackEngine::HeldCount() {
    CQelGlobalHold hold("CZtLoopbackEngine::HeldCount()");
    return int32_t(m_Held.size());
}

void CZtLoopbackEngine::InterceptExpected(int client, uint32_t ip, int32_t port) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len);
    const CTcpHashKey syn{ip, ntohl(local.sin_addr.s_addr), uint16_t(port), ntohs(local.sin_port)};
    RuleMatchInfo rule;
    bool found;
    {
        CQelGlobalHold hold("CZtLoopbackEngine::InterceptExpected()");
        found = ZtFindSecondaryRule(this, syn, rule, "lo");
        if (found)
            m_SecondaryRules.push_back(rule);
        else
            m_nUnexpected++;
    }
    if (!found) {
        Reset(client);
        return;
    }
    // the plain relay stands for the engine's translation toward the target
    Route target{-1, 0, rule.RedirectIp, rule.RedirectPort, rule};
    Intercept(target, client, ip, port);
}

bool CZtLoopbackEngine::AddExpected(const CTcpHashKey& key, CTcpConnInfo2* record) {
    return m_Expected.emplace(EKey(key), record).second;
}

void CZtLoopbackEngine::RemoveExpected(const CTcpHashKey& key) {
    m_Expected.erase(EKey(key));
}

CTcpConnInfo2* CZtLoopbackEngine::FindExpected(const CTcpHashKey& key) {
    auto it = m_Expected.find(EKey(key));
    return it == m_Expected.end() ? nullptr : it->second;
}

std::vector<std::pair<CTcpHashKey, CTcpConnInfo2*>> CZtLoopbackEngine::ExpectedEntries() {
    CQelGlobalHold hold("CZtLoopbackEngine::ExpectedEntries()");
    std::vector<std::pair<CTcpHashKey, CTcpConnInfo2*>> out;
    for (auto& [k, r] : m_Expected)
        out.push_back({{std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k)}, r});
    return out;
}

int32_t CZtLoopbackEngine::AllocDataPort() {
    if (int32_t(m_DataPorts.size()) >= m_nDataPortLimit)
        return -1;
    int listenPort = 0;
    int fd = ZtListenOn(INADDR_LOOPBACK, &listenPort, SOMAXCONN, SOCK_NONBLOCK);
    if (fd < 0)
        return -1;
    auto route = std::make_unique<Route>(Route{fd, listenPort, 0, 0, RuleMatchInfo(), 0, 1});
    int32_t port = route->m_nPort;
    m_DataPorts.insert(port);
    m_Routes.push_back(std::move(route));
    char c = 0;
    (void)!::write(m_Wake[1], &c, 1);
    return port;
}

void CZtLoopbackEngine::FreeDataPort(int32_t port) {
    if (m_DataPorts.erase(port) == 0)
        return;
    for (auto& r : m_Routes) {
        if (r->m_bDataPort && r->m_nPort == port)
            r->m_bGone = 1;
    }
    char c = 0;
    (void)!::write(m_Wake[1], &c, 1);
}

bool CZtLoopbackEngine::GetAdapterIp(const CQelString& name, uint32_t* ip) {
    auto it = m_Adapters.find(name);
    if (it == m_Adapters.end())
        return false;
    *ip = it->second;
    return true;
}
