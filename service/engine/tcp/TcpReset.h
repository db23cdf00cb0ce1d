#pragma once
// The TCP reset the engine answers an unwanted segment with: the segment's
// first frame is rewritten in place into a bare RST (RST+ACK for a segment
// without ACK) going back the way it came, with its IP and TCP checksums
// computed anew. On a WAN link the frame takes the link's adapter and
// hardware addresses; elsewhere the Ethernet addresses are exchanged. Called
// with the global lock held; the caller sends the frame.

#include <cstdint>

#include "service/config/TcpHashKey.h"

struct CZeltrane_Packet;

// ip: the frame's IP header (read before the frame is rewritten); tcp: a copy
// of the segment's first 20 TCP header bytes; key: the segment's key (source
// first). Answers the reset's IP length, 40.
int32_t MakeTcpReset(const uint8_t* ip, const uint8_t* tcp, const CTcpHashKey& key, CZeltrane_Packet& packet);
