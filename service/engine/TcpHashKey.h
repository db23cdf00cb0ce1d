#pragma once
// CTcpHashKey: the 12-byte key of every connection table and of the header
// rewrites: two IPv4 addresses and two ports in host byte order, the frame's
// source first. For ICMP the two ports hold the type and code, or the echo
// identifier and sequence.

#include <cstdint>

struct CTcpHashKey {
    uint32_t ip_a = 0;   // source address
    uint32_t ip_b = 0;   // destination address
    uint16_t port_a = 0; // source port
    uint16_t port_b = 0; // destination port
    bool operator==(const CTcpHashKey&) const = default;
};
static_assert(sizeof(CTcpHashKey) == 12);
