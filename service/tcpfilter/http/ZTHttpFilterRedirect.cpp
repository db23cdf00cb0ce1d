// CZTHttpFilter's redirection of its server connection to a local address:
// a fresh socket takes the place of the one to the first server, the
// connection record takes its handle, and the object connects again; the
// events asked for meanwhile are held until the connect completes.

#include "foundation/core/QelLogging.h"
#include "foundation/core/XVRKError.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/http/HttpRedirect.h"
#include "service/tcpfilter/http/ZTHttpFilter.h"

void CZTHttpFilter::SetFdMode(int32_t change) {
    if ((change & eDisableConnect) && m_RedirectState == 1)
        m_RedirectState = kZtRedirectConnected;
    if (m_RedirectState == 1) {
        m_RedirectState = ZtHeldRedirectMode(change);
        return;
    }
    CZTTcpFilterBase::SetFdMode(change);
}

void CZTHttpFilter::FlowRedirect(const CQelString& target) {
    uint32_t localIp = 0, peerIp = 0;
    int32_t localPort = 0, peerPort = 0;
    GetAddresses(&localIp, &localPort, &peerIp, &peerPort);
    Redirect(target, peerPort);
}

void CZTHttpFilter::Redirect(const CQelString& target, int32_t defaultPort) {
    int32_t port = defaultPort;
    uint32_t ip = QelResolveAddress(this, target.CStr(), &port, nullptr, nullptr);
    bool local = false;
    {
        CQelGlobalHold hold("CZTHttpFilter::Redirect()");
        local = m_pHost && m_pHost->Engine() && m_pHost->Engine()->IsLocalAddress(ip);
    }
    if (!ZtRedirectAllowed(ip, local))
        Close("Ip address to be redirected is not local host IP");
    SetFdMode(0x1F00);
    // the fresh handle comes into this object, the old one into a temporary
    // one that closes it when it goes
    CQelTcpSocket* old = new CQelTcpSocket(m_pSet);
    int handle = -1;
    old->SwapSocket(&handle);
    SwapSocket(&handle);
    old->SwapSocket(&handle);
    m_RedirectState = 0;
    {
        CQelGlobalHold hold("CZTHttpFilter::Redirect()");
        m_pInfo->m_hServerSocket = GetSocket();
    }
    LogPrintf(nullptr, "HTTP: redirecting connection to %I:%d...\n", ip, port);
    try {
        Reconnect(ip, port);
    } catch (...) {
        delete old;
        throw;
    }
    m_RedirectState = 1;
    delete old;
}
