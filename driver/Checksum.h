#pragma once
// Incremental one's-complement checksum arithmetic on 16-bit big-endian words
// (RFC 1624) and the rewriting of an IPv4/TCP frame from one connection key
// to its partner key, which updates only the changed fields' share of the
// IP header and TCP checksums.

#include <cstdint>

#include "driver/ZeltraneIoctl.h"

int32_t ChecksumSubtract(const uint8_t* bytes, uint32_t length, int32_t sum);
int32_t ChecksumAdd(const uint8_t* bytes, uint32_t length, int32_t sum);

// The 12 bytes of a key as they stand on the wire: source address,
// destination address, source port, destination port.
void ZtConnKeyToWire(const ZTConnKey& key, uint8_t out[12]);

// Rewrites addresses (and the time-to-live when ttl >= 0) of the IP header:
// the new source is the partner's destination and the other way round.
void RewriteIpHeader(uint8_t* ip, const ZTConnKey& frameKey, const ZTConnKey& partner, int32_t ttl);
// Rewrites ports and the TCP checksum, then the IP header.
void RewriteTcpHeader(uint8_t* ip, uint8_t* tcp, const ZTConnKey& frameKey, const ZTConnKey& partner,
                      int32_t ttl);
// The same for a frame whose TCP checksum is left partial (the field holds
// the pseudo-header's folded sum, completed by whoever sends it on).
void RewriteTcpHeaderPartial(uint8_t* ip, uint8_t* tcp, const ZTConnKey& frameKey, const ZTConnKey& partner,
                             int32_t ttl);
