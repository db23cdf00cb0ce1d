#pragma once
// DoIp: IPv4 datagrams of every protocol other than TCP, UDP and ICMP (GRE,
// ESP, IGMP and the like). They have no connection records: each one is
// matched against the rules, translated, routed and sent, or refused and
// charged to the journals; broadcasts and multicasts may be repeated on the
// adapters of an adapters list. The frame path and the VPN entry dispatch
// to it through the protocol slot -1 (PassThrough.h).

#include <cstdint>

class CZeltraneApi;
class CZTIpPacket;
struct CZeltrane_Packet;
struct CTcpHashKey;
struct RuleMatchInfo;

// What DoIp asks of the PPTP filter (installed by it; called with the
// global lock held). Without it no PPTP call is rewritten. Traffic is
// charged through the journals' link (Journals.h).
class IZeIpHooks {
public:
    virtual ~IZeIpHooks() = default;
    // Rewrites the call id of a GRE datagram of a PPTP call that the PPTP
    // filter handles (first: its first frame; key: its addresses, ports 0)
    // and fills rule so that the datagram is translated toward the call's
    // other end; true when it did.
    virtual bool ProcessPptpGre(CZeltrane_Packet* first, CZTIpPacket& datagram, const CTcpHashKey& key,
                                RuleMatchInfo& rule) = 0;
};
void ZeSetIpHooks(IZeIpHooks* hooks);

// The caller frees the datagram afterwards.
void DoIp(CZeltraneApi& api, CZTIpPacket& datagram);
