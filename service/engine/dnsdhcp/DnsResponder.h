#pragma once
// The gateway's own DNS answers for its private zones: names ending ".l"
// (users by login name, answered with the addresses they are logged on
// from), names ending ".vpn" (the VPN's peers) and the reverse zone
// "in-addr.arpa" for those addresses. Names are looked up in UTF-8 but given
// back (question and owners) as the client wrote them, also when the IDNA
// rewrite put the query into ASCII form first (DnsIdna.h). Everything else
// passes on to the server the client asked. Runs inside UDP processing with
// the global lock held, and releases it only around sending the answer.

#include <cstdint>
#include <vector>

#include "foundation/core/QelString.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"

class CZTIpPacket;

// What the responder reads of the user accounts' logons and the VPN's peer
// tables (installed by those subsystems; called with the global lock held).
class IZeDnsDirectory {
public:
    virtual ~IZeDnsDirectory() = default;
    // The user logged on from the address, -1 when none.
    virtual int32_t LogonUserOf(uint32_t ip) = 0;
    // Every address the user is logged on from, in logon order.
    virtual void LogonAddressesOf(int32_t userId, std::vector<uint32_t>& out) = 0;
    // The smallest peer id whose name equals the text (compared without
    // case); false when none.
    virtual bool FindVpnPeer(const CQelString& name, int32_t* peerId) = 0;
    // The peer's VPN address; false when not known.
    virtual bool VpnPeerAddress(int32_t peerId, uint32_t* ip) = 0;
    // The name of the peer that has the VPN address; false when none.
    virtual bool VpnPeerNameAt(uint32_t ip, CQelString* name) = 0;
};
void ZeSetDnsDirectory(IZeDnsDirectory* directory);
IZeDnsDirectory* ZeDnsDirectory();

// True when an answer was sent and the query is to be dropped.
bool DnsResponder(CZTIpPacket& packet, const CTcpHashKey& key, RuleMatchInfo& match);
