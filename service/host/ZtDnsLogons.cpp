#include "service/host/ZtDnsLogons.h"

#include <algorithm>

#include "service/config/Config.h"
#include "service/host/HostLinks.h"
#include "service/vpn/VpnClientData.h"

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

// The VPN's names are those of the member directory of this gateway's VPN
// client: every member its server announced, this gateway's own entry among
// them (a primary's own client is a member of it too). The directory changes
// under the global lock, which the responder holds.
bool CZtDnsLogons::FindVpnPeer(const CQelString& name, int32_t* peerId) {
    return g_VpnPeers.FindByName(name, peerId);
}

bool CZtDnsLogons::VpnPeerAddress(int32_t peerId, uint32_t* ip) {
    return g_VpnPeers.AddressOf(peerId, ip);
}

bool CZtDnsLogons::VpnPeerNameAt(uint32_t ip, CQelString* name) {
    return g_VpnPeers.NameAt(ip, name);
}

void ZtInstallDnsLogons() {
    ZeSetDnsDirectory(&g_DnsLogons);
}

void ZtRemoveDnsLogons() {
    ZeSetDnsDirectory(nullptr);
}
