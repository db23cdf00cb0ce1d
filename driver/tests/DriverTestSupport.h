#pragma once
// Shared helpers of the driver core tests: an edge that records what it is
// given, frame builders with correct checksums and a request helper.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/ZtAdapterEdge.h"
#include "driver/ZtDriver.h"

namespace zt_test {

struct CRecordingEdge : IZtAdapterEdge {
    std::mutex m_Mutex;
    std::vector<std::vector<uint8_t>> m_Down, m_Up;
    bool SendDown(const uint8_t* f, uint32_t n, uint32_t) override {
        std::lock_guard<std::mutex> l(m_Mutex);
        m_Down.emplace_back(f, f + n);
        return true;
    }
    bool IndicateUp(const uint8_t* f, uint32_t n, uint32_t) override {
        std::lock_guard<std::mutex> l(m_Mutex);
        m_Up.emplace_back(f, f + n);
        return true;
    }
};

struct CReply {
    uint32_t m_Status = 0;
    uint32_t m_Returned = 0;
    std::vector<uint8_t> m_Out;
    uint32_t U32(size_t at = 0) const {
        uint32_t v;
        memcpy(&v, m_Out.data() + at, 4);
        return v;
    }
};

// Issues one request with an input and an output room of the sizes given.
inline CReply Ioctl(CZtDriver& drv, uint32_t code, const void* in, uint32_t inLength, uint32_t outLength,
                    int fd = -1) {
    std::vector<uint8_t> buffer(std::max<uint32_t>(std::max(inLength, outLength), 1));
    if (inLength)
        memcpy(buffer.data(), in, inLength);
    CReply r;
    r.m_Status = drv.Dispatch(code, buffer.data(), inLength, outLength, &r.m_Returned, fd);
    r.m_Out.assign(buffer.begin(), buffer.begin() + r.m_Returned);
    return r;
}

inline CReply IoctlU32(CZtDriver& drv, uint32_t code, uint32_t value, uint32_t outLength) {
    return Ioctl(drv, code, &value, 4, outLength);
}

inline uint16_t InternetChecksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += uint32_t(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

struct CTcpFrameShape {
    uint32_t m_Src = 0x0A000001, m_Dst = 0x0A000002;
    uint16_t m_SrcPort = 40000, m_DstPort = 80;
    uint32_t m_Seq = 1000, m_Ack = 2000;
    uint32_t m_Payload = 10;
    uint16_t m_FragWord = 0x4000; // don't fragment
    uint8_t m_Ttl = 64;
    uint32_t m_Padding = 0;
};

// An Ethernet/IPv4/TCP frame with valid IP and TCP checksums.
inline std::vector<uint8_t> BuildTcpFrame(const CTcpFrameShape& s) {
    uint32_t ipLength = 20 + 20 + s.m_Payload;
    std::vector<uint8_t> f(14 + ipLength + s.m_Padding, 0);
    const uint8_t dst[6] = {2, 0, 0, 0, 0, 2}, src[6] = {2, 0, 0, 0, 0, 1};
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = 0x08;
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ip[2] = uint8_t(ipLength >> 8);
    ip[3] = uint8_t(ipLength);
    ip[6] = uint8_t(s.m_FragWord >> 8);
    ip[7] = uint8_t(s.m_FragWord);
    ip[8] = s.m_Ttl;
    ip[9] = 6;
    auto put32 = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
    };
    put32(ip + 12, s.m_Src);
    put32(ip + 16, s.m_Dst);
    uint16_t c = InternetChecksum(ip, 20);
    ip[10] = uint8_t(c >> 8), ip[11] = uint8_t(c);
    uint8_t* tcp = ip + 20;
    tcp[0] = uint8_t(s.m_SrcPort >> 8), tcp[1] = uint8_t(s.m_SrcPort);
    tcp[2] = uint8_t(s.m_DstPort >> 8), tcp[3] = uint8_t(s.m_DstPort);
    put32(tcp + 4, s.m_Seq);
    put32(tcp + 8, s.m_Ack);
    tcp[12] = 0x50;
    tcp[13] = 0x18;
    for (uint32_t i = 0; i < s.m_Payload; ++i)
        tcp[20 + i] = uint8_t(i * 7);
    uint32_t tcpLength = ipLength - 20;
    uint32_t sum = 6 + tcpLength;
    for (int i = 12; i < 20; i += 2)
        sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    c = InternetChecksum(tcp, tcpLength, sum);
    tcp[16] = uint8_t(c >> 8), tcp[17] = uint8_t(c);
    return f;
}

// Verifies the IP header checksum and the TCP checksum of a frame.
inline bool ChecksumsValid(const std::vector<uint8_t>& f) {
    const uint8_t* ip = f.data() + 14;
    uint32_t ipLength = uint32_t(ip[2] << 8 | ip[3]);
    if (InternetChecksum(ip, 20) != 0)
        return false;
    uint32_t tcpLength = ipLength - 20;
    uint8_t pseudo[12];
    memcpy(pseudo, ip + 12, 8);
    pseudo[8] = 0, pseudo[9] = 6, pseudo[10] = uint8_t(tcpLength >> 8), pseudo[11] = uint8_t(tcpLength);
    uint32_t sum = 0;
    for (int i = 0; i < 12; i += 2)
        sum += uint32_t(pseudo[i] << 8 | pseudo[i + 1]);
    return InternetChecksum(ip + 20, tcpLength, sum) == 0;
}

inline std::vector<uint8_t> EtherFrame(uint32_t length, uint8_t tag, uint16_t etherType = 0x0806) {
    std::vector<uint8_t> f(length, tag);
    if (length >= 14) {
        const uint8_t dst[6] = {2, 0, 0, 0, 0, 2}, src[6] = {2, 0, 0, 0, 0, 1};
        memcpy(f.data(), dst, 6);
        memcpy(f.data() + 6, src, 6);
        f[12] = uint8_t(etherType >> 8), f[13] = uint8_t(etherType);
    }
    return f;
}

// Takes the oldest queued frame (any adapter when index is ZT_ANY_ADAPTER).
inline CReply GetPacket(CZtDriver& drv, uint32_t index = ZT_ANY_ADAPTER) {
    return IoctlU32(drv, ZT_IOCTL_GET_PACKET, index, sizeof(CZeltrane_Packet0));
}

inline ZTPacketHeader HeaderOf(const CReply& r) {
    ZTPacketHeader h{};
    memcpy(&h, r.m_Out.data(), sizeof h);
    return h;
}

} // namespace zt_test
