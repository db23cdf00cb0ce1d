#include "service/engine/tcp/FilterHostLink.h"

#include "service/engine/tcp/TcpFilters.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/tcpfilter/ExpectedConnection.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/UdpServerSocketsManager.h"
#include "service/tcpfilter/relay/AddressPortPool.h"
#include "service/tcpfilter/relay/CCControlConnection.h"

namespace {

class CZeFilterHostLink : public IZeTcpFilters {
public:
    void Connect(const CTcpHashData& entry) override { DoTcpConnect(entry); }
    bool FindSecondaryRule(const CTcpHashKey& syn, RuleMatchInfo& rule, const CQelString& adapter) override {
        return ZtFindSecondaryRule(&ZeTcpEngine(), syn, rule, adapter);
    }
    std::optional<CZeRelayLink> FindReadyRelay(const CQelString& name) override {
        const CCControlConnection* link = FindReadyCCLink(name);
        if (!link)
            return std::nullopt;
        return CZeRelayLink{&link->m_Algorithms, link->m_Ip,          link->m_Ip2,
                            link->m_HostOnlyIp,  link->m_HostOnlyIp2, link->m_bProxy != 0};
    }
    void InstallRelayPools() override { ZtInstallRelayPools(); }
    bool AllocRelayPair(EZeRelayWay way, uint32_t* ip, uint16_t* port, CTcpConnInfo2* record) override {
        CAddressPortPool& pool = way == EZeRelayWay::eAccept ? AcceptWayPool() : ConnectWayPool();
        return pool.Alloc(ip, port, record);
    }
    bool RemoveWaitingConnection(CTcpConnInfo2* record) override {
        auto* thread = static_cast<CZtFilterSockThread*>(record->m_pThread);
        return thread->m_pManager && thread->m_pManager->RemoveConnection(record);
    }
    bool HostRuns() override { return ZeFilterHost() != nullptr; }
    void UncountConnection(RuleMatchInfo& rule, const char* place) override {
        if (CZtFilterHost* host = ZeFilterHost())
            host->Engine()->UncountConnection(rule, place);
    }
};

CZeFilterHostLink g_Link;

} // namespace

IZeTcpFilters& ZeFilterHostLink() {
    return g_Link;
}
