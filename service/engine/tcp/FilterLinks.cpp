#include "service/engine/tcp/FilterLinks.h"

#include "service/config/TcpHashKey.h"
#include "service/engine/ip/OtherIp.h"
#include "service/engine/tcp/FilterHostLink.h"
#include "service/engine/tcp/TcpFilters.h"
#include "service/engine/tcp/TcpHandOver.h"
#include "service/httpcache/CacheRequestState.h"
#include "service/tcpfilter/FilterHost.h"
#include "service/tcpfilter/http/HttpSeenHostNames.h"
#include "service/tcpfilter/pptp/PptpGre.h"
#include "service/tcpfilter/relay/RelayLinks.h"
#include "service/tcpfilter/smtp/ZTSmtpFilter.h"

namespace {

class CPptpGreLink : public IZeIpHooks {
public:
    bool ProcessPptpGre(CZeltrane_Packet* first, CZTIpPacket& datagram, const CTcpHashKey& key,
                        RuleMatchInfo& rule) override {
        uint16_t callId = 0;
        return ::ProcessPptpGre(first, &datagram, key, rule, &callId);
    }
};

CPptpGreLink g_PptpGre;
IZtFtpCommandLog* g_pFtpCommandLog = nullptr;

} // namespace

void ZeInstallFilterLinks() {
    static CZtEngineSeenHostNames seenNames(&ZeTcpEngine());
    ZeSetIpHooks(&g_PptpGre);
    ZtSetSeenHostNames(&seenNames);
    ZeSetTcpFilters(&ZeFilterHostLink());
}

void ZeSetFtpCommandLog(IZtFtpCommandLog* log) {
    g_pFtpCommandLog = log;
}

void ZeFilterHostChanged(CZtFilterHost* host) {
    if (host) {
        SetSmtpRussianTexts(SmtpUsesRussianTexts());
        host->m_pFtpCommandLog = g_pFtpCommandLog;
    }
    ZtInstallRelayLinks(host);
}
