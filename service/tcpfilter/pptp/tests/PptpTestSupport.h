#pragma once
// Builders of PPTP control messages and enhanced GRE packets for the PPTP
// filter tests, with the full Internet checksum as the independent check.

#include <cstdint>
#include <string>
#include <vector>

#include "service/tcpfilter/pptp/PptpControl.h"

inline void PptpPut16(std::vector<uint8_t>& m, size_t at, uint16_t v) {
    m[at] = uint8_t(v >> 8);
    m[at + 1] = uint8_t(v);
}
inline uint16_t PptpGet16(const std::vector<uint8_t>& m, size_t at) {
    return uint16_t(m[at] << 8 | m[at + 1]);
}

// A control message of its proper size: Length, type 1, the cookie, the
// control type; callId at 12 and second (peer id or serial) at 14 when given.
inline std::vector<uint8_t> PptpMessage(uint16_t type, int32_t callId = -1, int32_t second = -1,
                                        uint8_t result = 1) {
    static const int32_t kSizes[] = {0, 156, 156, 16, 16, 16, 20, 168, 32, 220, 24, 28, 16, 148, 40, 24};
    std::vector<uint8_t> m(size_t(kSizes[type]), 0);
    PptpPut16(m, 0, uint16_t(m.size()));
    PptpPut16(m, 2, 1);
    m[4] = 0x1a, m[5] = 0x2b, m[6] = 0x3c, m[7] = 0x4d;
    PptpPut16(m, 8, type);
    if (callId >= 0)
        PptpPut16(m, 12, uint16_t(callId));
    if (second >= 0)
        PptpPut16(m, 14, uint16_t(second));
    if (type == ePptpOutgoingCallReply || type == ePptpIncomingCallReply)
        m[16] = result;
    return m;
}

// The one's complement sum of the bytes (RFC 1071), complemented.
inline uint16_t PptpFullChecksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += uint32_t(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// An IPv4 datagram with an enhanced GRE header (version 1, 0x880B, key
// present, a sequence number) for the call id; with the checksum flag the
// GRE checksum (over GRE header and payload) is filled in.
inline std::vector<uint8_t> GrePacket(uint32_t src, uint32_t dst, uint16_t callId, bool checksum,
                                      const std::string& payload) {
    const size_t greLength = (checksum ? 4 : 0) + 12 + payload.size();
    std::vector<uint8_t> p(20 + greLength, 0);
    p[0] = 0x45;
    PptpPut16(p, 2, uint16_t(p.size()));
    p[8] = 64;
    p[9] = 47;
    for (int i = 0; i < 4; i++) {
        p[12 + i] = uint8_t(src >> (24 - 8 * i));
        p[16 + i] = uint8_t(dst >> (24 - 8 * i));
    }
    PptpPut16(p, 10, PptpFullChecksum(p.data(), 20));
    size_t g = 20;
    PptpPut16(p, g, uint16_t((checksum ? 0x8000 : 0) | 0x2000 | 0x1000 | 1));
    PptpPut16(p, g + 2, 0x880B);
    size_t key = g + (checksum ? 8 : 4);
    PptpPut16(p, key, uint16_t(payload.size()));
    PptpPut16(p, key + 2, callId);
    PptpPut16(p, key + 4, 0);
    PptpPut16(p, key + 6, 7); // sequence number
    std::copy(payload.begin(), payload.end(), p.begin() + long(key + 8));
    if (checksum)
        PptpPut16(p, g + 4, PptpFullChecksum(p.data() + g, greLength));
    return p;
}

inline size_t GreCallIdAt(const std::vector<uint8_t>& p) {
    return 20 + ((p[20] & 0xC0) ? 10 : 6);
}
