#include "service/engine/tcp/TcpStages.h"

#include <algorithm>

#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/core/Journals.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/driver/FrameBatches.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/tcp/TcpFilters.h"
#include "service/engine/tcp/KeptSyn.h"
#include "service/engine/tcp/TcpPath.h"
#include "service/engine/tcp/TcpReset.h"

// 4. A segment of a known connection: the user at its address, its state
// (the first frame after admission hands it over), the per-key handshake
// notes, the client side's journal and the resets of a closing connection,
// then forwarding.

namespace ZeTcp {

namespace {

// The server side's end as its frames pass. The side is open from the
// server's SYN-ACK until the server has heard the end of the gateway's
// socket: its ACK of that socket's FIN, a reset from either side, or the
// reset the engine answers it with while the connection closes. A hand-over
// that ends while its side is open waits for that on the long removal list
// (TcpHandOver.cpp): the socket's FIN leaves as the hand-over ends, and a
// flood can lose it and its first retransmissions, which then come later
// than the short list keeps a record.
void NoteServerSide(CSegment& s, CTcpConnInfo2& r, int32_t k, uint8_t f) {
    if (k == 3 && (f & (kSyn | kAck | kRst)) == (kSyn | kAck))
        r.m_bServerSideOpen = 1;
    if (k == 2 && (f & kFin)) {
        r.m_ServerFinEnd = s.Seq() + uint32_t(s.m_SegLength - s.m_HeaderLength) + 1;
        r.m_bServerFinSeen = 1;
    }
    const bool acked =
        k == 3 && (f & kAck) && r.m_bServerFinSeen && int32_t(s.AckNo() - r.m_ServerFinEnd) >= 0;
    const bool reset = (f & kRst) || (k == 3 && r.m_State == CTcpConnInfo2::eStateReset);
    if (!r.m_bServerSideOpen || !(acked || reset))
        return;
    r.m_bServerSideOpen = 0;
    if (r.m_nListOnceServerHeard != CTcpConnInfo2::eListNone && r.m_nList == CTcpConnInfo2::eListRemove) {
        r.m_LastUseTick = PlatformTickCount();
        MoveTcpRecord(&r, r.m_nListOnceServerHeard);
    }
    r.m_nListOnceServerHeard = CTcpConnInfo2::eListNone;
}

// The gateway's own stack answered the SYN released to the filter listener
// with a bare ACK: the translation port's earlier connection is still in
// TIME-WAIT there and refused the SYN, whose timestamp is older than that
// connection's last one (a client numbers each connection's timestamps
// afresh, and the port came to this connection from another). The client
// would answer the ACK with a reset and try again later; the engine does
// both at once, once: its reset ends the TIME-WAIT, and the same SYN then
// reaches the listener.
bool IsTimeWaitAnswer(const CSegment& s, const CTcpConnInfo2& r) {
    return r.m_State == CTcpConnInfo2::eStateSynReleased && !r.m_bSynAckSeen && !r.m_bEstablished &&
           !r.m_bListenerSynAgain && !r.m_ListenerSyn.empty() &&
           (s.Flags() & (kSyn | kRst | kAck | kFin)) == kAck;
}

void ReopenAtListener(CSegment& s, CLock& lock, CTcpConnInfo2& r) {
    r.m_bListenerSynAgain = 1;
    CZeltrane_Packet syn;
    const bool again = MakeListenerSyn(r, r.m_ListenerSyn, syn);
    std::vector<uint8_t>().swap(r.m_ListenerSyn); // sent again once only
    MakeTcpReset(s.m_Ip, s.m_Header, s.m_Key, s.m_First);
    const uint32_t flags = r.m_Match.VpnBroadcastDup;
    ZeLog(0, "tcp: SYN of %s refused by a TIME-WAIT of the gateway, which is reset\n",
          KeyText(r.m_Side1.k0).CStr());
    lock.UnLock();
    // The reset must reach the stack before the SYN does: the packet
    // thread's batch sends what it holds first, so that both go alone, in
    // turn, rather than the reset with the batch and the SYN ahead of it.
    if (IZeBatchSink* batch = t_pZeBatchSink)
        batch->Flush();
    s.m_Api.PutPacket(s.m_First, flags);
    if (again)
        s.m_Api.PutPacket(syn, flags);
}

} // namespace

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
        ZeTcpFilters().Connect(hit);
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
    if (k == 1 && IsTimeWaitAnswer(s, r))
        return ReopenAtListener(s, lock, r);
    if (k == 1 && (s.Flags() & kSyn))
        std::vector<uint8_t>().swap(r.m_ListenerSyn); // the stack took the SYN: its copy goes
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
    if ((f & kFin) && k == 0)
        r.m_bClientFinSeen = 1;
    if ((f & kFin) && k == 1)
        r.m_bStackFinSeen = 1;
    if (k >= 2)
        NoteServerSide(s, r, k, f);
    if ((f & (kSyn | kRst)) == kSyn)
        SetFastPathSynSequence(r.m_OptRecord, k, s.Seq());
    // 4. the user side's journal (TcpCharge.cpp); what the gateway's stack
    // sends a reset connection is answered below and never reaches the client
    const bool reset = r.m_State == CTcpConnInfo2::eStateReset && k != 2;
    uint8_t dir = ChargeUserSide(s, r, k, !(reset && k == 1));
    // 5. closing: resets. What the gateway's own server-facing socket sends
    // still goes to the server: that socket is closing too, and its end (FIN
    // or RST) must reach the server; a reset answered to it, even to an ACK
    // it sends before that end, would end it first and leave the server's
    // side open with nobody to close it.
    if (reset) {
        if (k == 3)
            dir = !r.m_bSide2ToNetwork;
        // the answering reset goes back to the frame's sender: charged when that is the user's side
        const bool charged = m.HasJournal && k == (ZeUserOnServerSide(r) ? 3 : 0);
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

} // namespace ZeTcp
