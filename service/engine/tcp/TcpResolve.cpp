#include "service/engine/tcp/TcpStages.h"

#include <cstring>

#include "service/records/base/EngineLog.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PktThread.h"

// The next hop's hardware address on the TCP path: the output adapter and
// Ethernet addresses of a forwarded segment, and the ARP request that goes
// out in place of a segment whose next hop is not known yet.

namespace ZeTcp {

namespace {

bool IsZeroMac(const uint8_t* m) {
    static const uint8_t kZero[6] = {};
    return memcmp(m, kZero, 6) == 0;
}

// The server side's next hop: its hardware address from the ARP table, or
// the segment turned into an ARP request for it (false).
bool ResolveSide2(CSegment& s, CLock& lock, CTcpConnInfo2& r, uint8_t* dst) {
    CZeltrane_Packet& f = s.m_First;
    if (r.m_Side2NextHop) {
        uint8_t mac[6];
        if (ArpLookup(r.m_Side2NextHop, mac) != 0) {
            ResolveBySegment(s, lock, r.m_Side2Adapter ? r.m_Side2Adapter : f.m_Header.m_Adapter,
                             r.m_Side2SrcMac, r.m_Side2OwnIp, r.m_Side2NextHop);
            return false;
        }
        memcpy(r.m_Side2DstMac, mac, 6);
        r.m_Side2NextHop = 0;
    }
    memcpy(dst, r.m_Side2DstMac, 6);
    return true;
}

} // namespace

// Turns the segment's buffer into an ARP request for the next hop from the
// router's address on that adapter; the buffer goes out in place of the frame.
void ResolveBySegment(CSegment& s, CLock& lock, uint32_t adapter, const uint8_t* ownMac, uint32_t ownIp,
                      uint32_t nextHop) {
    ZeLog(3, "TCP: Resolving %I...\n", nextHop);
    CZeltrane_Packet& p = s.m_First;
    p.m_Header.m_Adapter = adapter;
    memcpy(p.m_Frame + 6, ownMac, 6);
    bool ok = p.MakeArpRequest(ownIp, nextHop);
    lock.UnLock();
    if (ok)
        s.m_Api.PutPacket(p, 0);
    else
        ZeLog(1, "Error making arp packet\n");
    Drop(eZeDropTcpResolving);
}

// The output adapter and Ethernet addresses of key k's segment: through
// the accept-side relay, back the way the client came, or the server side's
// (learnt from its first frame, else resolved by ARP). False: the segment
// went out as an ARP request for the next hop, with the lock released.
bool SetOutputHardware(CSegment& s, CLock& lock, CTcpConnInfo2& r, int32_t k) {
    CZeltrane_Packet& f = s.m_First;
    CCRedirectEntry& relay = r.m_Match.CCPrimary;
    if (k == 0 && relay.Taken) {
        if (relay.NextHop) {
            if (ArpLookup(relay.NextHop, relay.DstMac) != 0) {
                CMibII::NicInfo* nic = nullptr;
                auto it = g_hAdapters.find(uint32_t(relay.AdapterIndex));
                if (it != g_hAdapters.end())
                    nic = it->second->m_pNic;
                ResolveBySegment(s, lock, uint32_t(relay.AdapterIndex), relay.SrcMac, nic ? nic->m_Ip : 0,
                                 relay.NextHop);
                return false;
            }
            relay.NextHop = 0;
        }
        f.m_Header.m_Adapter = uint32_t(relay.AdapterIndex);
        memcpy(f.m_Frame, relay.DstMac, 6);
        memcpy(f.m_Frame + 6, relay.SrcMac, 6);
    } else if (k == 1 && r.m_Match.KeepSourceAdapter) {
        f.m_Header.m_Adapter = r.m_Side1Adapter;
        memcpy(f.m_Frame, r.m_Side1PeerMac, 6);
        memcpy(f.m_Frame + 6, r.m_Side1OwnMac, 6);
    } else if (k == 2) {
        if (r.m_Side2Adapter)
            f.m_Header.m_Adapter = r.m_Side2Adapter;
        if (r.m_bSide2SrcMacSet && !IsZeroMac(r.m_Side2SrcMac))
            memcpy(f.m_Frame + 6, r.m_Side2SrcMac, 6);
        if (r.m_bResolveSide2 && !ResolveSide2(s, lock, r, f.m_Frame))
            return false;
    } else if (k == 3) {
        if (r.m_bHaveServerReturn && r.m_bServerReturnSet) {
            f.m_Header.m_Adapter = r.m_ServerReturn.m_Adapter;
            memcpy(f.m_Frame, r.m_ServerReturn.m_SrcMac, 6);
            memcpy(f.m_Frame + 6, r.m_ServerReturn.m_DstMac, 6);
        } else {
            if (r.m_Side2Adapter)
                f.m_Header.m_Adapter = r.m_Side2Adapter;
            if (r.m_bSide2SrcMacSet && !IsZeroMac(r.m_Side2SrcMac))
                memcpy(f.m_Frame, r.m_Side2SrcMac, 6);
            if (r.m_bResolveSide2 && !ResolveSide2(s, lock, r, f.m_Frame + 6))
                return false;
        }
    }
    return true;
}

} // namespace ZeTcp
