#include "service/engine/tcp/TcpStages.h"

#include <algorithm>

#include "service/config/Config.h"
#include "service/engine/base/EngineLog.h"
#include "service/engine/core/Journals.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/tcp/TcpFilters.h"
#include "service/engine/tcp/TcpPath.h"

// 4. A segment of a known connection: the user at its address, its state
// (the first frame after admission hands it over), the per-key handshake
// notes, the client side's journal and the resets of a closing connection,
// then forwarding.

namespace ZeTcp {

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
    // 4. the client side's journal (TcpCharge.cpp)
    uint8_t dir = ChargeClientSide(s, r, k);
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

} // namespace ZeTcp
