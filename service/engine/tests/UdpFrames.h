#pragma once
// Frames for the tests of the engine's DNS and DHCP paths: a UDP datagram in
// an Ethernet frame, made into a complete datagram of the process's pool,
// and the reading of the UDP payload of a frame the engine put back.

#include <cstring>
#include <vector>

#include "driver/ZeltraneIoctl.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/frame/PacketPool.h"

inline std::vector<uint8_t> UdpFrame(const uint8_t* dstMac, const uint8_t* srcMac, uint32_t src, uint32_t dst,
                                     uint16_t srcPort, uint16_t dstPort,
                                     const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(42 + payload.size(), 0);
    memcpy(f.data(), dstMac, 6);
    memcpy(f.data() + 6, srcMac, 6);
    ZtPut16(f.data() + 12, 0x0800);
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ip[8] = 64;
    ip[9] = 17;
    ZtPut16(ip + 4, 0x1234);
    ZtPut32(ip + 12, src);
    ZtPut32(ip + 16, dst);
    uint8_t* udp = ip + 20;
    ZtPut16(udp, srcPort);
    ZtPut16(udp + 2, dstPort);
    if (!payload.empty())
        memcpy(udp + 8, payload.data(), payload.size());
    FinishUdpChecksums(ip, udp, uint16_t(8 + payload.size()));
    return f;
}

// The frame as a complete datagram of the pool (global lock held); null
// when the pool refused it.
inline CZTIpPacket* MakeDatagram(uint32_t adapter, uint32_t status, const std::vector<uint8_t>& frame) {
    ZTPacketPool& pool = ZtThePacketPool();
    CZeltrane_Packet* b = pool.AllocPacket();
    if (!b)
        return nullptr;
    b->m_Header.m_Adapter = adapter;
    b->m_Header.m_Status = status;
    b->m_Header.m_NdisFlags = 0;
    b->m_Header.m_Length = uint32_t(std::min<size_t>(frame.size(), ZT_MAX_FRAME));
    memcpy(b->m_Frame, frame.data(), b->m_Header.m_Length);
    return ReassembleIpFragment(pool, b);
}

// The UDP payload of a frame put back (one unfragmented frame).
inline std::vector<uint8_t> UdpPayloadOf(const CZeltrane_Packet0& p) {
    const uint8_t* ip = p.m_Frame + 14;
    const uint8_t* udp = ip + (ip[0] & 0x0F) * 4;
    uint16_t length = ZtGet16(udp + 4);
    if (length < 8)
        return {};
    return std::vector<uint8_t>(udp + 8, udp + length);
}

// The UDP checksum of a frame put back verifies (0 for a checksum of none).
inline bool UdpChecksumVerifies(const CZeltrane_Packet0& p) {
    uint8_t copy[ZT_MAX_FRAME];
    memcpy(copy, p.m_Frame, p.m_Header.m_Length);
    uint8_t* ip = copy + 14;
    uint8_t* udp = ip + (ip[0] & 0x0F) * 4;
    uint16_t sum = ZtGet16(udp + 6);
    FinishUdpChecksums(ip, udp, ZtGet16(udp + 4));
    return sum == ZtGet16(udp + 6) && ZtGet16(ip + 10) == ZtGet16(p.m_Frame + 24);
}
