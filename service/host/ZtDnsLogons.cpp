#include "service/host/ZtDnsLogons.h"

#include <algorithm>

#include "service/config/Config.h"
#include "service/host/HostLinks.h"

namespace {

CZtDnsLogons g_DnsLogons;

// The user's fixed single addresses.
std::vector<uint32_t> FixedAddresses(int32_t userId) {
    std::vector<uint32_t> out;
    if (g_pConfig && userId >= 0)
        g_pConfig->FixedAddressesOf(userId, out);
    return out;
}

} // namespace

int32_t CZtDnsLogons::LogonUserOf(uint32_t ip) {
    if (IZtLogons* logons = ZtLogons())
        for (const SZtLogon& l : logons->CurrentLogons())
            if (l.m_Ip == ip)
                return l.m_UserId;
    int32_t user = g_pConfig ? g_pConfig->FindUserByFixedIp(ip) : -1;
    std::vector<uint32_t> fixed = FixedAddresses(user);
    return std::find(fixed.begin(), fixed.end(), ip) != fixed.end() ? user : -1;
}

void CZtDnsLogons::LogonAddressesOf(int32_t userId, std::vector<uint32_t>& out) {
    if (IZtLogons* logons = ZtLogons())
        for (const SZtLogon& l : logons->CurrentLogons())
            if (l.m_UserId == userId && std::find(out.begin(), out.end(), l.m_Ip) == out.end())
                out.push_back(l.m_Ip);
    for (uint32_t ip : FixedAddresses(userId))
        if (std::find(out.begin(), out.end(), ip) == out.end())
            out.push_back(ip);
}

bool CZtDnsLogons::FindVpnPeer(const CQelString&, int32_t*) {
    return false;
}

bool CZtDnsLogons::VpnPeerAddress(int32_t, uint32_t*) {
    return false;
}

bool CZtDnsLogons::VpnPeerNameAt(uint32_t, CQelString*) {
    return false;
}

void ZtInstallDnsLogons() {
    ZeSetDnsDirectory(&g_DnsLogons);
}

void ZtRemoveDnsLogons() {
    ZeSetDnsDirectory(nullptr);
}
