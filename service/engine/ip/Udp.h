#pragma once
// UDP processing of the packet engine: one complete UDP datagram from the
// driver or the VPN.
//
//   1. Checks of the header (short or overlong datagrams drop).
//   2. The WAN line probe ("RasTestMac" to port 10001) teaches a dial-up
//      interface its MAC addresses and is consumed.
//   3. DHCP (67 <-> 68) bypasses the rules: Dhcp.h, else it passes unchanged.
//   4. Classification: the router's own broadcast or multicast coming back,
//      own source addresses received from the wire (denied), a known
//      connection in the S or R table (ConnTables.h), or a new one.
//   5. A new connection: the user, RouteUdpPacket, the rules, SelectNextHop
//      (NextHop.h), the IDNA rewriter and the DNS responder, the record into
//      the tables and onto the ageing list (broadcasts and one-way splitter
//      members keep a temporary record for this datagram only).
//   6. Forwarding by the record: the new key, adapter, TTL, journals, the
//      rewrite (Checksum.h), the next hop's MAC or an ARP request for it
//      while the datagram waits for the answer (ArpQueue.h),
//      building and fragmenting to the MTU, the DNS log, and the copies of a
//      broadcast or multicast to the adapters of the rule's list.
// Every datagram lost is counted (DropCounters.h).

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "service/config/TcpHashKey.h"

class CZeltraneApi;
class CZTIpPacket;
class CUdpConnInfo1;
struct CZeltrane_Packet;

// The protocol handler of UDP (installed in the protocol slot at start-up).
void DoUdp(CZeltraneApi& api, CZTIpPacket& packet);

// Fills a new record with the datagram's addresses, its kind and the
// adapters of its rule match; false after a logged reason (no route).
bool RouteUdpPacket(CUdpConnInfo1& record, const CZeltrane_Packet& frame, const CTcpHashKey& key,
                    int32_t userId);

// The probes of the WAN line watcher: one pair per dial-up line (its local
// and remote address) in the order they were sent, the set of remote
// addresses and the pass counter. Written by the watcher, read here, both
// under the global lock.
struct ZeRasTestMacPair {
    uint32_t m_Client = 0;
    uint32_t m_Server = 0;
    int32_t m_Count = 0;
};
extern std::vector<ZeRasTestMacPair> g_RasTestMacPairs;
extern std::unordered_set<uint32_t> g_RasServerIps;
extern int32_t g_nRasTestPass;
