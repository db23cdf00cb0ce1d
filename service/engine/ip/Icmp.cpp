#include "service/engine/ip/Icmp.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/engine/frame/Arp.h"
#include "service/engine/frame/ArpQueue.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/conn/ConnTables.h"
#include "service/records/base/DropCounters.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/ip/FlowPath.h"
#include "service/engine/ip/RuleJudge.h"
#include "service/engine/frame/MibII.h"
#include "service/engine/ip/NextHop.h"
#include "service/engine/core/PacketLog.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/ZeltraneApi.h"

namespace {

using Nic = CMibII::NicInfo;

// The whole ICMP message of the call, the calling
// thread's own, made at its first use: a thread_local array would be
// static TLS, which the thread library clears for every thread the process
// makes (hundreds of filter threads with many connections), 64 KiB of
// memory each whether the thread uses it or not.
uint8_t* IcmpMessage() {
    thread_local std::unique_ptr<uint8_t[]> t_Buffer;
    if (!t_Buffer)
        t_Buffer.reset(new uint8_t[65536]);
    return t_Buffer.get();
}

CQelString ConnText(const CTcpHashKey& k, const RuleMatchInfo* m) {
    return FormatIcmpConnText(k, m, false);
}

// The source of an error answering an echo: the interface's address, unless
// that is the echo's own source.
uint32_t ErrorSource(uint32_t interfaceIp, uint32_t echoSource, uint32_t echoDestination) {
    if (interfaceIp != echoSource)
        return interfaceIp;
    return echoSource == 0x00000001 ? echoDestination : 0x00000001;
}

// "Time exceeded in transit" for an echo request whose TTL ran out, sent
// from the address of the interface it arrived on. Answers the error's IP
// length, 0 when no interface was found (nothing sent).
int32_t AnswerTimeExceeded(CZeltraneApi& api, CZeltrane_Packet& f, const uint8_t* quoted, uint32_t dup,
                           CZeFlowLock& lock) {
    CQelString name;
    Nic* nic = FindPacketAdapter(f, name);
    if (!nic)
        return 0;
    const uint8_t* ip = f.Ip();
    uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    CTcpHashKey k{src, ErrorSource(nic->m_Ip, src, dst), 0, 0};
    int32_t length = MakeIcmpError(ip, quoted, k, f, 11, 0);
    lock.UnLock();
    if (!api.PutPacket(f, dup))
        ZeDrop(eZeDropPutRefused);
    lock.Lock();
    return length;
}

// Builds the rewritten message from the frame's headers, charges a journal
// that counts on the other adapter, and sends it, or holds it while its next
// hop is resolved; the lock is held again afterwards.
template <class Record>
void BuildAndSend(CZeltraneApi& api, CZeltrane_Packet& f, uint8_t* ip, uint8_t* icmp, int32_t mtu,
                  int32_t len, const RuleMatchInfo& m, const Record& r, bool swap, uint32_t pendingHop,
                  CZeFlowLock& lock) {
    CZTIpPacket* built = MakeIpPacket(ZtThePacketPool(), f, f.m_Frame, ip, icmp, mtu, len);
    if (!built) {
        ZeDrop(eZeDropNoFreeBuffer);
        return;
    }
    ZeChargeLeg(m, true, m.UserId, r.k0.ip_a, uint32_t(built->GetIpBytes()), swap);
    if (pendingHop) {
        ZeHoldForNextHop(api, built, m.VpnBroadcastDup, f, r.m_OwnIp, pendingHop, lock);
        lock.Lock();
        return;
    }
    ZeSendBuilt(api, built, m.VpnBroadcastDup, lock);
}

// An error that quotes a datagram of a UDP flow the gateway forwarded
// (destination unreachable, source quench, time exceeded, parameter
// problem): the quoted datagram becomes the one the flow's other side sent,
// and the error goes to that side the way the flow's own datagrams go, so a
// client behind the translation hears of a closed port at once. True when
// the message was handled here (sent, held or dropped).
bool HandleUdpError(CZeltraneApi& api, CZTIpPacket& packet, uint8_t* icmp, int32_t len, CZeFlowLock& lock) {
    const uint8_t type = icmp[0];
    if (type != 3 && type != 4 && type != 11 && type != 12)
        return false;
    uint8_t* inner = icmp + 8;
    const int32_t ihl = (inner[0] & 0x0F) * 4;
    if (len < 8 + 20 + 8 || ihl < 20 || len < 8 + ihl + 8 || inner[9] != 17)
        return false;
    uint8_t* udp = inner + ihl;
    const uint32_t qs = ZtGet32(inner + 12), qd = ZtGet32(inner + 16);
    const uint16_t qsp = ZtGet16(udp), qdp = ZtGet16(udp + 2);
    CZeltrane_Packet* f = packet.First();
    const bool arrivedUp = f->IsUp();
    // The quoted datagram left the gateway; an answer to it would arrive with
    // the reversed key.
    CTcpHashData hit;
    if ((arrivedUp ? g_hUdpRRedirs : g_hUdpSRedirs).Find(CTcpHashKey{qd, qs, qdp, qsp}, &hit) != 0 || !hit.p)
        return false;
    CUdpConnInfo1* r = hit.Udp();
    RuleMatchInfo& m = r->m_Match;
    // The side the error is for: the quote becomes that side's datagram.
    const CTcpHashKey& to = hit.b == 1 ? r->k0 : r->k1;
    uint8_t* ip = f->Ip();
    const uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    ZeLog(0, "Icmp error %d/%d for udp connection %s\n", int32_t(type), int32_t(icmp[1]),
          FormatConnTextWithAdapters(r->k0, &m, false).CStr());
    RewriteUdpAddresses(inner, udp, CTcpHashKey{qs, qd, qsp, qdp},
                        CTcpHashKey{to.ip_b, to.ip_a, to.port_b, to.port_a}, -1);
    // The error goes to the side's host; one that the quoted destination sent
    // itself comes from the address that side knows it by.
    const uint32_t newSrc = src == qd ? to.ip_b : src;
    const CZeFlowLeg leg = ZeFlowLegOf(*r, hit.b == 1 ? 1 : 0, m);
    const int32_t out = leg.m_Out;
    const bool up = leg.m_Up, swap = leg.m_Swap;
    if (hit.b == 1)
        ZeReturnMacs(*r, *f);
    const int32_t ttl = ZeForwardTtl(ip[8], arrivedUp != up, m.NewTtl);
    if (ttl < 1) {
        ZeLog(1, "TTL expired in icmp error for udp connection %s\n", FormatConnText(r->k0, false).CStr());
        ZeDrop(eZeDropTtlExpired);
        return true;
    }
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(uint32_t(out), &mtu)) {
        ZeLog(1, "icmp: adapter disappeared, can't get MTU and pass packet.\n");
        ZeDrop(eZeDropNoOutputAdapter);
        return true;
    }
    icmp[2] = icmp[3] = 0;
    ZtPut16(icmp + 2, uint16_t(~ChecksumAdd(icmp, len, 0)));
    RewriteIpAddresses(ip, CTcpHashKey{src, dst, 0, 0}, CTcpHashKey{to.ip_a, newSrc, 0, 0}, ttl);
    const int32_t u = m.UserId;
    ZeChargeLeg(m, false, u, r->k0.ip_a, uint32_t(packet.GetIpBytes()), swap);
    f->m_Header.m_Status = (up ? ZT_PKT_UP : 0) | (f->m_Header.m_Status & ZT_PKT_FROM_TUNNEL);
    f->m_Header.m_NdisFlags = 0;
    f->m_Header.m_Adapter = uint32_t(out);
    const uint32_t pendingHop = hit.b == 0 ? ZeResolveK0(*r, *f, "Icmp") : 0;
    BuildAndSend(api, *f, ip, icmp, mtu, len, m, *r, swap, pendingHop, lock);
    return true;
}

// What an error quoting TCP found in the TCP tables (step 5).
struct TcpQuote {
    CTcpConnInfo2* m_pRecord = nullptr;
    int32_t m_Key = -1;
    bool m_Active = false; // that side goes through a congestion-control relay
};

// An error quoting a TCP segment of a translated connection: the quoted
// headers become those of the inner side.
TcpQuote TranslateTcpQuote(uint8_t* icmp, int32_t len, bool arrivedUp) {
    TcpQuote q;
    if (len <= 28)
        return q;
    uint8_t* inner = icmp + 8;
    int32_t ihl = (inner[0] & 0x0F) * 4;
    if (len < 8 + ihl + 8 || inner[9] != 6 || ihl < 20)
        return q;
    uint32_t is = ZtGet32(inner + 12), id = ZtGet32(inner + 16);
    uint8_t* tcp = inner + ihl;
    uint16_t ps = ZtGet16(tcp), pd = ZtGet16(tcp + 2);
    CTcpHashKey look{id, is, pd, ps};
    CTcpHashData hit;
    if ((arrivedUp ? g_hTcpRRedirs : g_hTcpSRedirs).Find(look, &hit) != 0 || !hit.p)
        return q;
    CTcpConnInfo2* r = hit.Tcp();
    const CTcpHashKey& k2 = r->Key(hit.b ^ 1);
    // The quoted segment is one the gateway sent, rewritten from the partner
    // key: it becomes that key's segment again (source k2.ip_a:port_a).
    ZeRewriteTcpQuote(inner, len - 8, CTcpHashKey{is, id, ps, pd},
                      CTcpHashKey{k2.ip_b, k2.ip_a, k2.port_b, k2.port_a});
    icmp[2] = icmp[3] = 0;
    ZtPut16(icmp + 2, uint16_t(~ChecksumAdd(icmp, len, 0)));
    q.m_pRecord = r;
    q.m_Key = hit.b;
    q.m_Active = hit.b < 2 ? r->m_Match.CCPrimary.Taken != 0 : r->m_Match.CCSecondary.Taken != 0;
    return q;
}

// An active side of the TCP record: direction, adapter and MACs that the
// record keeps for the quoted key's partner direction.
void ApplyTcpSide(const TcpQuote& q, CZeltrane_Packet& f) {
    CTcpConnInfo2& r = *q.m_pRecord;
    int32_t out = q.m_Key ^ 1; // the direction the error travels in
    const CTcpConnSide& side = r.m_Side[out >> 1];
    bool up = (out & 1) ? side.m_bK1Up : side.m_bK0Up;
    if (up != f.IsUp()) {
        uint8_t t[6];
        memcpy(t, f.m_Frame, 6);
        memcpy(f.m_Frame, f.m_Frame + 6, 6);
        memcpy(f.m_Frame + 6, t, 6);
    }
    f.m_Header.m_Status = (f.m_Header.m_Status & ZT_PKT_FROM_TUNNEL) | (up ? ZT_PKT_UP : 0);
    f.m_Header.m_NdisFlags = 0;
    switch (out) {
    case 1:
        f.m_Header.m_Adapter = r.m_Side1Adapter;
        memcpy(f.m_Frame, r.m_Side1PeerMac, 6);
        memcpy(f.m_Frame + 6, r.m_Side1OwnMac, 6);
        break;
    case 2:
        if (r.m_bResolveSide2 && r.m_Side2NextHop) {
            uint8_t mac[6];
            if (ArpLookup(r.m_Side2NextHop, mac) == 0) {
                memcpy(r.m_Side2DstMac, mac, 6);
                r.m_Side2NextHop = 0;
            } else {
                ZeLog(0, "DU/case 2: need ArpReq\n");
            }
        }
        if (r.m_Side2Adapter)
            f.m_Header.m_Adapter = r.m_Side2Adapter;
        memcpy(f.m_Frame, r.m_Side2DstMac, 6);
        memcpy(f.m_Frame + 6, r.m_Side2SrcMac, 6);
        break;
    case 3:
        if (r.m_bServerReturnSet) {
            f.m_Header.m_Adapter = r.m_ServerReturn.m_Adapter;
            memcpy(f.m_Frame, r.m_ServerReturn.m_SrcMac, 6);
            memcpy(f.m_Frame + 6, r.m_ServerReturn.m_DstMac, 6);
        } else {
            ZeLog(0, "DU/case 3: need ArpReq\n");
        }
        break;
    default:
        f.m_Header.m_Adapter = r.m_InAdapter[0];
        break;
    }
}

} // namespace

int32_t MakeIcmpError(const uint8_t* ip, const uint8_t* quoted, const CTcpHashKey& k, CZeltrane_Packet& f,
                      uint8_t type, uint8_t code) {
    ZeLog(3, "Making icmp error for %s\n", FormatConnText(k, false).CStr());
    int32_t n = (ip[0] & 0x0F) * 4;
    uint8_t header[60], q[8];
    memcpy(header, ip, size_t(n));
    memcpy(q, quoted, 8);
    uint8_t* out = f.Ip();
    memcpy(out + 28 + n, q, 8);
    memcpy(out + 28, header, size_t(n));
    memset(out, 0, 28);
    out[0] = 0x45;
    ZtPut16(out + 2, uint16_t(n + 36));
    uint16_t id = ++ZtThePacketPool().m_NextIcmpId;
    memcpy(out + 4, &id, 2); // as the counter stands, without byte-order conversion
    out[8] = 64;
    out[9] = 1;
    ZtPut32(out + 12, k.ip_b);
    ZtPut32(out + 16, k.ip_a);
    FinishIpChecksum(out);
    uint8_t* icmp = out + 20;
    icmp[0] = type;
    icmp[1] = code;
    ZtPut16(icmp + 2, uint16_t(~ChecksumAdd(icmp, n + 16, 0)));
    f.m_Header.m_Length = uint32_t(n + 50);
    bool down = f.IsUp();
    f.m_Header.m_Status = (f.m_Header.m_Status & ZT_PKT_FROM_TUNNEL) | (down ? 0 : ZT_PKT_UP);
    f.m_Header.m_NdisFlags = 0;
    Nic* nic = OwnNic(down ? k.ip_b : k.ip_a);
    if (nic && nic->m_UserPtr && nic->m_IsWan) {
        f.m_Header.m_Adapter = nic->m_UserPtr->m_Info.m_AdapterIndex;
        const uint8_t* own = nic->m_UserPtr->m_Info.m_CurrentMac;
        memcpy(f.m_Frame, down ? nic->m_DestMac : own, 6);
        memcpy(f.m_Frame + 6, down ? own : nic->m_DestMac, 6);
    } else {
        uint8_t t[6];
        memcpy(t, f.m_Frame, 6);
        memcpy(f.m_Frame, f.m_Frame + 6, 6);
        memcpy(f.m_Frame + 6, t, 6);
    }
    return n + 36;
}

bool RouteIcmpPacket(CIcmpConnInfo1& r, const CZeltrane_Packet& f, const CTcpHashKey& key, int32_t userId) {
    r.m_Ttl = f.Ip()[8];
    r.k1 = {key.ip_b, key.ip_a, key.port_a, key.port_b};
    if (ZeStartFlowRecord(r, f, key, userId))
        return true;
    return ZeRouteArrivedFlow(r, f, key, "icmp", "route", [&] { return r.KeyText(key); });
}

bool HandlePing(CZeltraneApi& api, CZTIpPacket& packet, CZeFlowLock& lock) {
    CZeltrane_Packet* f = packet.First();
    int32_t len = packet.m_PayloadLength;
    if (!f || len < 8)
        return false;
    packet.Gather(IcmpMessage());
    uint8_t* icmp = IcmpMessage();
    uint8_t* ip = f->Ip();
    const uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    const bool arrivedUp = f->IsUp();
    const uint32_t tunnelBit = f->m_Header.m_Status & ZT_PKT_FROM_TUNNEL;
    CTcpHashKey key;
    int32_t expected;
    uint8_t type = icmp[0];
    if (type == 0 || type == 8) {
        key = {src, dst, ZtGet16(icmp + 4), ZtGet16(icmp + 6)};
        expected = type == 8 ? 0 : 1;
    } else if (type == 3 || type == 11 || type == 12) {
        const uint8_t* inner = icmp + 8;
        int32_t ihl = (inner[0] & 0x0F) * 4;
        if (len < 8 + 20 || len < 8 + ihl + 8 || ihl < 20 || inner[9] != 1 || inner[ihl] != 8)
            return false;
        const uint8_t* echo = inner + ihl;
        key = {ZtGet32(inner + 16), ZtGet32(inner + 12), ZtGet16(echo + 4), ZtGet16(echo + 6)};
        expected = 1;
    } else {
        return false;
    }
    CTcpHashData hit;
    if ((arrivedUp ? g_hPingRRedirs : g_hPingSRedirs).Find(key, &hit) != 0 || hit.b != expected)
        return false;
    CIcmpConnInfo1* r = hit.Icmp();
    r->m_LastUseTick = PlatformTickCount();
    g_IcmpConnInfo1RemoveList.MoveToTail(r);
    RuleMatchInfo& m = r->m_Match;
    ZeLog(0, "Handling icmp packet %s\n", ConnText(r->k0, &m).CStr());
    int32_t u = ZeUserOfAddress(r->k0.ip_a);
    if (u != m.UserId) {
        ZeLog(1, "UserId was changed from %d to %d - dropping packet\n", m.UserId, u);
        g_IcmpConnInfo1RemoveList.Unlink(r);
        delete r;
        ZeDrop(eZeDropUserChanged);
        return true;
    }
    const CZeFlowLeg leg = ZeFlowLegOf(*r, hit.b == 0 ? 0 : 1, m);
    const CTcpHashKey newKey = leg.m_NewKey;
    const int32_t out = leg.m_Out;
    const bool up = leg.m_Up, swap = leg.m_Swap;
    if (hit.b != 0)
        ZeReturnMacs(*r, *f);
    const uint32_t bytes = uint32_t(packet.GetIpBytes());
    ZeChargeLeg(m, false, u, r->k0.ip_a, bytes, swap);
    int32_t ttl = ZeForwardTtl(ip[8], arrivedUp != up, m.NewTtl);
    if (ttl <= 0) {
        ZeLog(1, "TTL expired in ping transmit, replying time exceed error %s\n", ConnText(r->k0, &m).CStr());
        if (hit.b == 0 && type == 8) {
            int32_t length = AnswerTimeExceeded(api, *f, icmp, m.VpnBroadcastDup, lock);
            if (length && m.HasJournal && !m.JournalIfaceNotPrimary)
                ZeCharge(m.JournalName, u, r->k0.ip_a, 0, uint32_t(length), swap);
        }
        ZeDrop(eZeDropTtlExpired);
        return true;
    }
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(uint32_t(out), &mtu)) {
        ZeLog(1, "ping: adapter disappeared, can't get MTU and pass packet.\n");
        ZeDrop(eZeDropNoOutputAdapter);
        return true;
    }
    RewriteIcmpAddresses(ip, icmp, key, newKey, ttl);
    f->m_Header.m_Status = (up ? ZT_PKT_UP : 0) | tunnelBit;
    f->m_Header.m_NdisFlags = 0;
    f->m_Header.m_Adapter = uint32_t(out);
    const uint32_t pendingHop = hit.b == 0 ? ZeResolveK0(*r, *f, "Ping") : 0;
    BuildAndSend(api, *f, ip, icmp, mtu, len, m, *r, swap, pendingHop, lock);
    return true;
}

void DoIcmp(CZeltraneApi& api, CZTIpPacket& packet) {
    CZeFlowLock lock("DoIcmp()");
    CZeltrane_Packet* f = packet.First();
    if (!f || packet.m_PayloadLength < 8) {
        ZeDrop(eZeDropIcmpShort);
        return;
    }
    uint8_t head[8];
    packet.CopyOut(head, 0, 8);
    uint8_t* ip = f->Ip();
    const uint32_t src = ZtGet32(ip + 12), dst = ZtGet32(ip + 16);
    const uint8_t type = head[0], code = head[1];
    const bool arrivedUp = f->IsUp();
    const uint32_t arrivedAdapter = f->m_Header.m_Adapter;
    const bool bcastMac = f->IsBroadcastDestination();
    uint8_t arrivedSrcMac[6];
    memcpy(arrivedSrcMac, f->m_Frame + 6, 6);
    const uint32_t tunnelBit = f->m_Header.m_Status & ZT_PKT_FROM_TUNNEL;
    const int32_t len = packet.m_PayloadLength;
    const uint32_t bytes = uint32_t(packet.GetIpBytes());
    CTcpHashKey key{src, dst, type, code};
    lock.Lock();
    if (HandlePing(api, packet, lock))
        return;
    lock.UnLock();
    packet.Gather(IcmpMessage());
    lock.Lock();

    auto failureEnd = [&](const CIcmpConnInfo1* r) {
        ZeLog(1, "deny/reject icmp: %s\n", ConnText(key, r ? &r->m_Match : nullptr).CStr());
        ZeDrop(eZeDropIcmpRefused);
    };
    CTcpHashData hit;
    bool known;
    if (arrivedUp) {
        if (OwnNic(src)) {
            ZeLog(1, "Deny incoming icmp packet with source Ip=%I(our local Ip), source MAC=%:\n", src,
                  f->m_Frame + 6);
            ZeLog(1, "deny/reject icmp: %s\n", ConnText(key, nullptr).CStr());
            ZeDrop(eZeDropOwnSource);
            return;
        }
        known = g_hIcmpRRedirs.Find(key, &hit) == 0;
    } else {
        known = g_hIcmpSRedirs.Find(key, &hit) == 0;
    }
    if (HandleUdpError(api, packet, IcmpMessage(), len, lock))
        return;
    CIcmpConnInfo1* r = nullptr;
    int32_t keyNo = 0;
    int32_t userId = -1;
    if (!known) {
        userId = ZeUserOfAddress(src);
        r = ZeNewRoutedRecord(
            new (std::nothrow) CIcmpConnInfo1(type == 8), type == 8 ? "Ping request packet" : "ICMP packet",
            [&](CIcmpConnInfo1& made) { return RouteIcmpPacket(made, *f, key, userId); }, userId, src, bytes,
            arrivedUp, eZeDropIcmpRefused);
        if (!r)
            return;
        ZeMatchRulesUnlocked(lock, 1, key, r->m_Match);
        // An echo's record is keyed by its identifier and sequence, in the
        // ping tables: a copy that opened it meanwhile is found there, and
        // this one goes the way of that record.
        if (r->m_bPing && HandlePing(api, packet, lock)) {
            delete r;
            return;
        }
        if ((arrivedUp ? g_hIcmpRRedirs : g_hIcmpSRedirs).Find(key, &hit) == 0) {
            // Another message of the flow opened it meanwhile: this one
            // follows it, as it would have, had the two been judged in turn.
            delete r;
            known = true;
        }
    }
    if (!known) {
        RuleMatchInfo& m = r->m_Match;
        if (type == 8) {
            uint16_t id = ZtGet16(IcmpMessage() + 4), seq = ZtGet16(IcmpMessage() + 6);
            r->k0.port_a = r->k1.port_a = id;
            r->k0.port_b = r->k1.port_b = seq;
        }
        auto refusal = [&] {
            ZeJournalRefusal(m, userId, src, bytes, r->m_bK0InS);
            failureEnd(r);
            delete r;
        };
        if (m.Verdict == RuleMatchInfo::eAllow) {
            if (SelectIcmpNextHop(*r, *f)) {
                bool crosses = (arrivedUp && !r->m_bK1InS) || (!arrivedUp && r->m_bK1InS);
                int32_t t = ZeForwardTtl(r->m_Ttl, crosses, m.NewTtl);
                if (t > 0) {
                    ZeLog(2, "Allow icmp %s connection %s by %s\n", r->m_pKindText, ConnText(key, &m).CStr(),
                          FormatRuleText(m).CStr());
                    if (EZeDropReason full = g_ZeConnBudget.Charge(r->m_Charge, eZeConnIcmp, src);
                        full != eZeDropCount) {
                        ZeCharge(ZeUnknownJournal(), userId, src, bytes, 0, arrivedUp);
                        delete r;
                        ZeDrop(full);
                        return;
                    }
                    if (r->AddToHashes() != 0) {
                        ZeLog(1, "Error adding hash for %s connection %s\n", r->KindName(),
                              ConnText(key, &m).CStr());
                        failureEnd(r);
                        ZeCharge(ZeUnknownJournal(), userId, src, bytes, 0, arrivedUp);
                        delete r;
                        return;
                    }
                    r->m_LastUseTick = PlatformTickCount();
                    g_IcmpConnInfo1RemoveList.AddTail(r);
                    keyNo = 0;
                } else {
                    m.Verdict = 3; // the TTL ran out at the router
                }
            } else {
                ZeLog(1, "Can't apply allowing rule. Rejecting icmp %s connection %s by %s\n", r->m_pKindText,
                      ConnText(key, &m).CStr(), FormatRuleText(m).CStr());
                m.Verdict = RuleMatchInfo::eDefault;
                refusal();
                return;
            }
        }
        if (m.Verdict == RuleMatchInfo::eDeny) {
            ZeLog(1, "Deny icmp %s connection %s by %s\n", r->m_pKindText, ConnText(key, &m).CStr(),
                  FormatRuleText(m).CStr());
            refusal();
            return;
        }
        if (m.Verdict == 3 && type == 8) {
            ZeLog(1, "TTL expired, reject ping request %s by %s\n", ConnText(key, &m).CStr(),
                  FormatRuleText(m).CStr());
            CQelString name;
            if (FindPacketAdapter(*f, name)) {
                int32_t length = AnswerTimeExceeded(api, *f, IcmpMessage(), m.VpnBroadcastDup, lock);
                if (m.HasJournal && !m.JournalIfaceNotPrimary)
                    ZeCharge(m.JournalName, userId, r->k0.ip_a, uint32_t(length), 0, r->m_bK0InS);
                delete r;
                failureEnd(nullptr);
                return;
            }
        }
        if (m.Verdict != RuleMatchInfo::eAllow) {
            if (m.Verdict == 3)
                ZeLog(1, "TTL expired, deny icmp message packet %s by %s\n", ConnText(key, &m).CStr(),
                      FormatRuleText(m).CStr());
            else
                ZeLog(1, "Reject icmp %s connection %s by %s\n", r->m_pKindText, ConnText(key, &m).CStr(),
                      FormatRuleText(m).CStr());
            m.Verdict = RuleMatchInfo::eDefault;
            refusal();
            return;
        }
    } else {
        r = hit.Icmp();
        keyNo = hit.b;
    }

    // 4. A known conversation (or one just hashed).
    RuleMatchInfo& m = r->m_Match;
    int32_t u = ZeUserOfAddress(r->k0.ip_a);
    r->m_LastUseTick = PlatformTickCount();
    g_IcmpConnInfo1RemoveList.MoveToTail(r);
    if (u != m.UserId) {
        ZeLog(1, "UserId was changed from %d to %d - dropping packet\n", m.UserId, u);
        g_IcmpConnInfo1RemoveList.Unlink(r);
        delete r;
        ZeDrop(eZeDropUserChanged);
        return;
    }
    if (HandlePing(api, packet, lock) || type == 8)
        return;
    TcpQuote quote;
    if (type == 3 || (type == 11 && code <= 1))
        quote = TranslateTcpQuote(IcmpMessage(), len, arrivedUp);
    const CZeFlowLeg leg = ZeFlowLegOf(*r, keyNo == 0 ? 0 : 1, m);
    const CTcpHashKey newKey = leg.m_NewKey;
    int32_t out = leg.m_Out;
    bool up = leg.m_Up;
    const bool swap = leg.m_Swap;
    if (keyNo == 0 && quote.m_pRecord) {
        // an error about a TCP connection goes back out the way it came
        out = int32_t(arrivedAdapter);
        up = arrivedUp;
    } else if (keyNo != 0 && !quote.m_Active) {
        ZeReturnMacs(*r, *f);
    }
    if (ip[8] <= 1) {
        ZeLog(1, "TTL expired in icmp connection %s\n", ConnText(key, &m).CStr());
        ZeDrop(eZeDropTtlExpired);
        return;
    }
    int32_t ttl = ip[8] - 1;
    ZeChargeLeg(m, false, u, r->k0.ip_a, bytes, swap);
    if (quote.m_Active) {
        ApplyTcpSide(quote, *f);
        out = int32_t(f->m_Header.m_Adapter);
        up = f->IsUp();
    }
    int32_t mtu = 1500;
    if (!ZeAdapterMtu(uint32_t(out), &mtu)) {
        ZeLog(1, "icmp: adapter disappeared, can't get MTU and pass packet.\n");
        ZeDrop(eZeDropNoOutputAdapter);
        return;
    }
    if (quote.m_Active) {
        const CTcpHashKey& k2 = quote.m_pRecord->Key(quote.m_Key ^ 1);
        // To the inner host that sent the quoted segment; the source stays.
        RewriteIpAddresses(ip, key, CTcpHashKey{k2.ip_a, ZtGet32(ip + 12), 0, 0}, ttl);
        ZeLog(0, "final: DU: SubstIcmpR: %s\n",
              CQelString::Format("%s %I:%d-->%I:%d, %:-->%:", up ? "IR" : "Send", ZtGet32(ip + 12), 0,
                                 ZtGet32(ip + 16), 0, f->m_Frame + 6, f->m_Frame)
                  .CStr());
    } else {
        RewriteIpAddresses(ip, key, newKey, ttl);
    }
    if (!quote.m_pRecord) {
        f->m_Header.m_Status = (up ? ZT_PKT_UP : 0) | tunnelBit;
        f->m_Header.m_Adapter = uint32_t(out);
    }
    f->m_Header.m_NdisFlags = 0;
    const uint32_t pendingHop = keyNo == 0 && !quote.m_pRecord ? ZeResolveK0(*r, *f, "Icmp") : 0;
    CZTIpPacket* built = MakeIpPacket(ZtThePacketPool(), *f, f->m_Frame, ip, IcmpMessage(), mtu, len);
    if (!built) {
        ZeDrop(eZeDropNoFreeBuffer);
        return;
    }
    ZeChargeLeg(m, true, u, r->k0.ip_a, uint32_t(built->GetIpBytes()), swap);
    if (pendingHop) {
        ZeHoldForNextHop(api, built, m.VpnBroadcastDup, *f, r->m_OwnIp, pendingHop, lock);
        return;
    }
    if (arrivedUp && up && uint32_t(out) == arrivedAdapter && bcastMac)
        built->SetSrcMac(arrivedSrcMac);
    ZeSendBuilt(api, built, m.VpnBroadcastDup, lock);
}

void ZeRewriteTcpQuote(uint8_t* inner, int32_t quoted, const CTcpHashKey& o, const CTcpHashKey& n) {
    const int32_t ihl = (inner[0] & 0x0F) * 4;
    uint8_t* tcp = inner + ihl;
    if (quoted >= ihl + 18) { // the quote holds the TCP checksum: kept right for the new key
        RewriteTcpAddresses(inner, tcp, o, n, -1);
        return;
    }
    ZtPut16(tcp, n.port_b);
    ZtPut16(tcp + 2, n.port_a);
    RewriteIpAddresses(inner, o, n, -1);
}
