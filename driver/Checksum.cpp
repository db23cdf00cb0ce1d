#include "driver/Checksum.h"

#include <cstring>

int32_t ChecksumSubtract(const uint8_t* bytes, uint32_t length, int32_t sum) {
    int64_t s = sum;
    for (uint32_t i = 0; i + 1 < length; i += 2)
        s -= uint16_t(bytes[i] << 8 | bytes[i + 1]);
    if (length & 1)
        s -= uint16_t(bytes[length - 1] << 8);
    while (s < 0)
        s = (s >> 16) + (s & 0xFFFF);
    return int32_t(s);
}

int32_t ChecksumAdd(const uint8_t* bytes, uint32_t length, int32_t sum) {
    uint64_t s = uint32_t(sum);
    for (uint32_t i = 0; i + 1 < length; i += 2)
        s += uint16_t(bytes[i] << 8 | bytes[i + 1]);
    if (length & 1)
        s += uint16_t(bytes[length - 1] << 8);
    while (s >= 0x10000)
        s = (s & 0xFFFF) + (s >> 16);
    return int32_t(s);
}

namespace {

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The frame's new key: addresses and ports of the partner, swapped.
ZTConnKey NewKey(const ZTConnKey& partner) {
    return ZTConnKey{partner.m_DstAddr, partner.m_SrcAddr, partner.m_DstPort, partner.m_SrcPort};
}

} // namespace

void ZtConnKeyToWire(const ZTConnKey& key, uint8_t out[12]) {
    Put32(out, key.m_SrcAddr);
    Put32(out + 4, key.m_DstAddr);
    Put16(out + 8, key.m_SrcPort);
    Put16(out + 10, key.m_DstPort);
}

void RewriteIpHeader(uint8_t* ip, const ZTConnKey& frameKey, const ZTConnKey& partner, int32_t ttl) {
    uint8_t oldWire[12], newWire[12];
    ZtConnKeyToWire(frameKey, oldWire);
    ZtConnKeyToWire(NewKey(partner), newWire);
    int32_t sum = ~Get16(ip + 10) & 0xFFFF;
    sum = ChecksumSubtract(oldWire, 8, sum);
    if (ttl >= 0)
        sum = ChecksumSubtract(ip + 8, 2, sum);
    memcpy(ip + 12, newWire, 8);
    sum = ChecksumAdd(newWire, 8, sum);
    if (ttl >= 0) {
        ip[8] = uint8_t(ttl);
        sum = ChecksumAdd(ip + 8, 2, sum);
    }
    Put16(ip + 10, uint16_t(~sum));
}

void RewriteTcpHeader(uint8_t* ip, uint8_t* tcp, const ZTConnKey& frameKey, const ZTConnKey& partner,
                      int32_t ttl) {
    uint8_t oldWire[12], newWire[12];
    ZtConnKeyToWire(frameKey, oldWire);
    ZtConnKeyToWire(NewKey(partner), newWire);
    int32_t sum = ~Get16(tcp + 16) & 0xFFFF;
    sum = ChecksumSubtract(oldWire, 12, sum);
    memcpy(tcp, newWire + 8, 4);
    sum = ChecksumAdd(newWire, 12, sum);
    Put16(tcp + 16, uint16_t(~sum));
    RewriteIpHeader(ip, frameKey, partner, ttl);
}

void RewriteTcpHeaderPartial(uint8_t* ip, uint8_t* tcp, const ZTConnKey& frameKey, const ZTConnKey& partner,
                             int32_t ttl) {
    // The field holds the pseudo-header's sum, not a checksum: the new
    // addresses replace the old in it as they stand, and the ports are the
    // datagram's own bytes, which the final sum covers anyway.
    uint8_t oldWire[12], newWire[12];
    ZtConnKeyToWire(frameKey, oldWire);
    ZtConnKeyToWire(NewKey(partner), newWire);
    int32_t sum = Get16(tcp + 16);
    sum = ChecksumSubtract(oldWire, 8, sum);
    sum = ChecksumAdd(newWire, 8, sum);
    memcpy(tcp, newWire + 8, 4);
    Put16(tcp + 16, uint16_t(sum));
    RewriteIpHeader(ip, frameKey, partner, ttl);
}
