#pragma once
// The GRE half of the PPTP filter: the packet engine calls ProcessPptpGre for
// every IPv4 datagram that is neither TCP, UDP nor ICMP, after matching it
// against the rules and with the global lock held. A packet of a call that a
// filtered PPTP control connection set up (enhanced GRE, IP protocol 47,
// protocol type 0x880B, with a gateway call id) gets the receiver's own call
// id back, its GRE checksum updated, and a rule-match record that sends it
// through the gateway's address translation toward the receiver.

#include <cstdint>

#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"
#include "service/records/base/ZeltranePacket.h"

class CZTIpPacket;

// first: the datagram's first frame (its GRE header is read and rewritten
// there, at most 1024 bytes of payload); datagram: the whole datagram, of
// which only the first frame is touched; key: source (ip_a) and destination
// (ip_b) addresses; rule: the packet's rule-match record, filled on success;
// callId: the call id the packet carries afterwards. True when the packet
// belongs to a filtered PPTP call between the call's two ends and was
// rewritten; any other packet is left to the rules.
bool ProcessPptpGre(CZeltrane_Packet* first, CZTIpPacket* datagram, const CTcpHashKey& key,
                    RuleMatchInfo& rule, uint16_t* callId);

// The same on the IPv4 datagram's bytes in one buffer (ipLength bytes at ip).
bool ProcessPptpGreBytes(uint8_t* ip, int32_t ipLength, const CTcpHashKey& key, RuleMatchInfo& rule,
                         uint16_t* callId);
