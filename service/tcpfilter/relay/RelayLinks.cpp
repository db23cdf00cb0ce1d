#include "service/tcpfilter/relay/RelayLinks.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSockThread.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/relay/AddressPortPool.h"
#include "service/tcpfilter/relay/CCControlConnection.h"

namespace {
std::unique_ptr<CZtRelayLinks> g_pRelayLinks;

// One enabled relay of the configuration.
struct RelayServer {
    CQelString m_Name;
    uint32_t m_Ip = 0;
    int32_t m_Port = kCcDefaultControlPort;
    uint32_t m_Ip2 = 0, m_HostOnlyIp = 0, m_HostOnlyIp2 = 0;
    CQelString m_PortRange;

    bool SameAs(const CCControlConnection& link) const {
        return link.m_Ip == m_Ip && link.m_Port == uint16_t(m_Port) && link.m_Ip2 == m_Ip2 &&
               link.m_HostOnlyIp == m_HostOnlyIp && link.m_HostOnlyIp2 == m_HostOnlyIp2 &&
               link.m_PortRange == m_PortRange;
    }
};

uint32_t ParseIp(const CQelString& text) {
    uint32_t ip = 0;
    return QelParseIp(text, ip) == 0 ? ip : 0;
}

} // namespace

void ParseRelayAddress(const CQelString& text, uint32_t* ip, int32_t* port) {
    *ip = 0;
    *port = kCcDefaultControlPort;
    const int at = QelParseIpAt(text, *ip, ":");
    if (at < 0) {
        *ip = 0;
        return;
    }
    if (at < text.Length() && text[at] == ':')
        *port = int32_t(std::strtol(text.CStr() + at + 1, nullptr, 10));
}

namespace {

CQelXmlNode Settings() {
    if (!g_pConfig)
        return CQelXmlNode();
    CQelXmlNode root = g_pConfig->GetDocument().GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(ConfigNames.Settings);
}

CQelXmlNode RelaySection() {
    if (!g_pConfig)
        return CQelXmlNode();
    CQelXmlNode root = g_pConfig->GetDocument().GetRootElement();
    return root.IsNull() ? CQelXmlNode() : root.FindChild(ConfigNames.CCTcpServers);
}

bool IsEnabled(const CQelXmlNode& server) {
    return server.GetAttribute(ConfigNames.CCTcpServer_Enabled) == "true";
}

// Closes a link from the list (global lock held): it ends on its own thread.
void CloseLink(CCControlConnectionEntry* e, const char* why) {
    if (why[0] == 'n')
        LogPrintf(nullptr, "closing %S CC server connection: not in the config\n", e->m_pLink->m_ServerName);
    else
        LogPrintf(nullptr, "closing %S CC server connection: data mismach\n", e->m_pLink->m_ServerName);
    e->m_pLink->CloseSoon();
    CQelDList<CCControlConnectionEntry>::Unlink(e);
    delete e;
}
} // namespace

int32_t CcAcceptPortSetting() {
    CQelGlobalHold hold("CcAcceptPortSetting()");
    CQelXmlNode settings = Settings();
    if (settings.IsNull())
        return kCcDefaultAcceptPort;
    bool found = false;
    CQelString text = settings.GetAttribute(CQelString("CCAcceptServerPort"), &found);
    const long port = found ? std::strtol(text.CStr(), nullptr, 10) : 0;
    return port > 0 && port < 65536 ? int32_t(port) : kCcDefaultAcceptPort;
}

void CZtRelayLinks::StartCCConnections(bool force) {
    std::vector<RelayServer> wanted;
    {
        CQelGlobalHold hold("StartCCConnections()");
        CQelXmlNode section = RelaySection();
        if (section.IsNull())
            return;
        const uint32_t now = PlatformTickCount();
        if (m_bClosed || m_bRunning || (!force && m_bRunOnce && now - m_LastRun < kMinimumPeriodMs))
            return;
        m_bRunning = true;
        m_bRunOnce = true;
        m_LastRun = now;
        auto& list = CCControlConnections();
        for (CCControlConnectionEntry *e = list.GetHead(), *next; e; e = next) {
            next = list.GetNext(e);
            CQelXmlNode server = section.FindChildByAttribute(
                ConfigNames.CCTcpServer, ConfigNames.CCTcpServer_Name, e->m_pLink->m_ServerName);
            if (server.IsNull() || !IsEnabled(server))
                CloseLink(e, "not in the config");
        }
        for (CQelXmlNode s = section.FindChild(ConfigNames.CCTcpServer); !s.IsNull();
             s = s.GetNextWithSameName()) {
            if (!IsEnabled(s))
                continue;
            RelayServer r;
            r.m_Name = s.GetAttribute(ConfigNames.CCTcpServer_Name);
            ParseRelayAddress(s.GetAttribute(ConfigNames.CCTcpServer_ServerBridgedIpPort), &r.m_Ip,
                              &r.m_Port);
            r.m_Ip2 = ParseIp(s.GetAttribute(ConfigNames.CCTcpServer_ServerBridged2Ip));
            r.m_HostOnlyIp = ParseIp(s.GetAttribute(ConfigNames.CCTcpServer_ServerHostOnlyIp));
            r.m_HostOnlyIp2 = ParseIp(s.GetAttribute(ConfigNames.CCTcpServer_ServerHostOnlyIp2));
            r.m_PortRange = s.GetAttribute(ConfigNames.CCTcpServer_HostOnlyServersPortRange);
            if (r.m_Ip != 0 && r.m_HostOnlyIp != 0)
                wanted.push_back(r);
        }
    }
    const CQelString callBack =
        CQelString::Format(":%d", m_pHost ? m_pHost->RelayAcceptPort() : kCcDefaultAcceptPort);
    for (const RelayServer& r : wanted) {
        {
            CQelGlobalHold hold("StartCCConnections()");
            auto& list = CCControlConnections();
            bool kept = false;
            for (CCControlConnectionEntry *e = list.GetHead(), *next; e; e = next) {
                next = list.GetNext(e);
                CCControlConnection* link = e->m_pLink;
                if (!(link->m_ServerName == r.m_Name))
                    continue;
                if (r.SameAs(*link) && link->m_bReady) {
                    link->m_Timers[2].SetTimer(1, 2); // a keep-alive goes out now
                    kept = true;
                } else if (r.SameAs(*link) && !link->m_bConnected) {
                    kept = true;
                } else {
                    CloseLink(e, "data mismatch");
                }
            }
            if (kept || m_bClosed || !m_pHost || !m_pHost->ServerThread())
                continue;
        }
        LogPrintf(nullptr, "creating new %S CC server connection\n", r.m_Name);
        CQelSockThread* thread = nullptr;
        CCControlConnection* link = nullptr;
        CCControlConnectionEntry* entry = nullptr;
        try {
            thread = new CQelSockThread(m_pHost->ServerThread());
            link = new CCControlConnection(thread, r.m_Ip, r.m_Port, r.m_Ip2, r.m_HostOnlyIp, r.m_HostOnlyIp2,
                                           r.m_PortRange, callBack, r.m_Name);
            entry = new CCControlConnectionEntry(link);
            {
                CQelGlobalHold hold("StartCCConnections()");
                if (m_bClosed)
                    throw 0; // closed while this link was being made
                CCControlConnections().AddTail(entry);
            }
            if (!thread->Start()) {
                CQelGlobalHold hold("StartCCConnections()");
                CQelDList<CCControlConnectionEntry>::Unlink(entry);
                throw 0;
            }
        } catch (...) {
            LogPrintf(nullptr, "catch(...)\n");
            delete entry;
            delete thread; // deletes the link on its set with it
        }
    }
    CQelGlobalHold hold("StartCCConnections()");
    m_bRunning = false;
}

void CZtRelayLinks::CloseAll(int32_t waitMs) {
    {
        CQelGlobalHold hold("CZtRelayLinks::CloseAll()");
        m_bClosed = true;
        auto& list = CCControlConnections();
        for (CCControlConnectionEntry* e = list.GetHead(); e; e = list.GetNext(e))
            e->m_pLink->CloseSoon();
    }
    for (int32_t waited = 0; waited < waitMs; waited += 10) {
        {
            CQelGlobalHold hold("CZtRelayLinks::CloseAll()");
            if (CCControlConnections().IsEmpty())
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ZtInstallRelayLinks(CZtFilterHost* host) {
    CQelGlobalHold hold("ZtInstallRelayLinks()");
    if (!host) {
        ZtConfigHooks().m_pRelayLinks = nullptr;
        g_pRelayLinks.reset();
        return;
    }
    g_pRelayLinks = std::make_unique<CZtRelayLinks>(host);
    ZtConfigHooks().m_pRelayLinks = g_pRelayLinks.get();
    ZtInstallRelayPools();
}

CZtRelayLinks* ZtRelayLinks() {
    return g_pRelayLinks.get();
}

void StartCCConnections(bool force) {
    IZtRelayLinks* links;
    {
        CQelGlobalHold hold("StartCCConnections()");
        links = ZtConfigHooks().m_pRelayLinks;
    }
    if (links)
        links->StartCCConnections(force);
}
