#pragma once
// DoIp: IPv4 datagrams of every protocol other than TCP, UDP and ICMP (GRE,
// ESP, IGMP and the like). They have no connection records: each one is
// matched against the rules, translated, routed and sent, or refused and
// charged to the journals; broadcasts and multicasts may be repeated on the
// adapters of an adapters list. The frame path and the VPN entry dispatch
// to it through the protocol slot -1 (PassThrough.h).

#include <cstdint>

#include "foundation/core/QelString.h"

class CZeltraneApi;
class CZTIpPacket;

// What DoIp asks of later subsystems (installed by them; called with the
// global lock held). Without them nothing is charged and no PPTP call is
// rewritten.
class IZeIpHooks {
public:
    virtual ~IZeIpHooks() = default;
    // Rewrites the call id of a GRE datagram of a PPTP call that the PPTP
    // filter handles; true when it did.
    virtual bool ProcessPptpGre(CZTIpPacket& datagram) = 0;
    // Charges the journal of that name; direction 1 swaps the two counts.
    virtual void Charge(const CQelString& journal, int32_t userId, uint32_t address, uint32_t first,
                        uint32_t second, uint8_t direction) = 0;
};
void ZeSetIpHooks(IZeIpHooks* hooks);

// The caller frees the datagram afterwards.
void DoIp(CZeltraneApi& api, CZTIpPacket& datagram);
