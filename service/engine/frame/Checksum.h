#pragma once
// Internet checksums kept valid while the engine rewrites addresses, ports,
// ICMP identifiers and the TTL: incremental one's complement updates (new =
// ~(~old - old words + new words)), so no payload is summed again. Headers
// are in network order inside the frame; keys are in host order, and the old
// key must describe the frame before the rewrite. Also the full
// recomputation for frames the engine builds, the MSS option finder and the
// headers-only copy of a SYN.

#include <cstdint>

#include "service/config/TcpHashKey.h"

struct CZeltrane_Packet;

// Adds the 16-bit big-endian words of the run to sum (an odd last byte is the
// high byte of a word) and folds to 16 bits.
int32_t ChecksumAdd(const void* bytes, int32_t length, int32_t sum);
// Subtracts the words of the run (an odd last byte is ignored) and folds back
// into 0..0xFFFF.
int32_t ChecksumSub(const void* bytes, int32_t length, int32_t sum);

// Rewrites source = new ip_b, destination = new ip_a (the new key names the
// partner direction) and, when ttl >= 0, the TTL; answers the new header
// checksum (also stored).
uint16_t RewriteIpAddresses(uint8_t* ip, const CTcpHashKey& oldKey, const CTcpHashKey& newKey, int32_t ttl);
uint16_t RewriteTcpAddresses(uint8_t* ip, uint8_t* tcp, const CTcpHashKey& oldKey, const CTcpHashKey& newKey,
                             int32_t ttl);
// A UDP checksum of 0 (none) stays 0.
uint16_t RewriteUdpAddresses(uint8_t* ip, uint8_t* udp, const CTcpHashKey& oldKey, const CTcpHashKey& newKey,
                             int32_t ttl);
// Echo request and reply: identifier and sequence; an error embedding an echo
// request: the embedded datagram and the outer destination; others unchanged.
void RewriteIcmpAddresses(uint8_t* ip, uint8_t* icmp, const CTcpHashKey& oldKey, const CTcpHashKey& newKey,
                          int32_t ttl);

// Recompute every checksum of a frame the engine built; answer the IP one.
uint16_t FinishTcpChecksums(uint8_t* ip, uint8_t* tcp);
uint16_t FinishUdpChecksums(uint8_t* ip, uint8_t* udp, uint16_t udpLength);
// The IPv4 header checksum over IHL*4 bytes, recomputed and stored.
uint16_t FinishIpChecksum(uint8_t* ip);

// The MSS option among the TCP options [options, end): its value clamped to
// 400..1460 in *mss and the address of its 16-bit value; null when absent or
// the options are malformed (then *mss keeps the caller's preset).
uint8_t* FindMssOption(uint8_t* options, const uint8_t* end, int32_t* mss);

// Fills copy with the frame's Ethernet and IPv4 headers and the TCP header of
// tcpHeaderCopy, lengths and IP checksum set.
void CopySynPacket(const CZeltrane_Packet& packet, const uint8_t* tcpHeaderCopy, CZeltrane_Packet& copy);
