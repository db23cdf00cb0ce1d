#pragma once
// ICMP processing of the packet engine: one complete ICMP message from the
// driver or the VPN.
//
//   1. Echo traffic of a known echo record (the request, its reply, and
//      errors that quote a translated request) is forwarded by HandlePing.
//   2. Own source addresses received from the wire are denied; other
//      messages find their ICMP record by (source, destination, type, code).
//   3. A new conversation: the user, RouteIcmpPacket, the rules,
//      SelectIcmpNextHop (NextHop.h), the TTL (an echo request whose TTL runs
//      out at the router is answered with "time exceeded"), the record into
//      the tables; echo records are keyed by identifier and sequence.
//   4. A known conversation is forwarded by its record; errors that quote a
//      TCP segment of a translated connection get the quoted addresses and
//      ports of the inner side (the TCP tables, ConnTables.h).
// Refused messages are dropped silently (no error is sent for them) and
// counted (DropCounters.h).

#include <cstdint>

#include "service/config/TcpHashKey.h"

class CZeltraneApi;
class CZTIpPacket;
class CIcmpConnInfo1;
class CZeFlowLock;
struct CZeltrane_Packet;

// The protocol handler of ICMP (installed in the protocol slot at start-up).
void DoIcmp(CZeltraneApi& api, CZTIpPacket& packet);

// With the global lock held: true when the message was echo traffic of a
// known echo record and was forwarded or dropped here.
bool HandlePing(CZeltraneApi& api, CZTIpPacket& packet, CZeFlowLock& lock);

bool RouteIcmpPacket(CIcmpConnInfo1& record, const CZeltrane_Packet& frame, const CTcpHashKey& key,
                     int32_t userId);

// Turns the frame (whose IP header is ip) into an ICMP error of the type and
// code quoting its IP header and the 8 bytes quoted, from key.ip_b to
// key.ip_a, travelling the other way; answers its IP length.
int32_t MakeIcmpError(const uint8_t* ip, const uint8_t* quoted, const CTcpHashKey& key,
                      CZeltrane_Packet& frame, uint8_t type, uint8_t code);

// Rewrites the quote of an ICMP error (the quoted IP header at inner, quoted
// bytes from there on, at least the header and 8 bytes of TCP) from the key o
// to n as RewriteTcpAddresses does: the addresses, the ports, the quoted IP
// header's checksum, and the TCP checksum only when the quote holds it.
void ZeRewriteTcpQuote(uint8_t* inner, int32_t quoted, const CTcpHashKey& o, const CTcpHashKey& n);
