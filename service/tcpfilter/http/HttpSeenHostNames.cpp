#include "service/tcpfilter/http/HttpSeenHostNames.h"

#include "foundation/net/QelSocket.h"
#include "service/tcpfilter/TcpEngine.h"

bool CZtEngineSeenHostNames::HostSeenForAddress(const CQelString& host, uint32_t ip) {
    if (!m_pEngine || host.Length() == 0)
        return false;
    CQelString name;
    {
        CQelGlobalHold hold("CZtEngineSeenHostNames::HostSeenForAddress()");
        name = m_pEngine->GetDnsName(ip);
    }
    // a DNS name may carry the root's dot; names compare without regard to case
    if (name.Length() > 0 && name[name.Length() - 1] == '.')
        name = name.Left(name.Length() - 1);
    return name.Length() > 0 && name.ToLower(1251) == host;
}
