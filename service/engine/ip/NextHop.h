#pragma once
// The choice, made once when a connection is admitted, of where the frames
// of each direction go: the output adapter, the Ethernet addresses, whether
// the next hop's hardware address must still be learnt by ARP, whether the
// frames are delivered up to the router's own stack, and the address and
// port (or ICMP identifier) that the translation puts in. It follows the
// transmit options of the rule match (gateway, output adapter, NAT,
// redirection, kept source adapter) and the route and interface tables, and
// stores the result in the record, from which every later frame is
// rewritten without looking at routes again. CTcpConnInfo2::FindConnAdapters
// is the TCP form (the client side is pointed at the local filter servers).
// All run on a packet thread with the global lock held.

#include "foundation/core/QelString.h"
#include "service/records/conn/IcmpConnInfo1.h"
#include "service/records/conn/UdpConnInfo1.h"

struct CZeltrane_Packet;

// UDP: the full choice, multicast and broadcast destinations included. False
// leaves the record half filled (the caller deletes it and drops the frame)
// and appends the reason to explanation. A NAT port pool with no free port
// refuses the flow.
bool SelectNextHop(CUdpConnInfo1& rec, CZeltrane_Packet& packet, CQelString& explanation);
// ICMP: the same without multicast and broadcast handling; the translated
// value is an identifier of the ICMP pool.
bool SelectIcmpNextHop(CIcmpConnInfo1& rec, CZeltrane_Packet& packet);

// The filter server ports a TCP client's connection is pointed at: from a
// network, and from the router's own stack.
inline constexpr uint16_t kZeRecvFilterPort = 10001;
inline constexpr uint16_t kZeSendFilterPort = 10002;
