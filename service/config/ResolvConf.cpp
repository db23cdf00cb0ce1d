// The system's resolver settings, through the platform's network parameters.
#include "service/config/ResolvConf.h"

#include "foundation/core/QelIp.h"
#include "platform/NetworkParams.h"

namespace {
void TakeParams(const PlatformNetworkParams& params, ZtResolvConf& out) {
    out = ZtResolvConf();
    for (const std::string& text : params.m_DnsServers) {
        uint32_t ip;
        if (QelParseIp(text.c_str(), ip) == 0)
            out.m_Servers.push_back(ip);
    }
    if (!params.m_DomainName.empty())
        out.m_Domain = CQelString(params.m_DomainName.c_str());
}
} // namespace

bool ZtParseResolvConf(const CQelString& text, ZtResolvConf& out) {
    PlatformNetworkParams params;
    PlatformParseNetworkParams(std::string(text.View()), params);
    TakeParams(params, out);
    return true;
}

bool ZtReadResolvConf(const CQelString& path, ZtResolvConf& out) {
    PlatformNetworkParams params;
    if (!PlatformGetNetworkParams(std::string(path.View()), params))
        return false;
    TakeParams(params, out);
    return true;
}
