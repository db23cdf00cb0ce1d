#include "service/engine/ip/NextHop.h"

#include <cstring>

#include "service/engine/frame/Arp.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/core/Firewall.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/core/PacketLog.h"
#include "service/records/base/ZeltranePacket.h"

namespace {

using Nic = CMibII::NicInfo;
using Route = CMibII::RouteRec;

const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kZeroMac[6] = {};
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

bool IsMulticast(uint32_t a) {
    return (a >> 28) == 0xE;
}

int32_t AdapterNumber(const Nic* n) {
    return int32_t(n->m_UserPtr->m_Info.m_AdapterIndex);
}

const uint8_t* AdapterMac(const Nic* n) {
    return n->m_UserPtr->m_Info.m_CurrentMac;
}

void MulticastMac(uint32_t a, uint8_t out[6]) {
    out[0] = 0x01;
    out[1] = 0x00;
    out[2] = 0x5E;
    out[3] = uint8_t((a >> 16) & 0x7F);
    out[4] = uint8_t(a >> 8);
    out[5] = uint8_t(a);
}

void Append(CQelString* e, const CQelString& text) {
    if (e)
        *e += text;
}

// The translation pool of a record kind.
CPortPool* PoolOf(bool icmp) {
    if (!g_pFirewall)
        return nullptr;
    return icmp ? &g_pFirewall->m_IcmpIdPool : &g_pFirewall->m_UdpPortPool;
}

// Destroys up to n of the oldest records of a list (their ports return).
template <class T> void DestroyOldest(CZeConnList<T>& list, int n) {
    for (int i = 0; i < n; ++i) {
        T* r = list.GetHead();
        if (!r)
            return;
        list.Unlink(r);
        delete r;
    }
}

// The next hop of a route to U on a LAN interface C.
template <class R>
void RouteNextHop(R& rec, const Route* ru, uint32_t u, const Nic* c, uint32_t* s, bool icmp) {
    if (IsInterfaceIp(ru->m_NextHop)) {
        if (!icmp && (u == kAllOnes || IsDirectedBroadcastOf(u, ru->m_NicInfo))) {
            rec.m_NextHop = 0;
            memcpy(rec.m_NextHopMac, kBroadcastMac, 6);
            *s = c->m_Ip;
            return;
        }
        rec.m_NextHop = u;
    } else {
        rec.m_NextHop = ru->m_NextHop;
    }
}

// A multicast destination that was redirected: its hardware address from
// the ARP table when known, also written into the frame.
template <class R> void RedirectedMulticastMac(R& rec, CZeltrane_Packet& p, uint32_t u, uint32_t d) {
    uint8_t mac[6];
    if (u != d && ArpLookup(u, mac) == 0) {
        memcpy(p.m_Frame, mac, 6);
        memcpy(rec.m_NextHopMac, mac, 6);
        rec.m_bResolveNextHop = 1;
    }
}

constexpr char kNatRefused[] = "Can't apply NAT for receiving (not routed) connections\n";

// The choice for UDP (icmp false) and ICMP (icmp true); e is null for ICMP.
template <class R> bool Select(R& rec, CZeltrane_Packet& p, CQelString* e, bool icmp) {
    RuleMatchInfo& m = rec.m_Match;
    const uint32_t d = rec.k0.ip_b;
    const bool fromAdapter = p.IsUp();
    CQelString name;

    // 1. Multicast preparation.
    Nic* mn = nullptr;
    bool recvMc = false, sendMc = false;
    if (!icmp && IsMulticast(d)) {
        mn = FindPacketAdapter(p, name);
        if (mn) {
            recvMc = fromAdapter;
            sendMc = !fromAdapter;
        }
    }
    // 2, 3. The source side.
    rec.m_bResolveNextHop = rec.m_bSrcMacSet = 0;
    rec.m_DstAdapter = 0;
    if (m.KeepSourceAdapter) {
        rec.m_SrcAdapter = int32_t(p.m_Header.m_Adapter);
        memcpy(rec.m_FirstSrcMac, p.m_Frame + 6, 6);
        memcpy(rec.m_FirstDstMac, p.m_Frame, 6);
        if (!rec.m_bK0InS) {
            Nic* k = GetAdapterByName(m.KeepAdapter);
            if (k && k->m_IsWan && k->m_UserPtr) {
                rec.m_SrcAdapter = AdapterNumber(k);
                memcpy(rec.m_FirstSrcMac, k->m_DestMac, 6);
                memcpy(rec.m_FirstDstMac, AdapterMac(k), 6);
            }
        }
    }
    // 4.
    uint32_t u = m.RedirectIpSet ? m.RedirectIp : d;
    uint32_t a = 0, s = 0;
    bool toNetwork = true, gatewayIgnored = false;
    rec.m_bJournalAlt = 1;
    Nic* c = nullptr;

    // 5. An explicit gateway.
    if (uint32_t g = m.GatewayIp) {
        Route* rg = FindBestRoute(g, nullptr);
        Nic* i = rg ? rg->m_NicInfo : nullptr;
        if (!rg || !i || !i->m_UserPtr) {
            if (!m.XmitToAdapterSet) {
                Append(e, CQelString::Format("XmitGatewayIp == %I ", g));
                if (!rg)
                    Append(e, CQelString::Format(" && FindBestRoute(%I) == NULL", g));
                else if (!i)
                    Append(e, CQelString::Format(" && FindBestRoute(%I)->m_NicInfo == NULL", g));
                else
                    Append(e, CQelString::Format(" && FindBestRoute(%I)->m_NicInfo->m_UserPtr == NULL", g));
                Append(e, CQelString(" && bXmitToAdapter == false\n"));
                return false;
            }
            m.GatewayIp = 0;
            gatewayIgnored = true;
        } else if (i->m_IsWan) {
            c = i;
            rec.m_DstAdapter = AdapterNumber(i);
            m.XmitToAdapterSet = 1;
            memcpy(rec.m_NextHopMac, i->m_DestMac, 6);
            rec.m_NextHop = 0;
            memcpy(rec.m_SrcMac, AdapterMac(i), 6);
        } else if (IsInterfaceIp(rg->m_NextHop)) {
            if (!icmp && (u == kAllOnes || IsDirectedBroadcastOf(u, rg->m_NicInfo))) {
                m.GatewayIp = 0;
            } else {
                c = i;
                rec.m_DstAdapter = AdapterNumber(i);
                m.XmitToAdapterSet = 1;
                rec.m_NextHop = g;
                rec.m_OwnIp = i->m_Ip;
                memcpy(rec.m_SrcMac, AdapterMac(i), 6);
            }
        } else if (!m.XmitToAdapterSet) {
            Append(e, CQelString::Format("XmitGatewayIp == %I && adapter for next hop(%I) route is NULL\n", g,
                                         rg->m_NextHop));
            return false;
        } else {
            m.GatewayIp = 0;
            gatewayIgnored = true;
        }
    }

    if (m.XmitToAdapterSet) {
        // 6. An explicit output adapter.
        CQelString t = gatewayIgnored && !m.GatewayIp ? CQelString("(ignored)")
                       : !m.GatewayIp                 ? CQelString("0")
                                                      : CQelString::Format("%I", m.GatewayIp);
        if (!m.GatewayIp) {
            c = GetAdapterByName(m.XmitToAdapter);
            // An interface without a bound adapter cannot be sent on either.
            if (!c || !c->m_UserPtr) {
                Append(e, CQelString::Format("XmitToAdapter == true && XmitGatewayIp == %S && "
                                             "GetAdapterByName(XmitToAdapter==%S) == NULL\n",
                                             t, m.XmitToAdapter));
                return false;
            }
            rec.m_DstAdapter = AdapterNumber(c);
        }
        a = m.NatIpValid ? m.NatIp : m.NatSet ? c->m_Ip : 0;
        rec.m_bResolveNextHop = rec.m_bSrcMacSet = 1;
        bool broadcast = !icmp && fromAdapter && (u == kAllOnes || IsDirectedBroadcastOf(u, c));
        if (broadcast || IsInterfaceIp(u)) {
            toNetwork = false;
            rec.m_bJournalAlt = 0;
            if (m.NatIpValid) {
                a = m.NatIp;
            } else if (m.NatSet) {
                Append(e, CQelString::Format("XmitToAdapter == true && /*&&*/ DstIp == %I is a interface IP "
                                             "(receive) and NAT is used and no specific nat IP\n",
                                             u));
                ZeLog(1, kNatRefused);
                return false;
            }
            rec.m_NextHop = 0;
            memcpy(rec.m_NextHopMac, AdapterMac(c), 6);
            memcpy(rec.m_SrcMac, c->m_IsWan ? c->m_DestMac : kZeroMac, 6);
            if (broadcast)
                memcpy(rec.m_NextHopMac, kBroadcastMac, 6);
        } else if (!m.GatewayIp) {
            Route* ru = FindBestRoute(u, c);
            if (!ru) {
                Append(e, CQelString::Format(
                              "XmitToAdapter == true && /*&&*/ DstIp == %I is not a interface IP\n", u));
                return false;
            }
            if (c->m_IsWan) {
                memcpy(rec.m_NextHopMac, c->m_DestMac, 6);
                rec.m_NextHop = 0;
            } else if (!icmp && IsMulticast(u)) {
                MulticastMac(u, rec.m_NextHopMac);
                rec.m_NextHop = 0;
                rec.m_OwnIp = c->m_Ip;
                s = c->m_Ip;
            } else {
                RouteNextHop(rec, ru, u, c, &s, icmp);
                rec.m_OwnIp = c->m_Ip;
            }
            memcpy(rec.m_SrcMac, AdapterMac(c), 6);
        }
    } else {
        // 7. No explicit adapter. a: broadcast detection (packets from an adapter).
        bool broadcast = false;
        if (!icmp && fromAdapter) {
            if (u == kAllOnes) {
                Route* rs = FindBestRoute(rec.k0.ip_a, nullptr);
                c = rs ? rs->m_NicInfo : nullptr;
                if (!c)
                    c = OwnNic(rec.k0.ip_a);
                broadcast = c != nullptr;
            }
            if (!broadcast) {
                c = NicWithDirectedBroadcast(u);
                broadcast = c != nullptr;
            }
        }
        Nic* own = broadcast ? nullptr : OwnNic(u);
        if (recvMc && IsMulticast(u)) {
            // b. A received multicast.
            if (!mn->m_UserPtr) {
                Append(e,
                       CQelString::Format("no explicit xmit and bRecvMc == true && IsMulticast(%I) && route "
                                          "interface is NULL\n",
                                          u));
                return false;
            }
            if (m.NatIpValid) {
                a = m.NatIp;
            } else if (m.NatSet) {
                Append(e,
                       CQelString::Format("no explicit xmit and bRecvMc == true && IsMulticast(%I) && NAT is "
                                          "used and no specific nat IP\n",
                                          u));
                ZeLog(1, "Can't apply NAT for receiving (not routed) multicast UDP connections\n");
                return false;
            }
            RedirectedMulticastMac(rec, p, u, d);
            rec.m_NextHop = 0;
            rec.m_DstAdapter = AdapterNumber(mn);
            toNetwork = false;
        } else if (broadcast || own) {
            // c. A broadcast, or one of the router's own addresses.
            if (own)
                c = own;
            toNetwork = false;
            rec.m_bJournalAlt = 0;
            const char* isBcast = broadcast ? "true" : "false";
            const char* what = broadcast ? "(is iface IP?)" : "(is iface IP)";
            if (!c || !c->m_UserPtr) {
                Append(e,
                       CQelString::Format("no explicit xmit and ((bIsBroadcastIp == %s) || (DstIp == %I %s)) "
                                          "and route (iface == NULL || iface->m_UserPtr == NULL)\n",
                                          isBcast, u, what));
                return false;
            }
            if (m.NatIpValid) {
                a = m.NatIp;
            } else if (m.NatSet && fromAdapter) {
                Append(e,
                       CQelString::Format("no explicit xmit and ((bIsBroadcastIp == %s) || (DstIp == %I %s)) "
                                          "and NAT is used && no specific IP\n",
                                          isBcast, u, what));
                ZeLog(1, kNatRefused);
                return false;
            }
            rec.m_bResolveNextHop = 1;
            memcpy(rec.m_NextHopMac, broadcast ? kBroadcastMac : AdapterMac(c), 6);
            rec.m_NextHop = 0;
            rec.m_bSrcMacSet = 1;
            memcpy(rec.m_SrcMac, c->m_IsWan ? c->m_DestMac : broadcast ? c->m_Mac : kZeroMac, 6);
            rec.m_DstAdapter = AdapterNumber(c);
        } else if (sendMc && IsMulticast(u)) {
            // d. A multicast of the router's stack.
            if (!mn->m_UserPtr) {
                Append(e, CQelString::Format("no explicit xmit and bSendMc == %s && IsMulticast(%I) && route "
                                             "interface is NULL\n",
                                             "true", u));
                return false;
            }
            a = m.NatIpValid ? m.NatIp : m.NatSet ? mn->m_Ip : 0;
            RedirectedMulticastMac(rec, p, u, d);
            rec.m_DstAdapter = AdapterNumber(mn);
            rec.m_NextHop = 0;
        } else {
            // e. Routed.
            Route* ru = FindBestRoute(u, nullptr);
            c = ru ? ru->m_NicInfo : nullptr;
            if (!ru || !c || !c->m_UserPtr) {
                Append(e, CQelString::Format("no explicit xmit and send && FindBestRoute(DstIp == %I)", u));
                Append(e, CQelString(!ru  ? " == NULL"
                                     : !c ? "->m_NicInfo == NULL"
                                          : "->m_NicInfo->m_UserPtr == NULL"));
                Append(e, CQelString("\n"));
                return false;
            }
            a = m.NatIpValid ? m.NatIp : m.NatSet ? c->m_Ip : 0;
            if (u != d || rec.m_Kind != 0) {
                rec.m_DstAdapter = AdapterNumber(c);
                rec.m_bResolveNextHop = 1;
                rec.m_NextHop = 0;
                if (c->m_IsWan) {
                    memcpy(rec.m_NextHopMac, c->m_DestMac, 6);
                } else {
                    RouteNextHop(rec, ru, u, c, &s, icmp);
                    rec.m_OwnIp = c->m_Ip;
                }
                rec.m_bSrcMacSet = 1;
                memcpy(rec.m_SrcMac, AdapterMac(c), 6);
            } else {
                // The router's own datagram to its original destination.
                rec.m_DstAdapter = int32_t(p.m_Header.m_Adapter);
                Nic* src = OwnNic(rec.k0.ip_a);
                if (!icmp && u == kAllOnes && src && src->m_UserPtr &&
                    AdapterNumber(src) != int32_t(p.m_Header.m_Adapter)) {
                    if (Nic* pn = FindPacketAdapter(p, name))
                        s = pn->m_Ip;
                }
            }
            toNetwork = true;
        }
    }

    // 8. The answer key.
    uint32_t x;
    if (icmp) {
        if (a) {
            CPortPool* pool = PoolOf(true);
            int32_t id = pool ? pool->Alloc() : -1;
            if (id < 0) {
                ZeLog(1, "icmp: no free identifier in the translation pool, connection %s refused\n",
                      FormatConnText(rec.k0, false).CStr());
                return false;
            }
            rec.m_NatPort = id;
            rec.k1 = {u, a, rec.k0.port_a, uint16_t(id)};
            if (pool->InUse() >= (pool->High() - pool->Low() + 1) / 2)
                DestroyOldest(g_IcmpConnInfo1RemoveList, 10);
        } else {
            rec.k1 = {u, rec.k0.ip_a, rec.k0.port_a, rec.k0.port_b};
        }
        x = rec.k1.ip_b;
    } else {
        uint16_t port = m.RedirectPortSet ? uint16_t(m.RedirectPort) : rec.k0.port_b;
        uint16_t y = rec.k0.port_a;
        if (a) {
            x = a;
            if (m.SplitterIndex < 0 || m.Bidirectional) {
                CPortPool* pool = PoolOf(false);
                int32_t got = pool ? pool->Alloc() : -1;
                if (got < 0) {
                    Append(e, CQelString("no free port in the UDP translation pool\n"));
                    ZeLog(1, "udp: no free port in the translation pool, connection %s refused\n",
                          FormatConnText(rec.k0, false).CStr());
                    return false;
                }
                rec.m_NatPort = got;
                y = uint16_t(got);
                if (pool->InUse() >= (pool->High() - pool->Low() + 1) / 2)
                    DestroyOldest(g_UdpConnInfo1RemoveList, 2);
            }
        } else {
            x = s ? s : rec.k0.ip_a;
        }
        rec.k1 = {u, x, port, y};
    }
    // 9.
    rec.m_bK1InS = !toNetwork;
    // 10. A source address still to be found.
    if (rec.m_bSrcMacSet && memcmp(rec.m_SrcMac, kZeroMac, 6) == 0)
        ResolveNextHopMac(rec.m_SrcMac, x, p.m_Frame + 6, ZtGet32(p.Ip() + 12), c);
    return true;
}

} // namespace

bool SelectNextHop(CUdpConnInfo1& rec, CZeltrane_Packet& packet, CQelString& explanation) {
    return Select(rec, packet, &explanation, false);
}

bool SelectIcmpNextHop(CIcmpConnInfo1& rec, CZeltrane_Packet& packet) {
    return Select(rec, packet, nullptr, true);
}

bool CTcpConnInfo2::FindConnAdapters(const CZeltrane_Packet& packet, const CTcpHashKey& key, int32_t userId,
                                     const char* flags) {
    CTcpConnSide& s1 = m_Side[0];
    m_Ttl = int32_t(packet.Ip()[8]) - 1;
    s1.k0 = key;
    s1.k1 = {key.ip_b, key.ip_a, key.port_b, key.port_a};
    m_Match.UserId = userId;
    m_State = eStateAdmitted;
    m_pSynPacket = nullptr;
    m_Match.SourceAdapterIndex = packet.m_Header.m_Adapter;
    CQelString name;
    Nic* n = FindPacketAdapter(packet, name);
    m_Match.SourceAdapterName = name;
    m_bAntiSynCounted = 0;
    s1.m_bK0Up = s1.m_bK1Up = 1;
    if (!packet.IsUp()) {
        m_pKindText = "send";
        m_Kind = eFirstSent;
        if (m_ProxyPort == -1)
            m_ProxyPort = ZeAllocTcpPort();
        s1.k1 = {key.ip_a, key.ip_b, kZeSendFilterPort, uint16_t(m_ProxyPort)};
        m_Match.DestinationAdapterIndex = m_Match.SourceAdapterIndex;
        m_Match.DestinationAdapterName = m_Match.SourceAdapterName;
        m_Match.ReverseNat = 0;
        return m_ProxyPort != -1;
    }
    s1.m_bK1Up = 0;
    if (!n) {
        ZeLog(1, "recv or route: source adapter not found for conn. %s flags:%s\n",
              FormatConnText(key, false).CStr(), flags ? flags : "");
        return false;
    }
    Nic* dest = OwnNic(key.ip_b);
    if (dest) {
        m_Kind = eFirstReceived;
        m_pKindText = "recv";
        if (!dest->m_UserPtr) {
            ZeLog(1, "Find dest adapter in tcp recv: null pointer to destination adapter, conn: %s\n",
                  FormatConnTextWithAdapters(key, &m_Match, false).CStr());
            return false;
        }
    } else {
        m_Kind = eFirstRouted;
        m_pKindText = "route";
    }
    if (!n->m_Ip) {
        ZeLog(1, "local ip address is not found for adapter %s, conn: %s\n", n->GetName().CStr(),
              FormatConnTextWithAdapters(key, &m_Match, false).CStr());
        return false;
    }
    if (m_ProxyPort == -1)
        m_ProxyPort = ZeAllocTcpPort();
    s1.k1 = {n->m_Ip, key.ip_a, kZeRecvFilterPort, uint16_t(m_ProxyPort)};
    m_Match.SourceAdapterIndex = packet.m_Header.m_Adapter;
    m_Match.SourceAdapterName = n->GetName();
    if (dest) {
        m_Match.DestinationAdapterIndex = uint32_t(AdapterNumber(dest));
        m_Match.DestinationAdapterName = dest->GetName();
    } else {
        Route* r2 = FindBestRoute(key.ip_b, nullptr);
        if (!r2 || !r2->m_NicInfo || !r2->m_NicInfo->m_UserPtr) {
            ZeLog(1, "Can't get destination adapter id and name for conn: %s\n",
                  FormatConnTextWithAdapters(key, &m_Match, false).CStr());
            return false;
        }
        m_Match.DestinationAdapterIndex = uint32_t(AdapterNumber(r2->m_NicInfo));
        m_Match.DestinationAdapterName = r2->m_NicInfo->GetName();
    }
    return m_ProxyPort != -1;
}
