#include "service/engine/tcp/TcpStages.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "service/engine/core/VpnNetwork.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PktThread.h"

// The MSS and the MTU on the TCP path: the MSS option of a SYN through the
// VPN adapter, the MTU of an output adapter and the datagram sent in
// fragments of it.

namespace ZeTcp {

// The MSS option of a SYN through the VPN adapter is kept at the link's MSS
// less 53, with the TCP checksum updated in place.
void ClampMss(CSegment& s) {
    int32_t mss = 1460;
    uint8_t* at = FindMssOption(s.m_Tcp + 20, s.m_Tcp + s.m_HeaderLength, &mss);
    int32_t limit = g_VpnLinkMss - 53;
    if (!at || ZtGet16(at) <= limit)
        return;
    int32_t sum = ChecksumSub(at, 2, uint16_t(~ZtGet16(s.m_Tcp + 16)));
    ZtPut16(at, uint16_t(limit));
    ZtPut16(s.m_Tcp + 16, uint16_t(~ChecksumAdd(at, 2, sum)));
    memcpy(s.m_Header, s.m_Tcp, size_t(s.m_HeaderLength));
}

int32_t AdapterMtu(uint32_t adapter, bool* known) {
    auto it = g_hAdapters.find(adapter);
    *known = it != g_hAdapters.end();
    if (!*known)
        return 0;
    int32_t mtu = int32_t(it->second->m_Info.m_MaxFrameSize);
    if (mtu <= 0)
        return 1500;
    return std::clamp(mtu, 300, 1500);
}

// A datagram larger than the output adapter's MTU, sent in fragments of
// it built from its gathered payload; the lock is released.
void SendFragmented(CSegment& s, CLock& lock, int32_t mtu, uint32_t flags) {
    CZeltrane_Packet& f = s.m_First;
    // the calling thread's own, made at its first use: a thread_local array
    // would be static TLS, cleared for every thread the process makes
    thread_local std::unique_ptr<uint8_t[]> t_Payload;
    if (!t_Payload)
        t_Payload.reset(new uint8_t[65535]);
    uint8_t* payload = t_Payload.get();
    s.m_Datagram.Gather(payload);
    CZTIpPacket* out =
        MakeIpPacket(ZtThePacketPool(), f, nullptr, s.m_Ip, payload, mtu, s.m_Datagram.m_PayloadLength);
    lock.UnLock();
    if (!out)
        return Drop(eZeDropNoFreeBuffer);
    if (out->First())
        out->PutAll(s.m_Api, flags);
    lock.Lock();
    ZtThePacketPool().FreeIpPacket(out);
    lock.UnLock();
}

} // namespace ZeTcp
