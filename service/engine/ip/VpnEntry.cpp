#include "service/engine/ip/VpnEntry.h"

#include <cstring>

#include "foundation/core/QelWin32Locker.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PassThrough.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

IZeVpnPeers* g_pVpnPeers = nullptr;

bool IsDirectedBroadcast(uint32_t a) {
    for (const auto& n : g_MibII.m_NicList)
        if (n->m_Mask != 0xFFFFFFFF && a == (n->m_Ip | ~n->m_Mask))
            return true;
    return false;
}

void Dispatch(CZeltraneApi& api, CZTIpPacket& d) {
    int32_t protocol = d.First()->Ip()[9];
    if (ZeProtocolHandler h =
            ZeProtocolHandlerOf(protocol == 1 || protocol == 6 || protocol == 17 ? protocol : -1))
        h(api, d);
    else
        d.PutAll(api, ZE_PUT_ALL);
}

} // namespace

void ZeSetVpnPeers(IZeVpnPeers* peers) {
    g_pVpnPeers = peers;
}

bool OnVpnPacketReceived2(const uint8_t* b, int32_t n, int32_t peer, int32_t kind) {
    if (g_VpnAdapterNumber == -4 || g_VpnAdapterNumber < 0 || !b || n < 20 || n > 1500 || !g_pZeltraneApi)
        return false;
    CQelWin32Locker lock(g_QelGlobalLock, "OnVpnPacketReceived2()");
    uint32_t s = ZtGet32(b + 12);
    int32_t owner = -2;
    uint32_t host = 0;
    if (IZeVpnPeers* vpn = g_pVpnPeers) {
        vpn->LockVpn();
        if (vpn->HasClientDataLink()) {
            lock.Lock(-1);
            if (!vpn->AddressOwner(s, &owner)) {
                uint32_t low = g_VpnFirstIp & 0xFFFFFF00, high = g_VpnLastIp | 0xFF;
                if (s < low || s > high)
                    owner = -1;
                else if (s == vpn->OwnVpnAddress())
                    owner = -2;
                else
                    owner = vpn->LanRangeOwner(s);
            }
            host = vpn->PeerAddress(peer);
            lock.UnLock();
        }
        vpn->UnlockVpn();
    }
    if ((owner != -1 && owner != peer) || owner == -2 || host == 0) {
        ZeDrop(eZeDropVpnRefused);
        return false;
    }

    ZTPacketPool& pool = ZtThePacketPool();
    lock.Lock(-1);
    CZeltrane_Packet* p = pool.AllocPacket();
    if (!p) {
        ZeLog(0, "no free packets\n");
        lock.UnLock();
        ZeDrop(eZeDropNoFreeBuffer);
        return false;
    }
    auto node = g_hAdapters.find(uint32_t(g_VpnAdapterNumber));
    if (node == g_hAdapters.end() || !node->second) {
        pool.FreePacket(p);
        lock.UnLock();
        return false;
    }
    p->m_Header.m_Adapter = uint32_t(g_VpnAdapterNumber);
    p->m_Header.m_Status = ZT_PKT_FROM_TUNNEL | ZT_PKT_UP;
    p->m_Header.m_NdisFlags = 0;
    p->m_Header.m_Length = uint32_t(n + 14);
    if (kind == -1)
        memset(p->m_Frame, 0xFF, 6);
    else
        memcpy(p->m_Frame, node->second->m_Info.m_CurrentMac, 6);
    p->m_Frame[6] = g_VpnMac[0];
    p->m_Frame[7] = g_VpnMac[1];
    ZtPut32(p->m_Frame + 8, host);
    p->m_Frame[12] = 0x08;
    p->m_Frame[13] = 0x00;
    memcpy(p->m_Frame + 14, b, size_t(n));
    lock.UnLock();

    CZeltraneApi& api = *g_pZeltraneApi;
    uint8_t v = b[0];
    if ((v >> 4) != 4) {
        api.PutPacket(*p, 0xFFFFFFFF);
        lock.Lock(-1);
        pool.FreePacket(p);
        lock.UnLock();
        return true;
    }
    if ((v & 0x0F) < 5) {
        lock.Lock(-1);
        pool.FreePacket(p);
        lock.UnLock();
        ZeDrop(eZeDropVpnRefused);
        return false;
    }
    CZTIpPacket* d = ReassembleIpFragment(pool, p); // under the reassembly's own lock
    if (!d)
        return true; // waits for its other fragments (or was dropped and counted)
    const uint8_t* ip = d->First()->Ip();
    uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    lock.Lock(-1);
    bool broadcasts =
        IsDirectedBroadcast(src) && (IsDirectedBroadcast(dst) || d->First()->IsBroadcastDestination());
    lock.UnLock();
    if (broadcasts)
        ZeDrop(eZeDropBroadcastSource);
    if (broadcasts)
        ZeLog(1, "Source and Destination IP are broadcasts: %s, drop packet\n",
              CQelString::Format("%I-->%I, %:-->%:", src, dst, d->First()->m_Frame + 6, d->First()->m_Frame)
                  .CStr());
    else
        Dispatch(api, *d);
    pool.FreeIpPacket(d);
    return true;
}

bool OnVpnPacketReceived(const uint8_t* b, int32_t n, int32_t peer, int32_t kind) {
    bool accepted = OnVpnPacketReceived2(b, n, peer, kind);
    if (!g_pZeltraneApi)
        return accepted;
    CQelWin32Locker lock(g_QelGlobalLock, "OnVpnPacketReceived()");
    ZTPacketPool& pool = ZtThePacketPool();
    lock.Lock(-1);
    while (CZTIpPacket* ready = pool.TakeReadyPacket()) {
        lock.UnLock();
        CZeltrane_Packet* first = ready->First();
        if (first && first->Ip()[9] == 1) {
            if (ZeProtocolHandler h = ZeProtocolHandlerOf(1))
                h(*g_pZeltraneApi, *ready);
            else
                ready->PutAll(*g_pZeltraneApi, ZE_PUT_ALL);
        }
        lock.Lock(-1);
        pool.FreeIpPacket(ready);
    }
    lock.UnLock();
    return accepted;
}
