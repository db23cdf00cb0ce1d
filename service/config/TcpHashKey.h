#pragma once
// CTcpHashKey: the 12-byte key of every connection table and of rule
// matching: source and destination IPv4 address, source and destination port,
// all in host byte order, source first. For ICMP the two port places carry
// the ICMP type and code. Two keys are equal when all four fields are; the
// tables hash its 12 bytes (rotate left by 7, XOR each byte).

#include <cstdint>

struct CTcpHashKey {
    uint32_t ip_a = 0;
    uint32_t ip_b = 0;
    uint16_t port_a = 0;
    uint16_t port_b = 0;

    bool operator==(const CTcpHashKey&) const = default;
};
static_assert(sizeof(CTcpHashKey) == 12);
