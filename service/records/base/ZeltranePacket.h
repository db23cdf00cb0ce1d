#pragma once
// CZeltrane_Packet: one frame buffer of the engine: two list links, then the
// driver's packet header and the Ethernet frame of at most 1514 bytes. The
// header and the frame together are the 1530-byte buffer of the driver's
// get-packet and put-packet requests. Frame offsets: Ethernet destination 0,
// source 6, EtherType 12, IP header 14.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/ZeltraneIoctl.h"

inline constexpr uint32_t kZtPacketBufferSize = sizeof(ZTPacketHeader) + ZT_MAX_FRAME; // 1530
// Set by the engine alone: the frame came out of the VPN tunnel.
inline constexpr uint32_t ZT_PKT_FROM_TUNNEL = 0x8000;

struct CZeltrane_Packet {
    CZeltrane_Packet* next = nullptr; // list links: free list or a datagram's fragments
    CZeltrane_Packet* prev = nullptr;
    ZTPacketHeader m_Header{};
    uint8_t m_Frame[ZT_MAX_FRAME];

    uint8_t* Buffer() { return reinterpret_cast<uint8_t*>(&m_Header); }
    bool IsUp() const { return (m_Header.m_Status & ZT_PKT_UP) != 0; }
    uint16_t EtherType() const { return uint16_t(m_Frame[12] << 8 | m_Frame[13]); }
    uint8_t* Ip() { return m_Frame + 14; }
    const uint8_t* Ip() const { return m_Frame + 14; }
    bool IsBroadcastDestination() const {
        static const uint8_t kAll[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        return memcmp(m_Frame, kAll, 6) == 0;
    }
    // Turns the buffer into an ARP request from sender to target; the
    // Ethernet source must be set already. Notes the request (see Arp.h).
    bool MakeArpRequest(uint32_t sender, uint32_t target);
};
static_assert(offsetof(CZeltrane_Packet, m_Frame) - offsetof(CZeltrane_Packet, m_Header) ==
              sizeof(ZTPacketHeader));

// Big-endian fields of a frame.
inline uint16_t ZtGet16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t ZtGet32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void ZtPut16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void ZtPut32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
