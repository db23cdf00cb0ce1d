#include "service/engine/TcpPath.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/core/QelWin32Locker.h"
#include "service/config/Config.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/AntiSynFlood.h"
#include "service/engine/Arp.h"
#include "service/engine/Checksum.h"
#include "service/engine/ConnTables.h"
#include "service/engine/DropCounters.h"
#include "service/engine/EngineLog.h"
#include "service/engine/FastPath.h"
#include "service/engine/Journals.h"
#include "service/engine/MibII.h"
#include "service/engine/PacketLock.h"
#include "service/engine/PacketLog.h"
#include "service/engine/PacketPool.h"
#include "service/engine/PktThread.h"
#include "service/engine/PortalMark.h"
#include "service/engine/TcpHandOver.h"
#include "service/engine/TcpReset.h"
#include "service/engine/TcpSetup.h"
#include "service/engine/VpnNetwork.h"
#include "service/engine/ZeltraneApi.h"
#include "service/config/XmlNames.h"
#include "service/tcpfilter/ExpectedConnection.h"
#include "service/tcpfilter/relay/AddressPortPool.h"
#include "service/tcpfilter/relay/CCControlConnection.h"

uint32_t g_VpnServerIp = 0;
uint16_t g_VpnServerPort = 0;

namespace {

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;
// The kept SYN: its packet header, the Ethernet header and IP and TCP headers
// of at most 60 bytes each.
constexpr size_t kKeptSynRoom = sizeof(ZTPacketHeader) + 14 + 60 + 60;

using CLock = CZePacketLock;

// One TCP datagram as DoTcp sees it.
struct CSegment {
    CZeltraneApi& m_Api;
    CZTIpPacket& m_Datagram;
    CZeltrane_Packet& m_First;
    uint8_t* m_Ip;
    uint8_t* m_Tcp;
    bool m_bRecv;         // from an adapter
    uint32_t m_TunnelBit; // carried into every frame sent on
    CTcpHashKey m_Key;
    uint8_t m_Header[60]; // the TCP header copy (options only when read)
    int32_t m_HeaderLength;
    int32_t m_IpSize;    // every fragment's frame less the Ethernet header
    int32_t m_SegLength; // transport bytes of the whole datagram
    uint8_t Flags() const { return m_Header[13]; }
    uint32_t Seq() const { return ZtGet32(m_Header + 4); }
    uint32_t AckNo() const { return ZtGet32(m_Header + 8); }
    uint8_t Dir() const { return m_bRecv ? 1 : 0; }
};

CQelString JournalOf(const RuleMatchInfo& m) {
    return m.HasJournal ? m.JournalName : CQelString("Unknown");
}

CQelString KeyText(const CTcpHashKey& k) {
    return FormatConnText(k, false);
}

void Drop(EZeDropReason reason) {
    ZeDrop(reason);
}

// The reset of a segment made in its first frame and charged, under the lock.
void MakeChargedReset(CSegment& s, const CQelString& journal, int32_t user, uint32_t userIp,
                      uint8_t direction, bool charge, bool second) {
    int32_t len = MakeTcpReset(s.m_Ip, s.m_Header, s.m_Key, s.m_First);
    if (charge)
        ZeCharge(journal, user, userIp, second ? 0 : uint32_t(len), second ? uint32_t(len) : 0, direction);
}

// The reset of a segment in its first frame, charged, and sent once the lock
// is released.
void AnswerWithReset(CSegment& s, CLock& lock, const CQelString& journal, int32_t user, uint32_t userIp,
                     uint8_t direction, bool charge, uint32_t flags, bool second = false) {
    MakeChargedReset(s, journal, user, userIp, direction, charge, second);
    lock.UnLock();
    s.m_Api.PutPacket(s.m_First, flags);
}

// C. A segment of no connection that is not a pure SYN.
void NoConnection(CSegment& s, CLock& lock) {
    ZeCharge("Unknown", ZeUserOfAddress(s.m_Key.ip_a), s.m_Key.ip_a, uint32_t(s.m_IpSize), 0, s.Dir());
    lock.UnLock();
    uint8_t f = s.Flags();
    CQelString flags = TcpFlagsText(s.m_Header), conn = KeyText(s.m_Key);
    if (f & kRst) {
        ZeLog(1, "deny tcp RST pkt. Flags=%s, %s\n", flags.CStr(), conn.CStr());
        return Drop(eZeDropTcpUnknownRst);
    }
    if (s.m_bRecv) {
        const char *f1 = flags.CStr(), *f2 = conn.CStr();
        // Read without the lock: the switches of one applied configuration.
        const ZtPacketSwitches sw = ZtCurrentPacketSwitches();
        bool blocked = true;
        if (f == 0 && sw.m_TcpNullScanBlock)
            ZeLog(1, "Deny tcp NULL scan packet: flags %s, connection %s\n", f1, f2);
        else if (f == 0x10 && sw.m_TcpAckScanBlock)
            ZeLog(1, "Deny tcp ACK scan packet: flags %s, connection %s\n", f1, f2);
        else if (f == 0x01 && sw.m_TcpFinScanBlock)
            ZeLog(1, "Deny tcp FIN scan packet: flags %s, connection %s\n", f1, f2);
        else if (f == 0x29 && sw.m_TcpXmasScanBlock)
            ZeLog(1, "Deny tcp Xmas scan packet: flags %s, connection %s\n", f1, f2);
        else if (f != 0 && f != 0x10 && f != 0x01 && f != 0x29 && sw.m_TcpOtherScanBlock)
            ZeLog(1, "Deny tcp packet with flags %s as not qualified connection %s\n", f1, f2);
        else
            blocked = false;
        if (blocked)
            return Drop(eZeDropTcpScan);
    }
    ZeLog(1, "Reset tcp %s packet with flags %s as not qualified connection %s\n",
          s.m_bRecv ? "recv" : "send", flags.CStr(), conn.CStr());
    lock.Lock();
    int32_t len = MakeTcpReset(s.m_Ip, s.m_Header, s.m_Key, s.m_First);
    ZeCharge("Unknown", ZeUserOfAddress(s.m_Key.ip_a), s.m_Key.ip_a, uint32_t(len), 0, s.m_bRecv ? 0 : 1);
    lock.UnLock();
    s.m_Api.PutPacket(s.m_First, ZE_PUT_ALL);
}

// G. What a refused SYN is charged.
void ChargeRefused(CSegment& s, CTcpConnInfo2& r) {
    const RuleMatchInfo& m = r.m_Match;
    if (m.HasJournal && !m.JournalIfaceNotPrimary)
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), r.m_Side1.m_bK0Up);
    else if (!m.HasJournal)
        ZeCharge("Unknown", m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), r.m_Side1.m_bK0Up);
}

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

bool IsZeroMac(const uint8_t* m) {
    static const uint8_t kZero[6] = {};
    return memcmp(m, kZero, 6) == 0;
}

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

    // d. output adapter and hardware addresses
    auto resolveSide2 = [&](uint8_t* dst) -> bool {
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
    };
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
                return;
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
        if (r.m_bResolveSide2 && !resolveSide2(f.m_Frame))
            return;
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
            if (r.m_bResolveSide2 && !resolveSide2(f.m_Frame + 6))
                return;
        }
    }
    uint32_t adapter = f.m_Header.m_Adapter;

    // e. the server side's journal
    const RuleMatchInfo& m = r.m_Match;
    if (k >= 2 && m.HasJournal && m.JournalIfaceNotPrimary) {
        uint8_t dir = k == 2 ? r.m_bSide2ToNetwork : !r.m_bSide2ToNetwork;
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), dir);
    }

    // f. frames through the VPN adapter never take the fast path
    if (g_VpnAdapterNumber >= 0 && adapter == uint32_t(g_VpnAdapterNumber)) {
        SetNeverRegister(r);
        if ((s.Flags() & (kSyn | kRst)) == kSyn)
            ClampMss(s);
    }

    // g. the MTU of the output adapter
    bool known;
    int32_t mtu = AdapterMtu(adapter, &known);
    if (!known) {
        ZeLog(1, "tcp: adapter disappeared, can't get MTU and pass packet.\n");
        lock.UnLock();
        return Drop(eZeDropTcpNoAdapter);
    }
    int32_t ihl = (s.m_Ip[0] & 0x0F) * 4;
    uint32_t flags = m.VpnBroadcastDup;
    if (ihl + s.m_SegLength > mtu) {
        static thread_local uint8_t payload[65535];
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
        return;
    }

    // h. fast-path learning
    if (r.m_State == CTcpConnInfo2::eStateSynReleased && Settings.m_KernelModeTcpOptimization &&
        (k != 0 || r.m_bEstablished) && !(FastPathKeyBits(r.m_OptRecord) & (1u << k))) {
        if (LearnFastPathKey(r.m_OptRecord, k, adapter, mtu, f.m_Frame) && MayRegisterFastPath(r))
            RegisterFastPath(r);
    } else if (r.m_State == CTcpConnInfo2::eStateSynReleased && Settings.m_KernelModeTcpOptimization &&
               (FastPathKeyBits(r.m_OptRecord) & 0xF) == 0xF && MayRegisterFastPath(r)) {
        RegisterFastPath(r); // withdrawn earlier: the learnt ways still hold
    }

    // i. out
    lock.UnLock();
    s.m_Datagram.PutAll(s.m_Api, flags);
}

// E. A segment of a known connection: key k of record r.
void KnownConnection(CSegment& s, CLock& lock, CTcpHashData hit) {
    CTcpConnInfo2& r = *hit.Tcp();
    int32_t k = hit.b;
    RuleMatchInfo& m = r.m_Match;
    // 1. the user at the connection's address
    int32_t user = ZeUserOfAddress(m.UserLookupIp);
    if (user != m.UserId) {
        if (m.Counted && g_pConfig) {
            g_pConfig->UncountConnection(m, "DoTcp() - 2");
            m.UserId = user;
            g_pConfig->CountConnection(m, true);
        } else {
            m.UserId = user;
        }
        if (m.CloseOnUserChange) {
            r.m_State = CTcpConnInfo2::eStateReset;
            if (r.m_bFastPathRegistered) {
                UnregisterFastPath(r);
                SetNeverRegister(r);
            }
            if (r.m_pThread)
                r.Close(0);
        }
    }
    // 2. by state
    switch (r.m_State) {
    case CTcpConnInfo2::eStateAdmitted:
        r.m_State = CTcpConnInfo2::eStateHandedOver;
        DoTcpConnect(hit);
        lock.UnLock();
        return;
    case CTcpConnInfo2::eStateHandedOver:
        if (k < 2) {
            lock.UnLock();
            return Drop(eZeDropTcpNotYetForwarded);
        }
        break;
    case CTcpConnInfo2::eStateSynReleased:
    case CTcpConnInfo2::eStateReset:
        break;
    default:
        lock.UnLock();
        return Drop(eZeDropTcpNotYetForwarded);
    }
    // 3. per key
    uint8_t f = s.Flags();
    r.m_InAdapter[k] = s.m_First.m_Header.m_Adapter;
    if (k == 1) {
        if (!r.m_bEstablished && !r.m_bSynAckSeen && (f & (kSyn | kAck)) == (kSyn | kAck) && !r.m_SynAckSeq &&
            !r.m_SynAckAck) {
            r.m_SynAckSeq = s.Seq();
            r.m_SynAckAck = s.AckNo();
            r.m_bSynAckSeen = 1;
        }
        const CTcpHashKey& k0 = r.m_Side1.k0;
        if (g_VpnServerIp && k0.ip_b == g_VpnServerIp && k0.port_b == g_VpnServerPort &&
            (f & (kSyn | kAck)) == (kSyn | kAck)) {
            int32_t mss = 1460;
            int32_t len = (s.m_Tcp[12] >> 4) * 4;
            FindMssOption(s.m_Tcp + 20, s.m_Tcp + len, &mss);
            g_VpnLinkMss = std::min(g_VpnLinkMss, mss);
        }
    } else if (k == 0 && !r.m_bEstablished && (FastPathKeyBits(r.m_OptRecord) & 2) &&
               (f & (kAck | kSyn)) == kAck && r.m_bSynAckSeen) {
        uint32_t sd = s.Seq() - r.m_SynAckAck, ad = s.AckNo() - r.m_SynAckSeq;
        if (sd <= 65535 && ad >= 1 && ad <= 65535) {
            r.m_bEstablished = 1;
            if (r.m_bAntiSynCounted) {
                bool removed = g_AntiSynFlood1.Rem(r.m_Side1.k0.ip_a);
                ZeLog(0, "%s\n",
                      CQelString::Format("g_AntiSynFlood1.Rem(%I) - %s, xx = %d", r.m_Side1.k0.ip_a,
                                         removed ? "true" : "false",
                                         g_AntiSynFlood1.CountOf(r.m_Side1.k0.ip_a))
                          .CStr());
                r.m_bAntiSynCounted = 0;
            }
        }
    }
    if ((f & (kSyn | kRst)) == kSyn)
        SetFastPathSynSequence(r.m_OptRecord, k, s.Seq());
    // 4. the client side's journal
    uint8_t dir = k == 0 ? (r.m_Kind == 0) : k == 1 ? (r.m_Kind != 0) : 0;
    if (m.HasJournal && k < 2 && !m.JournalIfaceNotPrimary)
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), dir);
    // 5. closing: resets. The end (RST or FIN) of the gateway's own
    // server-facing socket still goes to the server: answered here, it
    // would leave the server's side open with nobody to close it.
    const bool serverSideEnds = k == 2 && (f & (kRst | kFin));
    if (r.m_State == CTcpConnInfo2::eStateReset && !serverSideEnds) {
        if (k >= 2)
            dir = k == 2 ? r.m_bSide2ToNetwork : !r.m_bSide2ToNetwork;
        bool charged = m.HasJournal && (k < 2 ? !m.JournalIfaceNotPrimary : m.JournalIfaceNotPrimary);
        if (k >= 2 && charged)
            ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), dir);
        if (f & kRst) {
            lock.UnLock();
            return Drop(eZeDropTcpClosing);
        }
        return AnswerWithReset(s, lock, m.JournalName, m.UserId, m.UserLookupIp, dir ? 0 : 1, charged,
                               m.VpnBroadcastDup, true);
    }
    // The client reset its connection while its SYN waits at the filter
    // listener: no client side will join, so the server side, connected
    // already, ends now instead of when the accept wait ages. The reset
    // still reaches the listener, which forgets the half-open connection.
    if (k == 0 && (f & kRst) && r.m_State == CTcpConnInfo2::eStateSynReleased && !r.m_bAccepted &&
        r.m_pThread)
        r.Close(0);
    // 6. forwarding
    Forward(s, lock, r, k);
}

// b. The ready relay link named by the entry, its algorithm's server port
// for this side and the relay's addresses: RelayIp where the relay's
// servers listen, RelayIp2 its host-only address (the connect side takes
// the alternatives when the link has them). False leaves the entry inactive.
bool FindRelay(CCRedirectEntry& e, bool acceptSide, CCControlConnection** out) {
    CCControlConnection* link = FindReadyCCLink(e.RelayName);
    if (!link)
        return false;
    CQelXmlNode root = link->m_Algorithms.GetRootElement();
    if (root.IsNull())
        return false;
    CQelXmlNode f = root.FindChild(ConfigNames.FlowPacing);
    while (!f.IsNull() && !(f.GetAttribute(ConfigNames.FlowPacing_ccName) == e.CcName))
        f = f.GetNextWithSameName();
    if (f.IsNull())
        return false;
    e.RelayIp = link->m_Ip;
    e.RelayIp2 = link->m_HostOnlyIp;
    if (!acceptSide) {
        if (link->m_Ip2)
            e.RelayIp = link->m_Ip2;
        if (link->m_HostOnlyIp2)
            e.RelayIp2 = link->m_HostOnlyIp2;
    }
    CQelString text = f.GetAttribute(acceptSide ? ConfigNames.FlowPacing_AcceptServerPort
                                                : ConfigNames.FlowPacing_ConnectServerPort);
    int port = 0;
    if (text.Length() == 0 || sscanf(text.CStr(), "%d", &port) != 1)
        return false;
    e.RelayPort = uint16_t(port);
    *out = link;
    return true;
}

// D.8. The congestion-control relays of the rule: the accept-side entry
// steers the client's side to the relay's accept server, the connect-side
// entry sends the server's side through the relay's connect server. False:
// the SYN was answered with an ARP request for the relay's next hop and the
// record deleted.
bool RelayRedirect(CSegment& s, CLock& lock, CTcpConnInfo2* r) {
    RuleMatchInfo& m = r->m_Match;
    const uint32_t D = m.RedirectIpSet ? m.RedirectIp : s.m_Key.ip_b;
    const bool local = D == 0x7F000001;
    for (int side = 0; side < 2; ++side) {
        const bool accept = side == 0;
        CCRedirectEntry& e = accept ? m.CCPrimary : m.CCSecondary;
        if (!accept && local) {
            e = CCRedirectEntry(0);
            continue;
        }
        // a. algorithm and relay: "name\0relay"
        int32_t zero = e.Algorithm.IsNotNull() ? e.Algorithm.ReverseFind('\0') : -1;
        if (zero < 0) {
            e.ReleasePair();
            return true;
        }
        e.CcName = e.Algorithm.Left(zero);
        e.RelayName = e.Algorithm.Mid(zero + 1);
        CCControlConnection* link = nullptr;
        if (!FindRelay(e, accept, &link))
            continue;
        // c. the pairs
        ZtInstallRelayPools();
        uint32_t ip = 0;
        uint16_t port = 0;
        if (accept) {
            if (!AcceptWayPool().Alloc(&ip, &port, r))
                continue;
            e.Take(ip, port);
        } else if (link->m_bProxy) {
            m.CCPrimary.ReleasePair();
            e.TakeForeign(0, 0); // the real destination, once known (admission)
        } else {
            if (!ConnectWayPool().Alloc(&ip, &port, r))
                continue;
            e.Take(ip, port);
        }
        if (accept) {
            // d. the client's side leaves through the relay's host-only network
            CMibII::RouteRec* route = RouteWithAdapter(e.RelayIp2);
            if (!route) {
                ZeLog(0, "%s\n",
                      CQelString::Format("No route to HostOnlyNetworkIp(%I) for %S/%S FlowPacnig redirect "
                                         "connection - ignoring",
                                         e.RelayIp2, e.CcName, e.RelayName)
                          .CStr());
                e.ReleasePair();
                continue;
            }
            CMibII::NicInfo* nic = route->m_NicInfo;
            e.AdapterIndex = int32_t(nic->m_UserPtr->m_Info.m_AdapterIndex);
            memcpy(e.SrcMac, nic->m_UserPtr->m_Info.m_CurrentMac, 6);
            uint32_t hop = g_MibII.m_hIp2If.count(route->m_NextHop) ? e.RelayIp2 : route->m_NextHop;
            if (!hop)
                hop = e.RelayIp2;
            if (ArpLookup(hop, e.DstMac) == 0) {
                e.NextHop = 0;
            } else if (nic->m_IsWan) {
                delete r; // e goes with it: the request is made from the adapter
                ResolveBySegment(s, lock, nic->m_UserPtr->m_Info.m_AdapterIndex,
                                 nic->m_UserPtr->m_Info.m_CurrentMac, nic->m_Ip, hop);
                return false;
            } else {
                e.NextHop = hop; // resolved by the first frame of key 0
            }
            m.KeepSourceAdapter = 1;
        } else if (!m.RedirectIpSet) {
            // e. the relay's onward connection goes to the destination
            m.RedirectIpSet = 1;
            m.RedirectIp = s.m_Key.ip_b;
        }
    }
    return true;
}

// H.1. The keys of the relayed sides: key 1 answers the relay's accept
// server from the pool pair; key 2 is the relay's onward connection to the
// connect-side pair (a proxying relay connects to the server itself, which
// the entry then names).
void RelayKeys(CTcpConnInfo2& r) {
    RuleMatchInfo& m = r.m_Match;
    if (m.CCPrimary.Taken)
        r.m_Side1.k1 = {m.CCPrimary.RelayIp, m.CCPrimary.PoolIp, m.CCPrimary.RelayPort, m.CCPrimary.PoolPort};
    if (m.CCSecondary.Taken) {
        r.m_Side2.k0.ip_a = m.CCSecondary.RelayIp;
        r.m_Side2.k0.port_a = 0;
        if (m.CCSecondary.OwnsPair()) {
            r.m_Side2.k0.ip_b = m.CCSecondary.PoolIp;
            r.m_Side2.k0.port_b = m.CCSecondary.PoolPort;
        } else {
            m.CCSecondary.TakeForeign(r.m_Side2.k1.ip_a, r.m_Side2.k1.port_a);
        }
    }
}

// H. An allowed SYN: counted, kept, its client side in the tables, then
// handed over (state 1 -> 2). False: refused and the record deleted.
void Admit(CSegment& s, CLock& lock, CTcpConnInfo2* r) {
    RuleMatchInfo& m = r->m_Match;
    RelayKeys(*r);
    int32_t limit = g_pConfig ? g_pConfig->CountConnection(m, false) : 0;
    if (limit != 0) {
        static const char* const kWhy[4] = {"", "user limit", "rule limit", "user and rule limit"};
        ZeLog(1, "Deny tcp connection %s: %s; userid=%d, %s\n",
              FormatConnTextWithAdapters(s.m_Key, &m, false).CStr(), kWhy[limit & 3], m.UserId,
              FormatRuleText(m).CStr());
        ChargeRefused(s, *r);
        int32_t user = m.UserId;
        delete r;
        ZeCharge("Unknown", user, s.m_Key.ip_a, uint32_t(s.m_IpSize), 0, s.Dir());
        lock.UnLock();
        return Drop(eZeDropTcpConnLimit);
    }
    // The kept SYN: headers only, as the driver's packet record.
    {
        CZeltrane_Packet syn;
        CopySynPacket(s.m_First, s.m_Header, syn);
        const uint8_t* b = syn.Buffer();
        r->m_Syn.assign(b, b + sizeof(ZTPacketHeader) + syn.m_Header.m_Length);
    }
    ZeLogDecision(2, "Allow tcp %s connection %s by %s\n", r->m_pKindText, s.m_Key, m);
    if (r->AddToHashes(true) != 0) {
        if (g_pConfig)
            g_pConfig->UncountConnection(m, "DoTcp() - 1");
        ZeLog(1, "Error adding hash for connection %s\n", KeyText(s.m_Key).CStr());
        delete r;
        ZeLog(1, "tcp: deny\n");
        ZeCharge("Unknown", -1, s.m_Key.ip_a, uint32_t(s.m_IpSize), 0, s.Dir());
        lock.UnLock();
        return Drop(eZeDropTcpNoResources);
    }
    KnownConnection(s, lock, CTcpHashData{0, r});
}

// The reject of D.10: a reset answering the SYN, made and charged under the
// lock with the refused record dropped, and sent after the lock is released.
void Reject(CSegment& s, CLock& lock, CTcpConnInfo2* r) {
    RuleMatchInfo& m = r->m_Match;
    m.Verdict = 2;
    ChargeRefused(s, *r);
    bool charge = !(m.HasJournal && m.JournalIfaceNotPrimary);
    MakeChargedReset(s, JournalOf(m), m.UserId, m.UserLookupIp, r->m_Side1.m_bK0Up, charge, false);
    uint32_t flags = m.VpnBroadcastDup;
    delete r;
    ZeLog(1, "tcp: deny\n");
    lock.UnLock();
    s.m_Api.PutPacket(s.m_First, flags);
    Drop(eZeDropTcpRefused);
}

// D. A pure SYN of no known connection; port is the translation port of an
// ended connection of the same four numbers (-1 none).
void NewConnection(CSegment& s, CLock& lock, int32_t port, std::unique_ptr<CTcpConnInfo2>& fresh) {
    if (s.m_SegLength != s.m_HeaderLength) {
        ZeCharge("Unknown", -1, s.m_Key.ip_a, s.m_bRecv ? uint32_t(s.m_IpSize) : 0,
                 s.m_bRecv ? 0 : uint32_t(s.m_IpSize), 1);
        lock.UnLock();
        ZeLog(1, "deny tcp syn packet: IpPktLength(=%d) != TCP_HeaderLength %s\n", s.m_SegLength,
              KeyText(s.m_Key).CStr());
        return Drop(eZeDropTcpSynPayload);
    }
    memcpy(s.m_Header, s.m_Tcp, size_t(s.m_HeaderLength));
    if (g_VpnServerIp && s.m_Key.ip_b == g_VpnServerIp && s.m_Key.port_b == g_VpnServerPort) {
        int32_t mss = 1460;
        FindMssOption(s.m_Tcp + 20, s.m_Tcp + s.m_HeaderLength, &mss);
        g_VpnLinkMss = mss;
    }
    if (g_VpnAdapterNumber >= 0 && s.m_First.m_Header.m_Adapter == uint32_t(g_VpnAdapterNumber))
        ClampMss(s);
    CTcpConnInfo2* r = fresh ? fresh.release() : new (std::nothrow) CTcpConnInfo2(6);
    if (r)
        r->m_ProxyPort = port;
    else if (port != -1 && ZeConnRecordHooks())
        ZeConnRecordHooks()->FreeTcpPort(port);
    if (!r) {
        ZeLog(0, "tcp: Low resources error\n");
        ZeCharge("Unknown", -1, s.m_Key.ip_a, uint32_t(s.m_IpSize), 0, s.Dir());
        lock.UnLock();
        return Drop(eZeDropTcpNoResources);
    }
    CQelString flags = TcpFlagsText(s.m_Header);
    if (!r->FindConnAdapters(s.m_First, s.m_Key, -1, flags.CStr())) {
        delete r;
        ZeCharge("Unknown", -1, s.m_Key.ip_a, uint32_t(s.m_IpSize), 0, s.Dir());
        lock.UnLock();
        return Drop(eZeDropTcpNoAdapter);
    }
    SetFastPathSynSequence(r->m_OptRecord, 0, s.Seq());
    RuleMatchInfo& m = r->m_Match;
    // A connection that a protocol filter announced (FTP data, IRC DCC)
    // takes the rule that filter gives it; any other goes by the rules.
    CQelString adapterText;
    FrameAdapterText(adapterText, s.m_First);
    if (!ZtFindSecondaryRule(&ZeTcpEngine(), s.m_Key, m, adapterText)) {
        m.UserLookupIp = s.m_Key.ip_a;
        m.UserId = ZeUserOfAddress(s.m_Key.ip_a);
        if (g_pConfig)
            g_pConfig->MatchRules(6, s.m_Key, m);
        if (m.UserOnFinalIp) {
            m.UserLookupIp = m.RedirectIpSet ? m.RedirectIp : s.m_Key.ip_b;
            m.UserId = ZeUserOfAddress(m.UserLookupIp);
        }
    }
    if (!RelayRedirect(s, lock, r))
        return;
    if (r->m_Ttl < 1)
        m.Verdict = 3;
    switch (m.Verdict) {
    case RuleMatchInfo::eAllow: {
        if (TcpSetupsFull(s.m_Key)) {
            ChargeRefused(s, *r);
            delete r;
            lock.UnLock();
            return Drop(eZeDropTcpSetupLimit);
        }
        if (EZeDropReason full = g_ZeConnBudget.Charge(r->m_Charge, eZeConnTcp, s.m_Key.ip_a);
            full != eZeDropCount) {
            ChargeRefused(s, *r);
            delete r;
            lock.UnLock();
            return Drop(full);
        }
        CQelString why;
        if (ProcessTcpPacket(*r, s.m_Datagram, why))
            return Admit(s, lock, r);
        if (m.Verdict == 3) {
            ZeLogDecision(1, "Deny tcp %s connection %s by %s\n", r->m_pKindText, s.m_Key, m);
            ChargeRefused(s, *r);
            int32_t left = 0;
            CQelString packet = KeyText(s.m_Key);
            if (g_AntiSynFlood1.IsBlocked(&left))
                ZeLog(0,
                      "Global SYNs are disabled for %d.%03d sec, blocking syn packet for free "
                      "resources\nPacket: %s\n",
                      left / 1000, left % 1000, packet.CStr());
            else
                ZeLog(0, "%s%s\nPacket: %s\n",
                      CQelString::Format("SYN attack from IP = %I, blocking syn packet for free resources",
                                         s.m_Key.ip_a)
                          .CStr(),
                      "", packet.CStr());
            delete r;
            lock.UnLock();
            return Drop(eZeDropTcpAntiSynFlood);
        }
        ZeLog(0, "tcp algorithm explanation: %s\n", why.CStr());
        ZeLog(1, "Can't apply allowing rule. Rejecting tcp send connection %s by %s\n%s",
              FormatConnTextWithAdapters(s.m_Key, &m, false).CStr(), FormatRuleText(m).CStr(), why.CStr());
        return Reject(s, lock, r);
    }
    case RuleMatchInfo::eDeny:
        ZeLogDecision(1, "Deny tcp %s connection %s by %s\n", r->m_pKindText, s.m_Key, m);
        ChargeRefused(s, *r);
        delete r;
        lock.UnLock();
        return Drop(eZeDropTcpRefused);
    case 3:
        ZeLogDecision(1, "TTL expired, reject tcp %s connection %s by %s\n", r->m_pKindText, s.m_Key, m);
        return Reject(s, lock, r);
    default:
        ZeLogDecision(1, "Reject tcp %s connection %s by %s\n", r->m_pKindText, s.m_Key, m);
        return Reject(s, lock, r);
    }
}

// A wildcard key 2 completed with the datagram's source: keys 2 and 3 again.
bool CompleteWildcard(CTcpConnInfo2& r, CConnHash& table, const CTcpHashKey& key, CTcpHashData* hit,
                      bool address) {
    r.RemoveFromHashes(0xC);
    if (address)
        r.m_Side2.k0.ip_a = key.ip_a;
    else
        r.m_Side2.k0.port_a = key.port_a;
    r.AddToHashes(false);
    CTcpHashData* again = table.Lookup(key);
    if (!again)
        return false;
    *hit = *again;
    return true;
}

// B. The record of the datagram, when there is one.
bool FindRecord(CSegment& s, CTcpHashData* hit) {
    const CTcpHashKey& key = s.m_Key;
    if (s.m_bRecv) {
        if (CTcpHashData* h = g_hTcpRRedirs.Lookup(key)) {
            *hit = *h;
            return true;
        }
        CTcpHashKey w = key;
        w.port_a = 0;
        CTcpHashData* h = g_hTcpRRedirs.Lookup(w);
        if (!h)
            return false;
        if (h->b != 2 || h->Tcp()->m_Side2.k0.port_a != 0) {
            *hit = *h;
            return true;
        }
        return CompleteWildcard(*h->Tcp(), g_hTcpRRedirs, key, hit, false);
    }
    if (CTcpHashData* h = g_hTcpSRedirs.Lookup(key)) {
        *hit = *h;
        return true;
    }
    if (!IsInterfaceIp(key.ip_a))
        return false;
    CTcpHashKey w = key;
    w.ip_a = 0;
    CTcpHashData* h = g_hTcpSRedirs.Lookup(w);
    if (!h)
        return false;
    if (h->b != 2) {
        *hit = *h;
        return true;
    }
    return CompleteWildcard(*h->Tcp(), g_hTcpSRedirs, key, hit, true);
}

// A SYN that reuses the four numbers of a connection whose hand-over has
// ended opens a new connection, as the client's peer would take it: the old
// record gives up its client side, and its translation port goes to the new
// connection (*port), so that the gateway's own socket of that port sees the
// same client continue. A hand-over that failed before any filter ended
// answers the client with resets until its time is up.
bool IsReusedByNewSyn(CSegment& s, const CTcpHashData& hit, int32_t* port) {
    *port = -1;
    if ((s.Flags() & (kSyn | kRst | kAck)) != kSyn || hit.b != 0)
        return false;
    CTcpConnInfo2& r = *hit.Tcp();
    bool removal = r.m_nList == CTcpConnInfo2::eListRemove || r.m_nList == CTcpConnInfo2::eListRemoveFast ||
                   r.m_nList == CTcpConnInfo2::eListRemoveFast2;
    if (!removal || r.m_pThread)
        return false;
    if (r.m_State == CTcpConnInfo2::eStateReset && r.m_CloseTime == -1)
        return false;
    *port = r.GiveUpClientSide();
    return true;
}

} // namespace

void DoTcp(CZeltraneApi& api, CZTIpPacket& datagram) {
    CZeltrane_Packet* first = datagram.First();
    if (!first)
        return;
    uint8_t* ip = first->Ip();
    int32_t ihl = (ip[0] & 0x0F) * 4;
    uint8_t* tcp = ip + ihl;
    // The whole header inside the first fragment's IP length (not merely
    // inside its frame, which may carry padding): the rules judge it there,
    // and a later fragment cannot supply or change it.
    int32_t inFirst = int32_t(ZtGet16(ip + 2)) - ihl;
    int32_t thl = inFirst >= 20 ? (tcp[12] >> 4) * 4 : 0;
    if (inFirst < 20 || thl < 20 || thl > inFirst) {
        ZeDrop(eZeDropTcpMalformed);
        return;
    }
    CSegment s{api,
               datagram,
               *first,
               ip,
               tcp,
               first->IsUp(),
               first->m_Header.m_Status & ZT_PKT_FROM_TUNNEL,
               CTcpHashKey{ZtGet32(ip + 12), ZtGet32(ip + 16), ZtGet16(tcp), ZtGet16(tcp + 2)},
               {},
               thl,
               datagram.GetIpBytes(),
               datagram.m_PayloadLength};
    memcpy(s.m_Header, tcp, 20);
    // A. no source
    if (s.m_Key.ip_a == 0) {
        ZeLog(1,
              "Deny incoming tcp packet with source Ip=%I(zero), source port=%d, source MAC=%:, DestIp=%I, "
              "DestPort=%d\n",
              s.m_Key.ip_a, int32_t(s.m_Key.port_a), first->m_Frame + 6, s.m_Key.ip_b,
              int32_t(s.m_Key.port_b));
        return ZeDrop(eZeDropTcpZeroSource);
    }
    // The record a SYN may open its connection with, and the room for the
    // kept SYN, are made before the lock is taken: on a busy gateway an
    // allocation alone can take longer than all the rest done for the SYN
    // under the lock. A record left unused is ended with the lock held, as
    // records are.
    std::unique_ptr<CTcpConnInfo2> fresh;
    if ((s.Flags() & (kSyn | kRst | kAck)) == kSyn) {
        fresh.reset(new (std::nothrow) CTcpConnInfo2(6));
        if (fresh)
            fresh->m_Syn.reserve(kKeptSynRoom);
    }
    CLock lock("DoTcp()");
    lock.Lock();
    if (s.m_bRecv && IsInterfaceIp(s.m_Key.ip_a)) {
        lock.UnLock();
        ZeLog(1, "Deny incoming tcp packet with source Ip=%I(our local Ip):%d, source MAC=%:, DestIp=%I:%d\n",
              s.m_Key.ip_a, int32_t(s.m_Key.port_a), first->m_Frame + 6, s.m_Key.ip_b,
              int32_t(s.m_Key.port_b));
        ZeLog(1, "tcp: deny\n");
        ZeDrop(eZeDropTcpOwnSource);
    } else {
        CTcpHashData hit;
        int32_t port = -1;
        if (FindRecord(s, &hit) && !IsReusedByNewSyn(s, hit, &port))
            KnownConnection(s, lock, hit);
        else if ((s.Flags() & (kSyn | kRst | kAck)) != kSyn)
            NoConnection(s, lock);
        else
            NewConnection(s, lock, port, fresh);
    }
    if (fresh) {
        lock.Lock();
        fresh.reset();
        lock.UnLock();
    }
}
