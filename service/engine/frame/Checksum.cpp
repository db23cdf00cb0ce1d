#include "service/engine/frame/Checksum.h"

#include <cstring>

#include "service/records/base/ZeltranePacket.h"

namespace {

int32_t Fold(int64_t s) {
    while (s >= 0x10000)
        s = (s >> 16) + (s & 0xFFFF);
    while (s < 0)
        s = (s >> 16) + (s & 0xFFFF); // arithmetic shift keeps the sign
    return int32_t(s);
}

// The words of a host-order address or port, as they stand in the frame.
int32_t AddU32(uint32_t v, int32_t s) {
    return Fold(int64_t(s) + (v >> 16) + (v & 0xFFFF));
}
int32_t SubU32(uint32_t v, int32_t s) {
    return Fold(int64_t(s) - (v >> 16) - (v & 0xFFFF));
}

int32_t Complement(const uint8_t* field) {
    return ~ZtGet16(field) & 0xFFFF;
}

void StoreComplement(uint8_t* field, int32_t s) {
    ZtPut16(field, uint16_t(~Fold(s)));
}

// Subtracts the old pseudo-header words of a key and adds the new reversed.
int32_t SwapKeyWords(int32_t s, const CTcpHashKey& o, const CTcpHashKey& n) {
    s = SubU32(o.ip_a, s);
    s = SubU32(o.ip_b, s);
    s = Fold(int64_t(s) - o.port_a - o.port_b);
    s = AddU32(n.ip_b, s);
    s = AddU32(n.ip_a, s);
    return Fold(int64_t(s) + n.port_b + n.port_a);
}

} // namespace

int32_t ChecksumAdd(const void* bytes, int32_t length, int32_t sum) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    int64_t s = sum;
    int32_t i = 0;
    for (; i + 1 < length; i += 2)
        s += uint32_t(p[i] << 8 | p[i + 1]);
    if (i < length)
        s += uint32_t(p[i] << 8);
    return Fold(s);
}

int32_t ChecksumSub(const void* bytes, int32_t length, int32_t sum) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    int64_t s = sum;
    for (int32_t i = 0; i + 1 < length; i += 2)
        s -= uint32_t(p[i] << 8 | p[i + 1]);
    return Fold(s);
}

uint16_t RewriteIpAddresses(uint8_t* ip, const CTcpHashKey& o, const CTcpHashKey& n, int32_t ttl) {
    int32_t s = Complement(ip + 10);
    s = SubU32(o.ip_a, s);
    s = SubU32(o.ip_b, s);
    if (ttl >= 0)
        s = ChecksumSub(ip + 8, 2, s);
    ZtPut32(ip + 12, n.ip_b);
    ZtPut32(ip + 16, n.ip_a);
    s = AddU32(n.ip_b, s);
    s = AddU32(n.ip_a, s);
    if (ttl >= 0) {
        ip[8] = uint8_t(ttl);
        s = ChecksumAdd(ip + 8, 2, s);
    }
    StoreComplement(ip + 10, s);
    return ZtGet16(ip + 10);
}

uint16_t RewriteTcpAddresses(uint8_t* ip, uint8_t* tcp, const CTcpHashKey& o, const CTcpHashKey& n,
                             int32_t ttl) {
    int32_t s = SwapKeyWords(Complement(tcp + 16), o, n);
    ZtPut16(tcp, n.port_b);
    ZtPut16(tcp + 2, n.port_a);
    StoreComplement(tcp + 16, s);
    RewriteIpAddresses(ip, o, n, ttl);
    return ZtGet16(tcp + 16);
}

uint16_t RewriteUdpAddresses(uint8_t* ip, uint8_t* udp, const CTcpHashKey& o, const CTcpHashKey& n,
                             int32_t ttl) {
    bool hasSum = ZtGet16(udp + 6) != 0;
    int32_t s = hasSum ? SwapKeyWords(Complement(udp + 6), o, n) : 0;
    ZtPut16(udp, n.port_b);
    ZtPut16(udp + 2, n.port_a);
    if (hasSum) {
        StoreComplement(udp + 6, s);
        if (ZtGet16(udp + 6) == 0) // a computed 0 is sent as all ones
            ZtPut16(udp + 6, 0xFFFF);
    }
    RewriteIpAddresses(ip, o, n, ttl);
    return ZtGet16(udp + 6);
}

namespace {

void RewriteEcho(uint8_t* icmp, uint16_t id, uint16_t seq) {
    int32_t s = ChecksumSub(icmp + 4, 4, Complement(icmp + 2));
    ZtPut16(icmp + 4, id);
    ZtPut16(icmp + 6, seq);
    StoreComplement(icmp + 2, ChecksumAdd(icmp + 4, 4, s));
}

} // namespace

void RewriteIcmpAddresses(uint8_t* ip, uint8_t* icmp, const CTcpHashKey& o, const CTcpHashKey& n,
                          int32_t ttl) {
    uint8_t type = icmp[0];
    if (type == 0 || type == 8) {
        RewriteEcho(icmp, n.port_a, n.port_b);
        RewriteIpAddresses(ip, o, n, ttl);
        return;
    }
    if (type != 3 && type != 11 && type != 12)
        return;
    uint8_t* inner = icmp + 8;
    if (inner[9] != 1)
        return;
    uint8_t* innerIcmp = inner + (inner[0] & 0x0F) * 4;
    if (innerIcmp[0] != 8)
        return;
    RewriteIpAddresses(inner, o, CTcpHashKey{n.ip_b, n.ip_a, n.port_a, n.port_b}, -1);
    RewriteEcho(innerIcmp, n.port_a, n.port_b);
    uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    RewriteIpAddresses(ip, CTcpHashKey{src, dst, 0, 0}, CTcpHashKey{n.ip_a, src, 0, 0}, ttl);
}

uint16_t FinishIpChecksum(uint8_t* ip) {
    ip[10] = ip[11] = 0;
    StoreComplement(ip + 10, ChecksumAdd(ip, (ip[0] & 0x0F) * 4, 0));
    return ZtGet16(ip + 10);
}

namespace {

int32_t PseudoHeader(const uint8_t* ip, uint8_t protocol, uint16_t length) {
    int32_t s = ChecksumAdd(ip + 12, 8, 0);
    return Fold(int64_t(s) + protocol + length);
}

} // namespace

uint16_t FinishTcpChecksums(uint8_t* ip, uint8_t* tcp) {
    uint16_t tcpLength = uint16_t(ZtGet16(ip + 2) - (ip[0] & 0x0F) * 4);
    tcp[16] = tcp[17] = 0;
    StoreComplement(tcp + 16, ChecksumAdd(tcp, tcpLength, PseudoHeader(ip, 6, tcpLength)));
    return FinishIpChecksum(ip);
}

uint16_t FinishUdpChecksums(uint8_t* ip, uint8_t* udp, uint16_t udpLength) {
    ZtPut16(udp + 4, udpLength);
    udp[6] = udp[7] = 0;
    StoreComplement(udp + 6, ChecksumAdd(udp, udpLength, PseudoHeader(ip, 17, udpLength)));
    if (ZtGet16(udp + 6) == 0)
        ZtPut16(udp + 6, 0xFFFF);
    ZtPut16(ip + 2, uint16_t((ip[0] & 0x0F) * 4 + udpLength));
    return FinishIpChecksum(ip);
}

uint8_t* FindMssOption(uint8_t* p, const uint8_t* end, int32_t* mss) {
    while (p < end) {
        uint8_t kind = p[0];
        if (kind == 0)
            return nullptr;
        if (kind == 1) {
            ++p;
            continue;
        }
        if (p + 1 >= end || p[1] < 2 || p + p[1] > end)
            return nullptr;
        if (kind == 2 && p[1] == 4) {
            int32_t v = ZtGet16(p + 2);
            *mss = v < 400 ? 400 : v > 1460 ? 1460 : v;
            return p + 2;
        }
        p += p[1];
    }
    return nullptr;
}

void CopySynPacket(const CZeltrane_Packet& packet, const uint8_t* tcpCopy, CZeltrane_Packet& copy) {
    int32_t ipLength = (packet.m_Frame[14] & 0x0F) * 4;
    int32_t tcpLength = (tcpCopy[12] >> 4) * 4;
    copy.m_Header = packet.m_Header;
    memcpy(copy.m_Frame, packet.m_Frame, size_t(14 + ipLength));
    memcpy(copy.m_Frame + 14 + ipLength, tcpCopy, size_t(tcpLength));
    copy.m_Header.m_Length = uint32_t(14 + ipLength + tcpLength);
    ZtPut16(copy.Ip() + 2, uint16_t(ipLength + tcpLength));
    FinishIpChecksum(copy.Ip());
}
