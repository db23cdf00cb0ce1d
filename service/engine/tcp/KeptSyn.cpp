#include "service/engine/tcp/KeptSyn.h"

#include <cstring>

#include "service/records/base/ZeltranePacket.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/engine/frame/Checksum.h"

bool KeptSynPacket(const std::vector<uint8_t>& bytes, CZeltrane_Packet& p) {
    if (bytes.size() < sizeof(ZTPacketHeader) + 54 || bytes.size() > kZtPacketBufferSize)
        return false;
    memcpy(p.Buffer(), bytes.data(), bytes.size());
    return true;
}

bool MakeListenerSyn(const CTcpConnInfo2& r, const std::vector<uint8_t>& syn, CZeltrane_Packet& p) {
    if (!KeptSynPacket(syn, p))
        return false;
    uint8_t* ip = p.Ip();
    uint8_t* tcp = ip + (ip[0] & 0x0F) * 4;
    CTcpHashKey now{ZtGet32(ip + 12), ZtGet32(ip + 16), ZtGet16(tcp), ZtGet16(tcp + 2)};
    RewriteTcpAddresses(ip, tcp, now, r.m_Side1.k1, r.m_Ttl);
    bool up = r.m_Side1.m_bK0Up != 0;
    if (up != p.IsUp()) {
        uint8_t m[6];
        memcpy(m, p.m_Frame, 6);
        memcpy(p.m_Frame, p.m_Frame + 6, 6);
        memcpy(p.m_Frame + 6, m, 6);
    }
    p.m_Header.m_Status = (up ? ZT_PKT_UP : 0) | (p.m_Header.m_Status & ZT_PKT_FROM_TUNNEL);
    p.m_Header.m_NdisFlags = 0;
    return true;
}
