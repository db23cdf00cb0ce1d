#include "service/engine/ip/Udp.h"

#include <cstring>
#include <memory>

#include "foundation/net/ZTNotify.h"
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/ArpQueue.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/conn/ConnTables.h"
#include "service/engine/dnsdhcp/Dhcp.h"
#include "service/engine/dnsdhcp/DnsIdna.h"
#include "service/engine/dnsdhcp/DnsLog.h"
#include "service/engine/dnsdhcp/DnsResponder.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/ip/FlowPath.h"
#include "service/engine/ip/RuleJudge.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/NextHop.h"
#include "service/engine/core/PacketLog.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PktThread.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

std::vector<ZeRasTestMacPair> g_RasTestMacPairs;
std::unordered_set<uint32_t> g_RasServerIps;
int32_t g_nRasTestPass = 0;

void ZeSendBuilt(CZeltraneApi& api, CZTIpPacket* built, uint32_t flags, CZeFlowLock& lock) {
    lock.UnLock();
    if (built->First() && !built->PutAll(api, flags))
        ZeDrop(eZeDropPutRefused);
    lock.Lock();
    ZtThePacketPool().FreeIpPacket(built);
}

namespace {

using Nic = CMibII::NicInfo;
const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool IsMulticast(uint32_t a) {
    return (a >> 28) == 0xE;
}

// The joined UDP datagram of the call (header and payload), the calling
// thread's own, made at its first use: a thread_local array would be
// static TLS, which the thread library clears for every thread the process
// makes (hundreds of filter threads with many connections), 64 KiB of
// memory each whether the thread uses it or not.
uint8_t* UdpWork() {
    thread_local std::unique_ptr<uint8_t[]> t_Buffer;
    if (!t_Buffer)
        t_Buffer.reset(new uint8_t[65536]);
    return t_Buffer.get();
}

// The throttles of the retranslation message: broadcasts from the LAN, and
// from the router's stack.
struct Throttle {
    int32_t m_Count = 0;
    uint32_t m_Last = 0;
    bool m_Any = false;
};
Throttle g_RetranslateThrottle[2];

// A DHCP datagram that stays on its link: from the wire to the host, one
// for the adapter (the broadcast address, the adapter's directed broadcast
// or its own address, or any while the adapter has no address yet: a lease
// is being taken); from the host to the wire, one the adapter sends itself
// (from its own address or from 0.0.0.0). One that the host would forward
// to another link, or that another link forwarded here, is not.
bool IsDhcpOnItsLink(const CZeltrane_Packet& f, uint32_t src, uint32_t dst) {
    CQelString name;
    const Nic* nic = FindPacketAdapter(f, name);
    if (!nic)
        return false;
    if (!f.IsUp())
        return src == 0 || src == nic->m_Ip;
    const uint32_t directed = nic->m_Mask ? (nic->m_Ip | ~nic->m_Mask) : 0xFFFFFFFF;
    return dst == 0xFFFFFFFF || dst == directed || dst == nic->m_Ip || nic->m_Ip == 0;
}

// 2. The WAN line probe: the dial-up interface learns its two MACs. Takes
// and releases the lock itself; the probe is consumed.
void WanMacProbe(CZeltraneApi& api, CZeltrane_Packet& f, uint32_t src, uint32_t dst, CZeFlowLock& lock) {
    lock.Lock();
    Nic* nic = OwnNic(src);
    if (!nic || !nic->m_IsWan || !g_RasServerIps.count(dst)) {
        ZeLog(1, "Can't find wan nic with %s\n",
              CQelString::Format("client Ip=%I, server Ip=%I", src, dst).CStr());
        lock.UnLock();
        ZeDrop(eZeDropAnsweredHere);
        return;
    }
    int32_t n = 0;
    for (const ZeRasTestMacPair& pair : g_RasTestMacPairs) {
        if (pair.m_Client == src && pair.m_Server == dst)
            break;
        if (pair.m_Server == dst && pair.m_Client != src)
            ++n;
    }
    ZTWanUpLink links[256];
    int32_t count = nic->m_UserPtr ? api.GetWanUpLinks(nic->m_UserPtr->m_Info.m_AdapterIndex, links, 256) : 0;
    bool taken = false;
    int32_t pairs = int32_t(g_RasTestMacPairs.size());
    auto dump = [&](const char* prefix, const ZTWanUpLink& l) {
        CQelString line = CQelString::Format("%s (IPs=%I, IPd=%I)", prefix, src, dst);
        for (uint32_t i = 0; i + 4 <= l.m_ProtocolDataLength && i + 4 <= sizeof l.m_ProtocolData; i += 4)
            line = CQelString::Format("%S, %I", line, ZtGet32(l.m_ProtocolData + i));
        line = CQelString::Format("%S, %:", line, l.m_RemoteAddress);
        ZeLog(0, "%s\n", line.CStr());
    };
    for (int32_t i = count > pairs ? count - pairs : 0; i < count; ++i) {
        if (taken) {
            dump("Test(PostProcessing dump): ", links[i]);
            continue;
        }
        dump("Test: ", links[i]);
        if (links[i].m_ProtocolDataLength >= 20 && ZtGet32(links[i].m_ProtocolData + 16) == dst) {
            if (n == 0) {
                memcpy(nic->m_DestMac, links[i].m_RemoteAddress, 6);
                memcpy(nic->m_Mac, f.m_Frame + 6, 6);
                taken = true;
            } else {
                --n;
                ZeLog(0, "Skipping...\n");
            }
        }
    }
    if (!taken) {
        memcpy(nic->m_DestMac, f.m_Frame, 6);
        memcpy(nic->m_Mac, f.m_Frame + 6, 6);
        ZeLog(0, "Warning: Old style of getting WAN MACs is used !!!\n");
    }
    if (nic->m_UserPtr)
        memcpy(nic->m_UserPtr->m_Info.m_CurrentMac, nic->m_Mac, 6);
    ZeLog(3, "%s %s\n", nic->m_PhonebookEntry.CStr(),
          CQelString::Format("WAN MacAddr autodetect: %: --> %:, var=%d", f.m_Frame + 6, f.m_Frame,
                             g_nRasTestPass)
              .CStr());
    lock.UnLock();
    PostZTNotify(0x300, CQelString(""));
    ZeDrop(eZeDropAnsweredHere);
}

// 9. Copies of a broadcast or multicast on the adapters of the rule's list.
void Retranslate(CZeltraneApi& api, CZeltrane_Packet& f, const RuleMatchInfo& m, const uint8_t* arrivedSrcMac,
                 bool arrivedUp, bool multicast, const CTcpHashKey& now, int32_t ttl, int32_t udpLength,
                 CZeFlowLock& lock) {
    CQelString skip;
    if (arrivedUp) {
        for (const auto& nic : g_MibII.m_NicList)
            if (memcmp(nic->m_Mac, arrivedSrcMac, 6) == 0)
                return;
        skip = m.SourceAdapterName;
    } else {
        for (const auto& nic : g_MibII.m_NicList)
            if (memcmp(nic->m_Mac, f.m_Frame + 6, 6) == 0)
                skip = nic->GetName();
    }
    if (!g_pConfig)
        return;
    const CXmlNames& n = g_pConfig->Names();
    CQelXmlNode root = g_pConfig->GetDocument().GetRootElement();
    CQelXmlNode lists = root.IsNull() ? CQelXmlNode() : root.FindChild(n.AdaptersLists);
    CQelXmlNode list = lists.IsNull() ? CQelXmlNode()
                                      : lists.FindChildByAttribute(n.AdaptersLists_List, n.AdapterList_Name,
                                                                   m.BroadcastRetranslateTo);
    if (list.IsNull())
        return;
    CTcpHashKey key = now;
    f.m_Header.m_Status &= ZT_PKT_FROM_TUNNEL; // copies travel down
    Throttle& th = g_RetranslateThrottle[arrivedUp ? 0 : 1];
    for (CQelXmlNode a = list.FindChild(n.AdapterList_Adapter); !a.IsNull(); a = a.NextWithSameName()) {
        CQelString name = a.GetAttribute(n.AdapterList_Adapter_Name);
        Nic* c = GetAdapterByName(name);
        if (!c || c->m_IsWan || c->GetName() == skip || !c->m_Ip)
            continue;
        uint32_t s = m.NatSet && !m.NatIp ? c->m_Ip : key.ip_a;
        uint32_t d = multicast ? key.ip_b : (c->m_Ip | ~c->m_Mask);
        CTcpHashKey next{d, s, key.port_b, key.port_a}; // reverse orientation
        RewriteUdpAddresses(f.Ip(), UdpWork(), key, next, ttl);
        key = {s, d, key.port_a, key.port_b};
        memcpy(f.m_Frame + 6, c->m_Mac, 6);
        if (!multicast)
            memcpy(f.m_Frame, kBroadcastMac, 6);
        if (!c->m_UserPtr)
            continue;
        int32_t mtu = int32_t(c->m_UserPtr->m_Info.m_MaxFrameSize);
        if (mtu == 0)
            mtu = 1500;
        f.m_Header.m_Adapter = c->m_UserPtr->m_Info.m_AdapterIndex;
        ++th.m_Count;
        uint32_t tick = PlatformTickCount();
        if (!th.m_Any || tick - th.m_Last > 9999) {
            ZeLog(2, "[%d] %s\n", th.m_Count,
                  CQelString::Format("%s retranslation: %I:%d --> %I:%d on adapter %S MTU=%d",
                                     multicast ? "Multicast" : "Broadcast", s, int32_t(key.port_a), d,
                                     int32_t(key.port_b), name, mtu)
                      .CStr());
            th.m_Count = 0;
            th.m_Last = tick;
            th.m_Any = true;
        }
        CZTIpPacket* copy = MakeIpPacket(ZtThePacketPool(), f, f.m_Frame, f.Ip(), UdpWork(), mtu, udpLength);
        if (copy)
            ZeSendBuilt(api, copy, m.VpnBroadcastDup, lock);
    }
}

} // namespace

bool RouteUdpPacket(CUdpConnInfo1& r, const CZeltrane_Packet& f, const CTcpHashKey& key, int32_t userId) {
    r.m_Ttl = int32_t(f.Ip()[8]) - 1;
    r.k1 = {key.ip_b, key.ip_a, key.port_b, key.port_a};
    if (ZeStartFlowRecord(r, f, key, userId))
        return true;
    RuleMatchInfo& m = r.m_Match;
    if ((IsMulticast(key.ip_b) && IsInterfaceIp(key.ip_a)) || f.IsBroadcastDestination()) {
        r.m_Kind = 1;
        r.m_pKindText = "recv";
        m.DestinationAdapterIndex = m.SourceAdapterIndex;
        m.DestinationAdapterName = m.SourceAdapterName;
        return true;
    }
    return ZeRouteArrivedFlow(r, f, key, "udp", IsMulticast(key.ip_b) ? "recv multicast" : "route",
                              [&] { return FormatConnTextWithAdapters(key, &m, false); });
}

void DoUdp(CZeltraneApi& api, CZTIpPacket& packet) {
    CZeFlowLock lock("DoUdp()");
    CZeltrane_Packet* f = packet.First();
    if (!f || packet.m_PayloadLength < 8) {
        ZeDrop(eZeDropUdpMalformed);
        return;
    }
    uint8_t* ip = f->Ip();
    uint8_t header[8];
    packet.CopyOut(header, 0, 8);
    const uint16_t srcPort = ZtGet16(header), dstPort = ZtGet16(header + 2);
    int32_t udpLength = ZtGet16(header + 4);
    // A length below the header's own would make every later length wrong.
    if (udpLength > packet.m_PayloadLength || udpLength < 8) {
        ZeDrop(eZeDropUdpMalformed);
        return;
    }
    const uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    CTcpHashKey key{src, dst, srcPort, dstPort};

    // 2. The WAN line probe.
    if (dstPort == 10001 && !f->IsUp() && udpLength == 18) {
        uint8_t text[10];
        packet.CopyOut(text, 8, 18);
        if (memcmp(text, "RasTestMac", 10) == 0) {
            WanMacProbe(api, *f, src, dst, lock);
            return;
        }
    }
    // 3. DHCP on its own link bypasses the rules; anything else on its ports
    // is judged like any datagram.
    if (((srcPort == 67 && dstPort == 68) || (srcPort == 68 && dstPort == 67)) &&
        IsDhcpOnItsLink(*f, src, dst)) {
        ZeLog(2, "Auto pass dhcp: %s %s\n", FormatConnText(key, false).CStr(),
              CQelString::Format("%: --> %:", f->m_Frame + 6, f->m_Frame).CStr());
        if (!DoDhcp(api, packet) && !packet.PutAll(api, uint32_t(-1)))
            ZeDrop(eZeDropPutRefused);
        return;
    }

    // 4. Classification.
    packet.Gather(UdpWork());
    lock.Lock();
    const uint32_t tunnelBit = f->m_Header.m_Status & ZT_PKT_FROM_TUNNEL;
    const bool arrivedUp = f->IsUp();
    const uint32_t arrivedAdapter = f->m_Header.m_Adapter;
    uint8_t arrivedSrcMac[6];
    memcpy(arrivedSrcMac, f->m_Frame + 6, 6);
    const bool bcastMac = f->IsBroadcastDestination();
    bool mcastRecv = false, mcastSend = false;
    CQelString name;
    if (IsMulticast(dst) && FindPacketAdapter(*f, name)) {
        mcastRecv = arrivedUp;
        mcastSend = !arrivedUp;
    }
    bool ownBack = false; // the router's own broadcast or multicast coming back
    CTcpHashData hit;
    bool known = false;
    if (arrivedUp) {
        if (Nic* own = OwnNic(src)) {
            if ((bcastMac || mcastRecv) && memcmp(f->m_Frame + 6, own->m_Mac, 6) == 0) {
                ownBack = true;
            } else {
                ZeLog(1, "Deny incoming udp packet =%s (with our local Ip), source MAC=%: , dest MAC=%:\n",
                      FormatConnText(key, false).CStr(), f->m_Frame + 6, f->m_Frame);
                ZeLog(1, "deny/reject udp: %s\n", FormatConnText(key, false).CStr());
                ZeDrop(eZeDropOwnSource);
                return;
            }
        } else if (mcastRecv && !bcastMac) {
            Nic* in = FindPacketAdapter(*f, name);
            ownBack = in && memcmp(f->m_Frame + 6, in->m_Mac, 6) == 0;
        }
        known = !bcastMac && g_hUdpRRedirs.Find(key, &hit) == 0;
    } else {
        known = !bcastMac && g_hUdpSRedirs.Find(key, &hit) == 0;
    }

    CUdpConnInfo1* rec = nullptr;
    bool temporary = false;
    int32_t keyNo = 0;
    const uint32_t bytes = uint32_t(packet.GetIpBytes());
    // The end of a refused flow: its line, the record gone, the datagram dropped.
    auto refuse = [&](CUdpConnInfo1* r) {
        ZeLog(1, "deny/reject udp: %s\n",
              FormatConnTextWithAdapters(key, r ? &r->m_Match : nullptr, false).CStr());
        delete r;
        ZeDrop(eZeDropUdpRefused);
    };
    if (!known) {
        // 6. A new connection.
        int32_t userId = ZeUserOfAddress(src);
        rec = ZeNewRoutedRecord(
            new (std::nothrow) CUdpConnInfo1, "UdpConnInfo",
            [&](CUdpConnInfo1& made) { return RouteUdpPacket(made, *f, key, userId); }, userId, src, bytes,
            arrivedUp, eZeDropUdpRefused);
        if (!rec)
            return;
        RuleMatchInfo& m = rec->m_Match;
        ZeMatchRulesUnlocked(lock, bcastMac ? int32_t(0x80000011) : 17, key, m);
        // Another datagram of the flow may have opened it meanwhile: this one
        // follows it, as it would have, had the two been judged in turn.
        if (!bcastMac && (arrivedUp ? g_hUdpRRedirs : g_hUdpSRedirs).Find(key, &hit) == 0) {
            delete rec;
            rec = hit.Udp();
            keyNo = hit.b;
            known = true;
        } else if (m.Verdict == RuleMatchInfo::eAllow) {
            CQelString why;
            if (!SelectNextHop(*rec, *f, why)) {
                if (why.Length())
                    why = CQelString::Format("udp algorithm explanation: %S", why);
                ZeLog(1, "Can't apply allowing rule. Rejecting udp %s connection %s by %s\n%S",
                      rec->m_pKindText, FormatConnTextWithAdapters(key, &m, false).CStr(),
                      FormatRuleText(m).CStr(), why);
                m.Verdict = RuleMatchInfo::eDefault;
                ZeJournalRefusal(m, userId, src, bytes, rec->m_bK0InS);
                refuse(rec);
                return;
            }
            ZeLog(2, "Allow udp %s connection %s by %s%s\n", rec->m_pKindText,
                  FormatConnTextWithAdapters(key, &m, false).CStr(), FormatRuleText(m).CStr(),
                  IsMulticast(dst) ? CQelString::Format(", %: --> %:", f->m_Frame + 6, f->m_Frame).CStr()
                                   : "");
        } else {
            if (m.Verdict == RuleMatchInfo::eDeny) {
                ZeLog(1, "Deny udp %s connection %s by %s\n", rec->m_pKindText,
                      FormatConnTextWithAdapters(key, &m, false).CStr(), FormatRuleText(m).CStr());
            } else {
                ZeLog(1, "Reject udp %s connection %s by %s\n", rec->m_pKindText,
                      FormatConnTextWithAdapters(key, &m, false).CStr(), FormatRuleText(m).CStr());
                m.Verdict = RuleMatchInfo::eDefault;
            }
            ZeJournalRefusal(m, userId, src, bytes, rec->m_bK0InS);
            delete rec;
            rec = nullptr;
            refuse(nullptr);
            return;
        }
    } else {
        rec = hit.Udp();
        keyNo = hit.b;
    }

    // 6.5 and 7: the IDNA rewriter and the DNS responder.
    if (AutoConvertIDNA(packet, key, rec->m_Match)) {
        f = packet.First();
        ip = f->Ip();
        packet.CopyOut(header, 0, 8);
        udpLength = ZtGet16(header + 4);
        if (udpLength > packet.m_PayloadLength || udpLength < 8) {
            if (!known)
                delete rec;
            ZeDrop(eZeDropUdpMalformed);
            return;
        }
        packet.Gather(UdpWork());
    }
    if (DnsResponder(packet, key, rec->m_Match)) {
        if (!known)
            delete rec;
        ZeDrop(eZeDropAnsweredHere);
        return;
    }
    if (!known) {
        const RuleMatchInfo& m = rec->m_Match;
        if (!bcastMac && (m.SplitterIndex == -1 || m.Bidirectional)) {
            // Past the bounds of the records the flow is refused; the budget logs it.
            if (EZeDropReason full = g_ZeConnBudget.Charge(rec->m_Charge, eZeConnUdp, src);
                full != eZeDropCount) {
                ZeCharge(ZeUnknownJournal(), m.UserId, src, bytes, 0, arrivedUp);
                delete rec;
                ZeDrop(full);
                return;
            }
            if (rec->AddToHashes() != 0) {
                ZeLog(1, "Error adding hash for connection %s\n",
                      FormatConnTextWithAdapters(key, &m, false).CStr());
                ZeLog(1, "deny/reject udp: %s\n", FormatConnTextWithAdapters(key, &m, false).CStr());
                ZeCharge(ZeUnknownJournal(), m.UserId, src, bytes, 0, arrivedUp);
                delete rec;
                ZeDrop(eZeDropUdpRefused);
                return;
            }
            rec->m_LastUseTick = PlatformTickCount();
            g_UdpConnInfo1RemoveList.AddTail(rec);
        } else {
            temporary = true;
        }
    }

    // 8. Forwarding.
    auto endTemporary = [&] {
        if (temporary) {
            delete rec;
            rec = nullptr;
        }
    };
    int32_t u = ZeUserOfAddress(rec->k0.ip_a);
    if (!temporary) {
        rec->m_LastUseTick = PlatformTickCount();
        g_UdpConnInfo1RemoveList.MoveToTail(rec);
    }
    RuleMatchInfo& m = rec->m_Match;
    if (u != m.UserId) {
        ZeLog(1, "UserId was changed from %d to %d - dropping packet\n", m.UserId, u);
        g_UdpConnInfo1RemoveList.Unlink(rec);
        delete rec;
        ZeDrop(eZeDropUserChanged);
        return;
    }
    if (m.Verdict == RuleMatchInfo::eAllow && ownBack) {
        endTemporary();
        lock.UnLock();
        if (!packet.PutAll(api, 0))
            ZeDrop(eZeDropPutRefused);
        return;
    }
    const CZeFlowLeg leg = ZeFlowLegOf(*rec, keyNo == 0 ? 0 : 1, m);
    const CTcpHashKey newKey = leg.m_NewKey;
    const int32_t out = leg.m_Out;
    const bool up = leg.m_Up, swap = leg.m_Swap;
    if (keyNo != 0) {
        ZeReturnMacs(*rec, *f);
        if (!(rec->m_UdpFlags & 1)) {
            rec->m_UdpFlags |= 1;
            ZeLogDetail(2, "Allow reverse dynamic rule udp %s connection %s by %s\n",
                        up ? "indicate recv" : "send/route", FormatConnText(key, false).CStr(),
                        FormatRuleText(m).CStr());
        }
    }
    const bool crosses = arrivedUp != up;
    int32_t ttl = ZeForwardTtl(ip[8], crosses, m.NewTtl);
    if (ttl < 1) {
        ZeLog(1, "TTL expired in udp connection %s\n", FormatConnTextWithAdapters(key, &m, false).CStr());
        endTemporary();
        ZeDrop(eZeDropTtlExpired);
        return;
    }
    ZeChargeLeg(m, false, u, rec->k0.ip_a, bytes, swap);
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(uint32_t(out), &mtu)) {
        ZeLog(1, "udp: adapter disappeared, can't get MTU and pass packet.\n");
        endTemporary();
        ZeDrop(eZeDropNoOutputAdapter);
        return;
    }
    RewriteUdpAddresses(ip, UdpWork(), key, newKey, ttl);
    f->m_Header.m_Status = (up ? ZT_PKT_UP : 0) | tunnelBit;
    f->m_Header.m_NdisFlags = 0;
    f->m_Header.m_Adapter = uint32_t(out);
    // the next hop whose MAC is still to be asked for
    const uint32_t pendingHop = keyNo == 0 ? ZeResolveK0(*rec, *f, "UDP") : 0;
    CZTIpPacket* built = MakeIpPacket(ZtThePacketPool(), *f, f->m_Frame, ip, UdpWork(), mtu, udpLength);
    if (!built) {
        endTemporary();
        ZeDrop(eZeDropNoFreeBuffer);
        return;
    }
    ZeChargeLeg(m, true, u, rec->k0.ip_a, uint32_t(built->GetIpBytes()), swap);
    if (m.Filter == "DNS")
        DumpDns(*built, rec->k0.ip_a, rec->k0.ip_b, m.UserId);
    if (arrivedUp && up && uint32_t(out) == arrivedAdapter && bcastMac)
        built->SetSrcMac(rec->m_FirstSrcMac);
    if (pendingHop) {
        // The datagram waits for the answer; the frame asks the question.
        uint32_t own = rec->m_OwnIp, dup = m.VpnBroadcastDup;
        endTemporary();
        ZeHoldForNextHop(api, built, dup, *f, own, pendingHop, lock);
        return;
    }
    bool multicast = mcastRecv || mcastSend;
    if ((bcastMac || multicast) && m.BroadcastRetranslateTo.Length()) {
        RuleMatchInfo copy = m;
        CTcpHashKey now{ZtGet32(ip + 12), ZtGet32(ip + 16), ZtGet16(UdpWork()), ZtGet16(UdpWork() + 2)};
        endTemporary();
        ZeSendBuilt(api, built, copy.VpnBroadcastDup, lock);
        Retranslate(api, *f, copy, arrivedSrcMac, arrivedUp, multicast, now, ttl, udpLength, lock);
        return;
    }
    uint32_t dup = m.VpnBroadcastDup;
    // The record is not touched while the lock is released; a temporary one
    // goes before.
    endTemporary();
    ZeSendBuilt(api, built, dup, lock);
}
