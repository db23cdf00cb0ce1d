#include "service/guilink/server/GuiServer.h"
#include "foundation/net/QelFdSockets.h"

#include <atomic>
#include <cstring>

#include "foundation/crypto/Wipe.h"
#include "foundation/net/QelFdSockets.h"
#include "service/guilink/server/GuiServerHost.h"

CGuiServer* g_pGuiServer = nullptr;

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

IZtGuiServerHost g_NoHost;
std::atomic<IZtGuiServerHost*> g_pHost{&g_NoHost};

} // namespace

void ZtSetGuiServerHost(IZtGuiServerHost* host) {
    g_pHost.store(host ? host : &g_NoHost);
}

IZtGuiServerHost& ZtGuiServerHost() {
    return *g_pHost.load();
}

CGuiServer::CGuiServer(CQelFdSockets* set, CGuiServer** slot, int32_t port, const CGuiLinkSecret& secret,
                       const SGuiServerOptions& options)
    : CQelServer<CGuiConn>(set, port, "Gui server", kLoopback), m_ppSlot(slot), m_pRef(new CGuiServerRef),
      m_Options(options) {
    memcpy(m_Secret, secret.Bytes(), sizeof m_Secret);
    m_nPort = port ? port : GetLocalPort();
    m_Timer.Attach(m_pSet);
    CQelGlobalHold hold("CGuiServer::CGuiServer()");
    if (m_ppSlot)
        *m_ppSlot = this;
}

CGuiServer::~CGuiServer() {
    CloseAllConnections();
    {
        CQelGlobalHold hold("CGuiServer::~CGuiServer()");
        if (m_ppSlot && *m_ppSlot == this)
            *m_ppSlot = nullptr;
    }
    m_Timer.Detach();
    m_pRef->Release();
    QelWipe(m_Secret, sizeof m_Secret);
}

void CGuiServer::OnTimer(int32_t) {
    RaiseError("OnTimer(0)");
}

void CGuiServer::CloseAllConnections() {
    CQelGlobalHold hold("CGuiServer::CloseAllConnections()");
    for (CGuiConn* c : m_pRef->m_Connections)
        c->CloseSoon();
}

std::atomic<int32_t> CGuiServer::s_nConnections{0};

void CGuiServer::NotifyAll(uint32_t code, int32_t value) {
    // Without a GUI a notice reaches nobody: every log row of the service
    // comes here, and need not wait for the global lock for that. A GUI
    // that connects meanwhile starts from the lists' first rows and the
    // whole state.
    if (s_nConnections.load(std::memory_order_acquire) == 0)
        return;
    CQelGlobalHold hold("CGuiServer::NotifyAll()");
    if (CGuiServer* server = g_pGuiServer)
        for (CGuiConn* c : server->m_pRef->m_Connections)
            c->Notify(code, value);
}
