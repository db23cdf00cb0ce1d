#pragma once
// CZtDnsLogons: the logged-on users that the gateway's DNS responder answers
// its ".l" zone and the reverse names of user addresses from, as the service
// knows them until its user accounts keep logons: the logons of the
// accounts when they are installed (ZtLogons, HostLinks.h), then each
// enabled user with a fixed address taken as logged on at every single
// address of its "FixedIp" list (where the automatic logon by address logs
// it on; ranges and masks name no address to answer). The ".vpn" names
// and the reverse names of VPN addresses come from the member directory of
// the gateway's VPN client (g_VpnPeers, VpnClientData.h). Called by the
// responder with the global lock held, under which the directory changes.

#include <cstdint>
#include <vector>

#include "service/engine/dnsdhcp/DnsResponder.h"

class CZtDnsLogons : public IZeDnsDirectory {
public:
    int32_t LogonUserOf(uint32_t ip) override;
    void LogonAddressesOf(int32_t userId, std::vector<uint32_t>& out) override;
    bool FindVpnPeer(const CQelString& name, int32_t* peerId) override;
    bool VpnPeerAddress(int32_t peerId, uint32_t* ip) override;
    bool VpnPeerNameAt(uint32_t ip, CQelString* name) override;
};

// The service's logons as the responder's directory, from before the engine
// starts until after its clean-up.
void ZtInstallDnsLogons();
void ZtRemoveDnsLogons();
