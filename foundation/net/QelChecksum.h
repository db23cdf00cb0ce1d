#pragma once
// Incremental update of an Internet checksum (the one's complement sum of
// 16-bit words, RFC 1071) when one 16-bit word of the covered data changes:
// RFC 1624 equation 3, HC' = ~(~HC + ~m + m'), with the end-around carry
// folded back in, so that the result equals a full recomputation.

#include <cstdint>

inline uint16_t QelChecksumReplace16(uint16_t checksum, uint16_t oldWord, uint16_t newWord) {
    uint32_t sum = uint32_t(uint16_t(~checksum)) + uint16_t(~oldWord) + newWord;
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}
