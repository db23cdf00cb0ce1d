#include "service/engine/tcp/TcpFilters.h"

#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/records/base/EngineLog.h"
#include "service/records/conn/ConnTables.h"

namespace {

// The TCP path without filters: nothing is announced, relayed or waiting,
// and a connection handed over ends as one no filter thread took.
class CZeNoTcpFilters : public IZeTcpFilters {
public:
    void Connect(const CTcpHashData& entry) override {
        CTcpConnInfo2* r = entry.Tcp();
        r->m_pThread = nullptr;
        if (g_pConfig)
            g_pConfig->UncountConnection(r->m_Match, "DoTcpConnect()");
        ZeLog(1, "DoTcpConnect(): no TCP filters\n");
        r->m_State = CTcpConnInfo2::eStateReset;
        r->m_LastUseTick = PlatformTickCount();
        MoveTcpRecord(r, CTcpConnInfo2::eListRemoveFast);
    }
    bool FindSecondaryRule(const CTcpHashKey&, RuleMatchInfo&, const CQelString&) override { return false; }
    std::optional<CZeRelayLink> FindReadyRelay(const CQelString&) override { return std::nullopt; }
    void InstallRelayPools() override {}
    bool AllocRelayPair(EZeRelayWay, uint32_t*, uint16_t*, CTcpConnInfo2*) override { return false; }
    bool RemoveWaitingConnection(CTcpConnInfo2*) override { return false; }
    bool HostRuns() override { return false; }
    void UncountConnection(RuleMatchInfo&, const char*) override {}
};

CZeNoTcpFilters g_NoFilters;
IZeTcpFilters* g_pFilters = &g_NoFilters; // set before the engine starts

} // namespace

IZeTcpFilters& ZeTcpFilters() {
    return *g_pFilters;
}

void ZeSetTcpFilters(IZeTcpFilters* filters) {
    g_pFilters = filters ? filters : &g_NoFilters;
}
