#include "service/web/HttpServerWrapper.h"

#include <mutex>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "service/vpn/core/VpnPortalKeys.h"

namespace {
std::mutex g_WebLock;
CQelSockThread* g_pWebThread = nullptr;
std::vector<CMyHttpServer*> g_WebServers;
int32_t g_nBoundPort = 0;
// The registry of the running server for the messages to users' clients,
// which come with the global lock held: Start takes the global lock under
// g_WebLock, so they take only this lock, under which nothing else is taken.
std::mutex g_RefLock;
std::shared_ptr<CMyHttpRef> g_pRef;
} // namespace

int32_t CQelHttpServerWrapper::Start(const SZwWebSite& site, int32_t port,
                                     const std::vector<uint32_t>& addresses, const SZwWebLimits& limits,
                                     IZwWebUsers* users, CZwLogonGuard* guard) {
    std::lock_guard<std::mutex> g(g_WebLock);
    if (g_pWebThread)
        return 0;
    CQelSockThread* thread = nullptr;
    try {
        thread = new CQelSockThread();
        auto ref = std::make_shared<CMyHttpRef>(site, limits, users, guard);
        std::vector<CMyHttpServer*> servers;
        for (uint32_t ip : addresses) {
            try {
                auto* s = new CMyHttpServer(thread->GetSockets(), port, ip, ref);
                servers.push_back(s);
                if (!g_nBoundPort || servers.size() == 1)
                    g_nBoundPort = s->GetLocalPort();
            } catch (...) {
                QelLogKindLine(1,
                               CQelString::Format("Web server: cannot listen on %u.%u.%u.%u:%d\n", ip >> 24,
                                                  (ip >> 16) & 255, (ip >> 8) & 255, ip & 255, port));
            }
        }
        if (servers.empty() || !thread->Start()) {
            delete thread; // deletes the listeners on its set
            return 0;
        }
        g_pWebThread = thread;
        g_WebServers = servers;
        {
            std::lock_guard<std::mutex> r(g_RefLock);
            g_pRef = ref;
        }
        // the secure logon needs a key set: until the VPN puts its own in
        // force, one is generated in the background
        VpnEnsurePortalKeys();
        return 1;
    } catch (...) {
        delete thread;
        QelLogKindLine(1, "catch(...)\n");
        return 0;
    }
}

bool CQelHttpServerWrapper::IsRunning() {
    std::lock_guard<std::mutex> g(g_WebLock);
    return g_pWebThread != nullptr;
}

int64_t CQelHttpServerWrapper::BodyHeld() {
    std::lock_guard<std::mutex> lock(g_RefLock);
    return g_pRef ? g_pRef->BodyHeld() : 0;
}

int32_t CQelHttpServerWrapper::BoundPort() {
    std::lock_guard<std::mutex> g(g_WebLock);
    return g_nBoundPort;
}

void CQelHttpServerWrapper::PassCommand(int32_t userId, const CQelString& text) {
    std::shared_ptr<CMyHttpRef> ref;
    {
        std::lock_guard<std::mutex> r(g_RefLock);
        ref = g_pRef;
    }
    // the listeners share one registry, and its table every secure session
    if (ref)
        ref->QueueUserMessage(userId, std::string(text.View()));
}

void CQelHttpServerWrapper::Shutdown() {
    CQelSockThread* thread;
    {
        std::lock_guard<std::mutex> g(g_WebLock);
        thread = g_pWebThread;
        if (!thread)
            return;
        {
            std::lock_guard<std::mutex> r(g_RefLock);
            g_pRef.reset();
        }
        for (CMyHttpServer* s : g_WebServers)
            s->CloseSoon();
        g_WebServers.clear();
        g_pWebThread = nullptr;
    }
    thread->PostCommand(-1, thread, 0);
    thread->WaitFinished(10000);
    delete thread;
}
