#include "service/engine/tcp/TcpSetup.h"

#include <cstring>

#include "platform/Clock.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/engine/frame/Arp.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/tcp/TcpFilters.h"
#include "service/records/conn/TcpLimits.h"
#include "service/records/base/ZeltranePacket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kOwnProxyPort = 10003;

// 1. Up to two of the oldest hand-overs are closed to free ports: first
// those whose SYN waits for the filter's connect, then those waiting for
// the client's accept.
void FreeOldestHandOvers() {
    int32_t closed = 0;
    for (CTcpConnInfo2* r = g_TcpConnInfo2SynList.GetHead(); r && closed < 2;) {
        CTcpConnInfo2* next = CZeConnList<CTcpConnInfo2>::GetNext(r);
        if (r->m_pThread) {
            MoveTcpRecord(r, CTcpConnInfo2::eListNone);
            bool waiting = false;
            if (!r->m_pSideA && !r->m_pSideB)
                waiting = ZeTcpFilters().RemoveWaitingConnection(r);
            if (r->Close(1))
                ++closed;
            if (waiting) {
                // no filter will ever own it: it ends here
                r->m_pThread = nullptr;
                if (ZeTcpFilters().HostRuns())
                    ZeTcpFilters().UncountConnection(r->m_Match, "ProcessTcpPacket()");
                r->m_LastUseTick = PlatformTickCount();
                MoveTcpRecord(r, CTcpConnInfo2::eListRemoveFast);
            }
        }
        r = next;
    }
    for (CTcpConnInfo2* r = g_TcpConnInfo2WaitForAcceptList.GetHead(); r && closed < 2;) {
        CTcpConnInfo2* next = CZeConnList<CTcpConnInfo2>::GetNext(r);
        if (r->m_pThread) {
            MoveTcpRecord(r, CTcpConnInfo2::eListNone);
            r->RemoveFromHashes(3);
            if (r->Close(1))
                ++closed;
        }
        r = next;
    }
}

bool IsOwn(uint32_t ip, CMibII::NicInfo** nic = nullptr) {
    auto it = g_MibII.m_hIp2If.find(ip);
    if (it == g_MibII.m_hIp2If.end() || !it->second)
        return false;
    if (nic)
        *nic = it->second;
    return true;
}

uint32_t AdapterOf(const CMibII::NicInfo* n) {
    return n->m_UserPtr->m_Info.m_AdapterIndex;
}

const uint8_t* AdapterMac(const CMibII::NicInfo* n) {
    return n->m_UserPtr->m_Info.m_CurrentMac;
}

uint32_t NatAddress(const RuleMatchInfo& m, const CMibII::NicInfo* n) {
    if (m.NatIpValid)
        return m.NatIp;
    return m.NatSet && n ? n->m_Ip : 0;
}

// The next hop of a route on a LAN: the destination itself on an attached network.
uint32_t NextHopOf(const CMibII::RouteRec* r, uint32_t d) {
    return IsOwn(r->m_NextHop) ? d : r->m_NextHop;
}

CQelString GatewayText(uint32_t g, bool ignored) {
    if (ignored && !g)
        return CQelString("(ignored)");
    return g ? CQelString::Format("%I", g) : CQelString("0");
}

CZtLimitLog g_SetupsFullLog;        // global lock
CZtLimitLog g_AddressSetupsFullLog; // global lock

} // namespace

int32_t g_ZeMaxTcpSetups = kZtMaxTcpSetups;
int32_t g_ZeMaxTcpSetupsPerAddress = kZtMaxTcpSetupsPerAddress;

bool TcpSetupsFull(const CTcpHashKey& key) {
    const uint64_t inSetup = g_TcpConnInfo2SynList.GetCount() + g_TcpConnInfo2WaitForAcceptList.GetCount();
    const uint32_t ofAddress = ZeTcpSetupsOf(key.ip_a);
    if (int64_t(ofAddress) >= int64_t(g_ZeMaxTcpSetupsPerAddress)) {
        if (g_AddressSetupsFullLog.Refused(PlatformTickCount()))
            ZeLog(1,
                  "TCP: %d connections of %I are in their set-up (the limit of one address): SYN %I:%d --> "
                  "%I:%d refused, %D so far\n",
                  int32_t(ofAddress), key.ip_a, key.ip_a, int32_t(key.port_a), key.ip_b, int32_t(key.port_b),
                  int64_t(g_AddressSetupsFullLog.Count()));
        return true;
    }
    if (int64_t(inSetup) < int64_t(g_ZeMaxTcpSetups))
        return false;
    if (g_SetupsFullLog.Refused(PlatformTickCount()))
        ZeLog(1,
              "TCP: %D connections are in their set-up (the limit): SYN %I:%d --> %I:%d refused, %D so far\n",
              int64_t(inSetup), key.ip_a, int32_t(key.port_a), key.ip_b, int32_t(key.port_b),
              int64_t(g_SetupsFullLog.Count()));
    return true;
}

CMibII::RouteRec* RouteWithAdapter(uint32_t ip) {
    CMibII::RouteRec* best = nullptr;
    for (const auto& r : g_MibII.m_RoutingTable) {
        if ((ip & r->m_Mask) != (r->m_Dest & r->m_Mask) || !r->m_NicInfo || !r->m_NicInfo->m_UserPtr)
            continue;
        if (!best || r->m_Mask > best->m_Mask || (r->m_Mask == best->m_Mask && r->m_Metric < best->m_Metric))
            best = r.get();
    }
    return best;
}

bool ProcessTcpPacket(CTcpConnInfo2& R, CZTIpPacket& datagram, CQelString& why) {
    RuleMatchInfo& m = R.m_Match;
    const CTcpHashKey key0 = R.m_Side1.k0;
    CZeltrane_Packet& f = *datagram.First();

    // 1. resources: the ports of live hand-overs (an ended one's port goes
    // to a new connection once the pool has no other), down to the reserve
    if (g_pFirewall) {
        CPortPool& pool = g_pFirewall->m_TcpPortPool;
        int64_t live = int64_t(pool.InUse()) - int64_t(g_TcpEndedPortHolders.GetCount());
        if (live >= int64_t(pool.Size()) - kZtTcpPortReserve)
            FreeOldestHandOvers();
    }
    // 2. anti-SYN-flood
    if (m.AntiSynFlood) {
        bool ok = g_AntiSynFlood1.Add(key0.ip_a);
        R.m_bAntiSynCounted = ok ? 1 : 0;
        ZeLog(0, "%s\n",
              CQelString::Format("g_AntiSynFlood1.Add(%I) - %s, xx = %d", key0.ip_a, ok ? "true" : "false",
                                 g_AntiSynFlood1.CountOf(key0.ip_a))
                  .CStr());
        if (!ok) {
            m.Verdict = 3;
            return false;
        }
    }
    // 3. route and translation of the server side
    uint32_t D = m.RedirectIpSet ? m.RedirectIp : key0.ip_b;
    bool routed = true;
    R.m_bSide2ToNetwork = 1;
    uint32_t N = 0;
    R.m_Side2Adapter = 0;
    R.m_bResolveSide2 = R.m_bSide2SrcMacSet = 0;
    R.m_bHaveServerReturn = 1;
    R.m_ServerReturn.m_Adapter = 0;
    memset(R.m_ServerReturn.m_SrcMac, 0x22, 6);
    memset(R.m_ServerReturn.m_DstMac, 0x22, 6);
    if (m.KeepSourceAdapter) {
        R.m_Side1Adapter = f.m_Header.m_Adapter;
        memcpy(R.m_Side1PeerMac, f.m_Frame + 6, 6);
        memcpy(R.m_Side1OwnMac, f.m_Frame, 6);
        CMibII::NicInfo* keep = R.m_Side1.m_bK1Up ? nullptr : GetAdapterByName(m.KeepAdapter);
        if (keep && keep->m_IsWan && keep->m_UserPtr) {
            R.m_Side1Adapter = AdapterOf(keep);
            memcpy(R.m_Side1PeerMac, keep->m_DestMac, 6);
            memcpy(R.m_Side1OwnMac, AdapterMac(keep), 6);
        }
    }
    CMibII::NicInfo* chosen = nullptr; // the interface of the server side, when decided
    auto choose = [&](CMibII::NicInfo* n) {
        chosen = n;
        memcpy(R.m_Side2SrcMac, AdapterMac(n), 6);
    };
    uint32_t G = m.GatewayIp;
    bool ignored = false;
    // a. a transmit gateway
    if (G) {
        CMibII::RouteRec* rg = FindBestRoute(G, nullptr);
        CMibII::NicInfo* own = nullptr;
        if (rg && rg->m_NicInfo && rg->m_NicInfo->m_UserPtr) {
            CMibII::NicInfo* I = rg->m_NicInfo;
            if (I->m_IsWan) {
                R.m_Side2Adapter = AdapterOf(I);
                m.XmitToAdapterSet = 1;
                memcpy(R.m_Side2DstMac, I->m_DestMac, 6);
                R.m_Side2NextHop = 0;
                choose(I);
            } else if (IsOwn(rg->m_NextHop, &own) && own) {
                R.m_Side2Adapter = AdapterOf(I);
                m.XmitToAdapterSet = 1;
                R.m_Side2NextHop = G;
                R.m_Side2OwnIp = I->m_Ip;
                choose(I);
            } else if (!m.XmitToAdapterSet) {
                why += CQelString::Format(
                    "XmitGatewayIp==%I && XmitToAdapter is true && r->m_NextHop=%I, next hop "
                    "adapter == NULL && bXmitToAdapter == NULL\n",
                    G, rg->m_NextHop);
                return false;
            } else {
                G = 0;
                ignored = true;
            }
        } else if (!m.XmitToAdapterSet) {
            const char* what = !rg              ? "r == NULL"
                               : !rg->m_NicInfo ? "!r->m_NicInfo == NULL"
                                                : "!r->m_NicInfo->m_UserPtr == NULL";
            why += CQelString::Format("FindBestRoute(XmitGatewayIp==%I): %s && m_bXmitToAdapter == false\n",
                                      G, what);
            return false;
        } else {
            G = 0;
            ignored = true;
        }
    }
    CMibII::NicInfo* own = nullptr;
    if (m.XmitToAdapterSet) {
        // b. a transmit adapter
        if (!G) {
            CMibII::NicInfo* c = GetAdapterByName(m.XmitToAdapter);
            if (!c || !c->m_UserPtr) {
                why += CQelString::Format("XmitToAdapter is true && m_XmitGatewayIp=%s && "
                                          "GetAdapterByName(m_Plugin.m_XmitToAdapter==%s) == NULL\n",
                                          GatewayText(G, ignored).CStr(), m.XmitToAdapter.CStr());
                return false;
            }
            R.m_Side2Adapter = AdapterOf(c);
            choose(c);
        }
        N = NatAddress(m, chosen);
        R.m_bResolveSide2 = R.m_bSide2SrcMacSet = 1;
        if (IsOwn(D)) {
            routed = false;
            R.m_bSide2ToNetwork = 0;
            if (m.NatSet && !m.NatIpValid) {
                why += CQelString::Format(
                    "XmitToAdapter is true && DstIp==%I is a interface IP && Nat option is "
                    "specified (not SpecificNat IP)\n",
                    D);
                ZeLog(1, "Can't apply NAT for receiving (not routed) connections\n");
                return false;
            }
            R.m_Side2NextHop = 0;
            memcpy(R.m_Side2DstMac, AdapterMac(chosen), 6);
            if (chosen->m_IsWan)
                memcpy(R.m_Side2SrcMac, chosen->m_DestMac, 6);
            else
                memset(R.m_Side2SrcMac, 0, 6);
        } else if (!G) {
            CMibII::RouteRec* ru = FindBestRoute(D, chosen);
            if (!ru) {
                why += CQelString::Format(
                    "XmitToAdapter is true && DstIp==%I is not interface IP && "
                    "m_Plugin.m_XmitGatewayIp==%s && FindBestRoute(%I, n) == NULL || n(=%p) "
                    "== NULL\n",
                    D, GatewayText(G, ignored).CStr(), D, static_cast<void*>(chosen));
                return false;
            }
            if (chosen->m_IsWan) {
                memcpy(R.m_Side2DstMac, chosen->m_DestMac, 6);
                R.m_Side2NextHop = 0;
            } else {
                R.m_Side2NextHop = NextHopOf(ru, D);
                R.m_Side2OwnIp = chosen->m_Ip;
            }
        }
    } else if (IsOwn(D, &own)) {
        // c. no transmit adapter: to one of the router's own addresses
        if (!own->m_UserPtr) {
            why += CQelString::Format("DstIp==%I is a interface IP && n->m_UserPtr==NULL\n", D);
            return false;
        }
        choose(own);
        N = NatAddress(m, own);
        if (m.NatSet && !m.NatIpValid) {
            why += CQelString::Format(
                "DstIp==%I is a interface IP && Nat option is specified (not SpecificNat IP)\n", D);
            ZeLog(1, "Can't apply NAT for receiving (not routed) connections\n");
            return false;
        }
        routed = false;
        R.m_bSide2ToNetwork = 0;
        R.m_bResolveSide2 = 1;
        memcpy(R.m_Side2DstMac, AdapterMac(own), 6);
        R.m_Side2NextHop = 0;
        if (own->m_IsWan) {
            R.m_bSide2SrcMacSet = 1;
            memcpy(R.m_Side2SrcMac, own->m_DestMac, 6);
        }
        R.m_Side2Adapter = AdapterOf(own);
    } else if (CMibII::RouteRec* rr = RouteWithAdapter(D)) {
        // c. routed
        CMibII::NicInfo* n = rr->m_NicInfo;
        choose(n);
        N = NatAddress(m, n);
        if (D != key0.ip_b || m.CCSecondary.Taken) {
            R.m_bResolveSide2 = 1;
            if (n->m_IsWan) {
                R.m_Side2NextHop = 0;
                memcpy(R.m_Side2DstMac, n->m_DestMac, 6);
            } else {
                R.m_Side2NextHop = NextHopOf(rr, D);
                R.m_Side2OwnIp = n->m_Ip;
            }
            R.m_bSide2SrcMacSet = 1;
        }
    } else if (D != kLoopback) {
        CMibII::RouteRec* r = FindBestRoute(D, nullptr);
        CQelString what = !r              ? CQelString::Format(" && FindBestRoute(%I) == NULL", D)
                          : !r->m_NicInfo ? CQelString(" && r->m_NicInfo == NULL")
                                          : CQelString(" && r->m_NicInfo->m_UserPtr == NULL");
        why +=
            CQelString::Format("DstIp==%I is not a interface IP%s && DstIp != 127.0.0.1\n", D, what.CStr());
        return false;
    }

    // 4. the server side's keys
    uint16_t P = m.RedirectPortSet ? uint16_t(m.RedirectPort) : key0.port_b;
    CTcpHashKey k2{}, k3{};
    if (routed && D == kLoopback) {
        k2.ip_b = D, k2.port_b = P;
    } else if (R.m_Kind == 2) {
        k2.ip_b = D, k2.port_b = P;
    } else if (R.m_Kind == 1) {
        if (routed)
            k2.ip_b = D, k2.port_b = P;
        else
            k2.ip_b = key0.ip_a, k2.port_b = kOwnProxyPort;
    } else if (R.m_Kind == 0) {
        if (routed)
            k2.ip_b = D, k2.port_b = kOwnProxyPort;
        else
            k2.ip_b = N ? N : key0.ip_b, k2.port_b = P;
    } else {
        why += CQelString::Format("unknown connection kind %d\n", R.m_Kind);
        return false;
    }
    k3.ip_a = D;
    k3.ip_b = N ? N : key0.ip_a;
    k3.port_a = P;
    k3.port_b = (!routed && !m.NatSet) ? key0.port_a : 0;
    R.m_Side2.k0 = k2;
    R.m_Side2.k1 = k3;
    R.m_Side2.m_bK0Up = routed ? 0 : 1;
    R.m_Side2.m_bK1Up = m.CCSecondary.Taken ? 0 : 1;
    if (m.CCPrimary.Taken)
        R.m_Side1.m_bK0Up = 0;

    // 5. a source address still unknown
    if (R.m_bSide2SrcMacSet && chosen) {
        static const uint8_t kZero[6] = {};
        if (memcmp(R.m_Side2SrcMac, kZero, 6) == 0)
            ResolveNextHopMac(R.m_Side2SrcMac, k3.ip_b, f.m_Frame + 6, key0.ip_a, chosen);
    }
    return true;
}
