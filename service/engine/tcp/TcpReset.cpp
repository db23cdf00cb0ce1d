#include "service/engine/tcp/TcpReset.h"

#include <atomic>
#include <cstring>

#include "service/engine/frame/Checksum.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/core/PacketLog.h"
#include "service/records/base/ZeltranePacket.h"

namespace {

std::atomic<uint16_t> g_ResetId{0};

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;

} // namespace

int32_t MakeTcpReset(const uint8_t* ip, const uint8_t* tcp, const CTcpHashKey& key,
                     CZeltrane_Packet& packet) {
    ZeLog(3, "Making tcp reset for %s\n", FormatConnText(key, false).CStr());
    uint8_t flags = tcp[13];
    uint32_t seq = ZtGet32(tcp + 8), ack = 0;
    uint8_t outFlags = kRst;
    if (!(flags & kAck)) {
        int32_t payload = int32_t(ZtGet16(ip + 2)) - (ip[0] & 0x0F) * 4 - (tcp[12] >> 4) * 4;
        ack = ZtGet32(tcp + 4) + uint32_t(payload) + ((flags & (kSyn | kFin)) ? 1 : 0);
        outFlags = kRst | kAck;
    }
    bool up = !packet.IsUp(); // the reset goes back toward where the segment came from

    uint8_t* o = packet.Ip();
    memset(o, 0, 40);
    o[0] = 0x45;
    ZtPut16(o + 2, 40);
    ZtPut16(o + 4, ++g_ResetId);
    o[8] = 64;
    o[9] = 6;
    ZtPut32(o + 12, key.ip_b);
    ZtPut32(o + 16, key.ip_a);
    uint8_t* t = o + 20;
    ZtPut16(t, key.port_b);
    ZtPut16(t + 2, key.port_a);
    ZtPut32(t + 4, seq);
    ZtPut32(t + 8, ack);
    t[12] = 0x50;
    t[13] = outFlags;
    FinishTcpChecksums(o, t);

    packet.m_Header.m_Length = 54;
    packet.m_Header.m_Status = (up ? ZT_PKT_UP : 0) | (packet.m_Header.m_Status & ZT_PKT_FROM_TUNNEL);
    packet.m_Header.m_NdisFlags = 0;

    auto it = g_MibII.m_hIp2If.find(up ? key.ip_a : key.ip_b);
    CMibII::NicInfo* nic = it == g_MibII.m_hIp2If.end() ? nullptr : it->second;
    if (nic && nic->m_IsWan && nic->m_UserPtr) {
        const uint8_t* own = nic->m_UserPtr->m_Info.m_CurrentMac;
        packet.m_Header.m_Adapter = nic->m_UserPtr->m_Info.m_AdapterIndex;
        memcpy(packet.m_Frame, up ? own : nic->m_DestMac, 6);
        memcpy(packet.m_Frame + 6, up ? nic->m_DestMac : own, 6);
    } else {
        uint8_t mac[6];
        memcpy(mac, packet.m_Frame, 6);
        memcpy(packet.m_Frame, packet.m_Frame + 6, 6);
        memcpy(packet.m_Frame + 6, mac, 6);
    }
    return 40;
}
