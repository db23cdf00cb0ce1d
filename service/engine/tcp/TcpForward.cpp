#include "service/engine/tcp/TcpStages.h"

#include "service/records/base/EngineLog.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/tcp/FastPath.h"

// 4. A segment of a connection in forwarding state: its addresses and ports
// rewritten to the partner key, its direction, adapter and hardware addresses
// set, charged, clamped, fragmented where the adapter needs it, learnt for
// the fast path and sent on.

namespace ZeTcp {

// E.6: a segment of a connection in forwarding state, rewritten and sent on.
void Forward(CSegment& s, CLock& lock, CTcpConnInfo2& r, int32_t k) {
    static const int32_t partnerOf[4] = {1, 0, 3, 2};
    CTcpConnSide& side = r.Side(k);
    uint8_t up = (k & 1) ? side.m_bK1Up : side.m_bK0Up;
    CTcpHashKey partner = r.Key(partnerOf[k]);
    int32_t ttl = k == 2 ? r.m_Ttl : -1;
    CZeltrane_Packet& f = s.m_First;

    // a. addresses and ports of every fragment
    RewriteTcpAddresses(s.m_Ip, s.m_Tcp, s.m_Key, partner, ttl);
    s.m_Datagram.RewriteFragments(s.m_Key, partner, ttl, true);

    // b. the return way of the server side, from its first frame
    if (k == 2 && !r.m_bServerReturnSet && (r.m_bHaveServerReturn || r.m_Match.CCSecondary.Taken)) {
        r.m_ServerReturn.m_Adapter = f.m_Header.m_Adapter;
        memcpy(r.m_ServerReturn.m_SrcMac, f.m_Frame + 6, 6);
        memcpy(r.m_ServerReturn.m_DstMac, f.m_Frame, 6);
        r.m_bServerReturnSet = 1;
    }

    // c. direction
    bool cameUp = f.IsUp();
    f.m_Header.m_Status = (up ? ZT_PKT_UP : 0) | s.m_TunnelBit;
    if (bool(up) != cameUp) {
        uint8_t m[6];
        memcpy(m, f.m_Frame, 6);
        memcpy(f.m_Frame, f.m_Frame + 6, 6);
        memcpy(f.m_Frame + 6, m, 6);
    }
    f.m_Header.m_NdisFlags = 0;

    // d. output adapter and hardware addresses (TcpResolve.cpp)
    if (!SetOutputHardware(s, lock, r, k))
        return;
    uint32_t adapter = f.m_Header.m_Adapter;

    // f. frames through the VPN adapter never take the fast path
    if (g_VpnAdapterNumber >= 0 && adapter == uint32_t(g_VpnAdapterNumber)) {
        SetNeverRegister(r);
        if ((s.Flags() & (kSyn | kRst)) == kSyn)
            ClampMss(s);
    }

    // g. the MTU of the output adapter (TcpMtu.cpp)
    bool known;
    int32_t mtu = AdapterMtu(adapter, &known);
    if (!known) {
        ZeLog(1, "tcp: adapter disappeared, can't get MTU and pass packet.\n");
        lock.UnLock();
        return Drop(eZeDropTcpNoAdapter);
    }
    int32_t ihl = (s.m_Ip[0] & 0x0F) * 4;
    uint32_t flags = r.m_Match.VpnBroadcastDup;
    if (ihl + s.m_SegLength > mtu)
        return SendFragmented(s, lock, mtu, flags);

    // h. fast-path learning (TcpFastLearn.cpp)
    LearnFastPathWays(r, k, adapter, mtu, f.m_Frame, s.m_SegLength - s.m_HeaderLength);

    // i. out
    lock.UnLock();
    s.m_Datagram.PutAll(s.m_Api, flags);
}

} // namespace ZeTcp
