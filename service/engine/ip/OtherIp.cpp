#include "service/engine/ip/OtherIp.h"

#include <cstring>
#include <vector>

#include "foundation/core/QelWin32Locker.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/ArpQueue.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/core/PacketLog.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/ip/RuleJudge.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

using Nic = CMibII::NicInfo;

IZeIpHooks* g_pIpHooks = nullptr;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kPlaceholderMac[6] = {};
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// The throttles of the retranslation line, for received and stack datagrams.
struct Throttle {
    int32_t m_Count = 0;
    uint32_t m_Last = 0;
    bool m_Any = false;
};
Throttle g_Throttles[2];

class CGlobalLock {
public:
    explicit CGlobalLock(const char* name) : m_Locker(g_QelGlobalLock, name) {}
    void Lock() { m_Locker.Lock(-1); }
    void UnLock() { m_Locker.UnLock(); }

private:
    CQelWin32Locker m_Locker;
};

void Charge(const CQelString& name, int32_t user, uint32_t ip, uint32_t first, uint32_t second, bool swap) {
    ZeCharge(name, user, ip, first, second, swap ? 1 : 0);
}

const uint8_t* AdapterMac(const Nic* n) {
    return n->m_UserPtr ? n->m_UserPtr->m_Info.m_CurrentMac : n->m_Mac;
}

bool IsNicMac(const uint8_t* mac) {
    for (const auto& n : g_MibII.m_NicList)
        if (memcmp(n->m_Mac, mac, 6) == 0)
            return true;
    return false;
}

// Where the datagram goes.
struct Output {
    Nic* m_Nic = nullptr;
    bool m_Up = false;
    uint8_t m_Dst[6] = {};
    uint8_t m_Src[6] = {};
    uint32_t m_NextHop = 0; // to resolve by ARP, 0 when the destination MAC is set
    uint32_t m_OwnIp = 0;   // the sender of that ARP request
};

// The next hop of a route to d on a LAN interface: the route's gateway, or
// d itself on the interface's own network (broadcasts to all).
void RouteHop(Output& o, const CMibII::RouteRec* r, uint32_t d) {
    if (OwnNic(r->m_NextHop)) {
        if (d == kAllOnes || IsDirectedBroadcastOf(d, r->m_NicInfo))
            memcpy(o.m_Dst, kBroadcastMac, 6);
        else
            o.m_NextHop = d;
    } else {
        o.m_NextHop = r->m_NextHop;
    }
}

void MulticastMac(uint32_t a, uint8_t out[6]) {
    out[0] = 0x01;
    out[1] = 0x00;
    out[2] = 0x5E;
    out[3] = uint8_t((a >> 16) & 0x7F);
    out[4] = uint8_t(a >> 8);
    out[5] = uint8_t(a);
}

// Down by a route through the interface (any when null); false when none.
bool RouteDown(Output& o, uint32_t d, Nic* through) {
    CMibII::RouteRec* r = FindBestRoute(d, through);
    if (!r || !r->m_NicInfo || !r->m_NicInfo->m_UserPtr)
        return false;
    Nic* n = through ? through : r->m_NicInfo;
    o.m_Nic = n;
    if (n->m_IsWan)
        memcpy(o.m_Dst, n->m_DestMac, 6);
    else if ((d >> 28) == 0xE && through)
        MulticastMac(d, o.m_Dst);
    else
        RouteHop(o, r, d);
    memcpy(o.m_Src, AdapterMac(n), 6);
    o.m_OwnIp = n->m_Ip;
    return true;
}

// Up to the stack on the interface.
void Up(Output& o, Nic* n, bool broadcast) {
    o.m_Nic = n;
    o.m_Up = true;
    memcpy(o.m_Dst, broadcast ? kBroadcastMac : AdapterMac(n), 6);
    if (n->m_IsWan)
        memcpy(o.m_Src, n->m_DestMac, 6);
    else if (broadcast)
        memcpy(o.m_Src, n->m_Mac, 6);
    else
        memcpy(o.m_Src, kPlaceholderMac, 6);
}

constexpr char kNatRefused[] = "Can't apply NAT for receiving (not routed) connections\n";

// The output of an allowed datagram (step by step as the rules' transmit
// options, the addresses and the routes decide); false drops it.
bool ChooseOutput(Output& o, RuleMatchInfo& m, bool up, bool recvMc, bool stackMc, Nic* in, uint32_t s,
                  uint32_t d, uint32_t& s2) {
    bool natToIf = m.NatSet && !m.NatIpValid;
    bool xmit = m.XmitToAdapterSet != 0, gatewayChose = false;
    if (m.GatewayIp) {
        CMibII::RouteRec* r = FindBestRoute(m.GatewayIp, nullptr);
        Nic* n = r && r->m_NicInfo && r->m_NicInfo->m_UserPtr ? r->m_NicInfo : nullptr;
        if (!n) {
            if (!xmit)
                return false;
        } else if (n->m_IsWan) {
            o.m_Nic = n;
            memcpy(o.m_Dst, n->m_DestMac, 6);
            memcpy(o.m_Src, AdapterMac(n), 6);
            xmit = gatewayChose = true;
        } else if (OwnNic(r->m_NextHop)) {
            if (d != kAllOnes && !IsDirectedBroadcastOf(d, n)) {
                o.m_Nic = n;
                o.m_NextHop = m.GatewayIp;
                o.m_OwnIp = n->m_Ip;
                memcpy(o.m_Src, AdapterMac(n), 6);
                xmit = gatewayChose = true;
            }
        } else if (!xmit) {
            return false;
        }
    }
    if (xmit) {
        Nic* n = gatewayChose ? o.m_Nic : GetAdapterByName(m.XmitToAdapter);
        if (!n)
            return false;
        if (natToIf)
            s2 = n->m_Ip;
        bool broadcast = d == kAllOnes || IsDirectedBroadcastOf(d, n);
        if (up && (broadcast || OwnNic(d))) {
            if (natToIf) {
                ZeLog(1, kNatRefused);
                return false;
            }
            Up(o, n, broadcast);
            if (!broadcast && !n->m_IsWan)
                memcpy(o.m_Src, kPlaceholderMac, 6);
            return true;
        }
        if (gatewayChose)
            return true;
        return RouteDown(o, d, n);
    }
    if (up && d == kAllOnes) {
        CMibII::RouteRec* r = FindBestRoute(s, nullptr);
        Nic* n = r && r->m_NicInfo ? r->m_NicInfo : OwnNic(s);
        if (!n)
            n = NicWithDirectedBroadcast(d);
        if (!n || !n->m_UserPtr)
            return false;
        Up(o, n, true);
        return true;
    }
    if (up) {
        if (Nic* n = NicWithDirectedBroadcast(d)) {
            Up(o, n, true);
            return true;
        }
    }
    if (recvMc) {
        if (!in || !in->m_UserPtr)
            return false;
        if (natToIf) {
            ZeLog(1, "Can't apply NAT for receiving (not routed) multicast connections\n");
            return false;
        }
        Up(o, in, false);
        MulticastMac(d, o.m_Dst);
        return true;
    }
    if (Nic* n = OwnNic(d)) {
        if (!n->m_UserPtr)
            return false;
        if (up && natToIf) {
            ZeLog(1, kNatRefused);
            return false;
        }
        Up(o, n, false);
        return true;
    }
    if (stackMc) {
        if (!in || !in->m_UserPtr)
            return false;
        o.m_Nic = in;
        MulticastMac(d, o.m_Dst);
        memcpy(o.m_Src, AdapterMac(in), 6);
        if (natToIf)
            s2 = in->m_Ip;
        return true;
    }
    if (!RouteDown(o, d, nullptr))
        return false;
    if (natToIf)
        s2 = o.m_Nic->m_Ip;
    return true;
}

int32_t NewTtl(int32_t t, const RuleMatchInfo& m, bool crosses) {
    if (crosses || m.NewTtl > 0)
        return m.NewTtl < 0 ? t - 1 : m.NewTtl > 0 ? m.NewTtl : t;
    return t;
}

// Repeats a broadcast or multicast on the adapters of the rule's list.
void Retranslate(CZeltraneApi& api, CZTIpPacket& d, const RuleMatchInfo& m, CGlobalLock& lock, bool up,
                 bool multicast, const uint8_t* receivedEther, uint32_t s2, uint32_t d2, int32_t ttl,
                 const CQelString& inName) {
    if (!g_pConfig)
        return;
    CZeltrane_Packet* first = d.First();
    if (up && (IsNicMac(receivedEther + 6) || ttl <= 0))
        return;
    const CXmlNames& n = g_pConfig->Names();
    CQelXmlNode root = g_pConfig->GetDocument().GetRootElement();
    CQelXmlNode lists = root.IsNull() ? CQelXmlNode() : root.FindChild(n.AdaptersLists);
    CQelXmlNode list = lists.IsNull() ? CQelXmlNode()
                                      : lists.FindChildByAttribute(n.AdaptersLists_List, CQelString("Name"),
                                                                   m.BroadcastRetranslateTo);
    if (list.IsNull())
        return;
    std::vector<uint8_t> payload(65536);
    d.Gather(payload.data());
    Throttle& throttle = g_Throttles[up ? 0 : 1];
    for (CQelXmlNode a = list.FindChild(CQelString("Adapter")); !a.IsNull(); a = a.NextWithSameName()) {
        CQelString name = a.GetAttribute(CQelString("Name"));
        Nic* nic = GetAdapterByName(name);
        if (!nic || nic->m_IsWan || nic->m_Ip == 0 || !nic->m_UserPtr)
            continue;
        if (up ? nic->GetName() == inName : memcmp(nic->m_Mac, receivedEther + 6, 6) == 0)
            continue;
        uint32_t src = m.NatSet && !m.NatIp ? nic->m_Ip : s2;
        uint32_t dst = multicast ? d2 : (nic->m_Ip | ~nic->m_Mask);
        uint8_t ether[14];
        memcpy(ether, first->m_Frame, 14);
        if (!multicast)
            memcpy(ether, kBroadcastMac, 6);
        memcpy(ether + 6, nic->m_Mac, 6);
        uint8_t ip[60];
        int32_t h = (first->Ip()[0] & 0x0F) * 4;
        memcpy(ip, first->Ip(), size_t(h));
        ZtPut32(ip + 12, src);
        ZtPut32(ip + 16, dst);
        ip[8] = uint8_t(ttl);
        ZtPut16(ip + 6, ZtGet16(ip + 6) & 0x4000);
        FinishIpChecksum(ip);
        int32_t mtu = int32_t(nic->m_UserPtr->m_Info.m_MaxFrameSize);
        if (mtu == 0)
            mtu = 1500;
        CZeltrane_Packet templ = *first;
        templ.m_Header.m_Adapter = nic->m_UserPtr->m_Info.m_AdapterIndex;
        templ.m_Header.m_Status &= ZT_PKT_FROM_TUNNEL;
        templ.m_Header.m_NdisFlags = 0;
        ++throttle.m_Count;
        uint32_t now = PlatformTickCount();
        if (!throttle.m_Any || now - throttle.m_Last > 9999) {
            ZeLog(2, "[%d] %s\n", throttle.m_Count,
                  CQelString::Format("IP: %s retranslation: %I --> %I on adapter %S MTU=%d",
                                     multicast ? "Multicast" : "Broadcast", src, dst, name, mtu)
                      .CStr());
            throttle.m_Count = 0;
            throttle.m_Last = now;
            throttle.m_Any = true;
        }
        CZTIpPacket* copy =
            MakeIpPacket(ZtThePacketPool(), templ, ether, ip, payload.data(), mtu, d.m_PayloadLength);
        if (!copy)
            continue;
        lock.UnLock();
        if (copy->First())
            copy->PutAll(api, m.VpnBroadcastDup);
        lock.Lock();
        ZtThePacketPool().FreeIpPacket(copy);
    }
}

} // namespace

void ZeSetIpHooks(IZeIpHooks* hooks) {
    g_pIpHooks = hooks;
}

void DoIp(CZeltraneApi& api, CZTIpPacket& datagram) {
    CZeltrane_Packet* first = datagram.First();
    if (!first)
        return;
    CGlobalLock lock("DoIp()");
    uint8_t* ip = first->Ip();
    const uint32_t s = ZtGet32(ip + 12), d = ZtGet32(ip + 16);
    const int32_t protocol = ip[9];
    uint8_t ether[14];
    memcpy(ether, first->m_Frame, 14);
    const bool up = first->IsUp();
    const uint32_t tunnel = first->m_Header.m_Status & ZT_PKT_FROM_TUNNEL;
    const bool broadcastMac = first->IsBroadcastDestination();
    const char* way = up ? "recv" : "send";
    const uint32_t inAdapter = first->m_Header.m_Adapter;
    const int32_t receivedTtl = ip[8];
    lock.Lock();

    CQelString inName;
    Nic* in = FindPacketAdapter(*first, inName);
    bool multicast = (d >> 28) == 0xE && in;
    bool recvMc = multicast && up, stackMc = multicast && !up;
    bool ownBack = false;
    if (up) {
        if (Nic* own = OwnNic(s)) {
            if ((broadcastMac || recvMc) && memcmp(ether + 6, own->m_Mac, 6) == 0) {
                ownBack = true;
            } else {
                ZeLog(
                    1, "%s %s\n", way,
                    CQelString::Format("Ip protocol %d: Source Ip = %I, Destination Ip = %I", protocol, s, d)
                        .CStr());
                ZeLog(1, "Deny incoming IP packet with source Ip=%I(our local Ip), source MAC=%:\n", s,
                      ether + 6);
                lock.UnLock();
                ZeDrop(eZeDropOwnSource);
                return;
            }
        } else if (recvMc && !broadcastMac && memcmp(ether + 6, in->m_Mac, 6) == 0) {
            ownBack = true;
        }
    }

    RuleMatchInfo m;
    m.UserLookupIp = s;
    m.SourceAdapterIndex = m.DestinationAdapterIndex = first->m_Header.m_Adapter;
    m.SourceAdapterName = m.DestinationAdapterName = inName;
    CTcpHashKey key{s, d, 0, 0};
    ZeMatchRulesUnlocked(lock, protocol | (broadcastMac ? int32_t(0x80000000) : 0), key, m, true);
    // The adapter table may have changed while the rules judged.
    in = FindPacketAdapter(*first, inName);
    if (multicast && !in) {
        lock.UnLock();
        ZeDrop(eZeDropIpRefused);
        return;
    }
    bool pptp = g_pIpHooks && g_pIpHooks->ProcessPptpGre(first, datagram, key, m);
    if (m.UserOnFinalIp) {
        m.UserLookupIp = d;
        m.UserId = ZeUserOfAddress(d);
    }
    CQelString addresses = CQelString::Format("%I --> %I", s, d);
    if (m.Verdict != RuleMatchInfo::eAllow) {
        if (m.Verdict == RuleMatchInfo::eDeny) {
            ZeLog(1, "Deny %s IP protocol %d %s by %s\n", way, protocol, addresses.CStr(),
                  FormatRuleText(m).CStr());
        } else {
            ZeLog(1, "Reject(deny) %s IP protocol %d %s by %s\n", way, protocol, addresses.CStr(),
                  FormatRuleText(m).CStr());
            m.Verdict = RuleMatchInfo::eDefault;
        }
        if (!(m.HasJournal && m.JournalIfaceNotPrimary))
            Charge(m.HasJournal ? m.JournalName : CQelString("Unknown"), m.UserId, m.UserLookupIp, 0,
                   uint32_t(datagram.GetIpBytes()), !up);
        lock.UnLock();
        ZeDrop(eZeDropIpRefused);
        return;
    }
    if (!pptp)
        ZeLog(2, "Allow %s IP protocol %d %s by %s, %s\n", way, protocol, addresses.CStr(),
              FormatRuleText(m).CStr(), CQelString::Format("%: --> %:", ether + 6, ether).CStr());
    if (ownBack) {
        lock.UnLock();
        datagram.PutAll(api, 0);
        return;
    }

    uint32_t s2 = s, d2 = m.RedirectIpSet ? m.RedirectIp : d;
    Output o;
    if (!ChooseOutput(o, m, up, recvMc, stackMc, in, s, d2, s2) || !o.m_Nic || !o.m_Nic->m_UserPtr) {
        lock.UnLock();
        ZeDrop(eZeDropIpRefused);
        return;
    }
    if (IsDirectedBroadcastOf(s2, NicWithDirectedBroadcast(s2)) && NicWithDirectedBroadcast(d2)) {
        ZeLog(1, "Source and Destination IP are broadcasts: %s, drop packet\n",
              CQelString::Format("%I-->%I, %:-->%:", s2, d2, ether + 6, ether).CStr());
        lock.UnLock();
        ZeDrop(eZeDropBroadcastSource);
        return;
    }
    if (m.NatIpValid && m.NatIp != s)
        s2 = m.NatIp;
    int32_t ttl = NewTtl(receivedTtl, m, up != o.m_Up);
    if (ttl < 1) {
        CTcpHashKey k{s2, d2, 0, 0};
        ZeLog(1, "TTL expired in ip routed packet %s\n", FormatConnTextWithAdapters(k, &m, false).CStr());
        lock.UnLock();
        ZeDrop(eZeDropTtlExpired);
        return;
    }
    CTcpHashKey newKey{d2, s2, 0, 0};
    datagram.RewriteFragments(key, newKey, ttl, false);
    uint32_t outAdapter = o.m_Nic->m_UserPtr->m_Info.m_AdapterIndex;
    first->m_Header.m_Adapter = outAdapter;
    memcpy(first->m_Frame, o.m_Dst, 6);
    memcpy(first->m_Frame + 6, o.m_Src, 6);
    if (memcmp(o.m_Src, kPlaceholderMac, 6) == 0 && o.m_Up)
        ResolveNextHopMac(first->m_Frame + 6, s2, ether + 6, s, o.m_Nic);
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(outAdapter, &mtu)) {
        ZeLog(1, "ip: adapter disappeared, can't get MTU and pass packet.\n");
        lock.UnLock();
        ZeDrop(eZeDropNoOutputAdapter);
        return;
    }
    first->m_Header.m_Status = (o.m_Up ? ZT_PKT_UP : 0) | tunnel;
    first->m_Header.m_NdisFlags = 0;
    if (o.m_NextHop) {
        uint8_t mac[6];
        if (ArpLookup(o.m_NextHop, mac) != 0) {
            ZeLog(3, "IP: Resolving %I...\n", o.m_NextHop);
            // A datagram that fits the adapter waits for the answer (a tunnel's
            // first packets are not lost); a larger one, or one past the
            // queue's bounds (counted there), goes.
            const int32_t length = (ip[0] & 0x0F) * 4 + datagram.m_PayloadLength;
            if (length > mtu)
                ZeDrop(eZeDropNextHopUnresolved);
            else if (g_ArpQueue.Hold(o.m_NextHop, datagram, m.VpnBroadcastDup) && m.HasJournal)
                Charge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(datagram.GetIpBytes()), !o.m_Up);
            if (!g_ArpQueue.Ask(o.m_NextHop, PlatformTickCount())) {
                lock.UnLock();
                return;
            }
            CZeltrane_Packet arp = *first;
            arp.next = arp.prev = nullptr;
            bool made = arp.MakeArpRequest(o.m_OwnIp, o.m_NextHop);
            lock.UnLock();
            if (made)
                api.PutPacket(arp, 0xFFFFFFFF);
            else
                ZeLog(1, "Error making arp packet\n");
            return;
        }
        memcpy(first->m_Frame, mac, 6);
    }
    ZeLog(0, "Passing packet %s IP protocol %d %s by %s, %s\n", o.m_Up ? "recv" : "send", protocol,
          CQelString::Format("%I --> %I", s2, d2).CStr(), FormatRuleText(m).CStr(),
          CQelString::Format("%: --> %:", first->m_Frame + 6, first->m_Frame).CStr());
    if (up && o.m_Up && outAdapter == inAdapter && memcmp(first->m_Frame, kBroadcastMac, 6) == 0)
        memcpy(first->m_Frame + 6, ether + 6, 6);
    int32_t ipLength = (ip[0] & 0x0F) * 4 + datagram.m_PayloadLength;
    RuleMatchInfo copy = m;
    if (ipLength > mtu) {
        std::vector<uint8_t> payload(65536);
        datagram.Gather(payload.data());
        CZTIpPacket* built = MakeIpPacket(ZtThePacketPool(), *first, nullptr, nullptr, payload.data(), mtu,
                                          datagram.m_PayloadLength);
        lock.UnLock();
        if (built && built->First())
            built->PutAll(api, m.VpnBroadcastDup);
        lock.Lock();
        if (built)
            ZtThePacketPool().FreeIpPacket(built);
        lock.UnLock();
    } else {
        lock.UnLock();
        datagram.PutAll(api, m.VpnBroadcastDup);
    }
    memcpy(first->m_Frame + 6, ether + 6, 6);
    lock.Lock();
    if (m.HasJournal)
        Charge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(datagram.GetIpBytes()), !o.m_Up);
    if ((broadcastMac || multicast) && m.BroadcastRetranslateTo.Length() > 0)
        Retranslate(api, datagram, copy, lock, up, multicast, ether, s2, d2, NewTtl(receivedTtl, m, up),
                    inName);
    lock.UnLock();
}
