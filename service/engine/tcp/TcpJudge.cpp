#include "service/engine/tcp/TcpStages.h"

#include <cstring>
#include <memory>
#include <new>

#include "service/config/Config.h"
#include "service/records/base/EngineLog.h"
#include "service/records/conn/ConnBudget.h"
#include "service/engine/core/Journals.h"
#include "service/engine/core/VpnNetwork.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/ip/PortalMark.h"
#include "service/engine/ip/RuleJudge.h"
#include "service/engine/tcp/AntiSynFlood.h"
#include "service/engine/tcp/FastPath.h"
#include "service/engine/tcp/TcpFilters.h"
#include "service/engine/tcp/TcpPath.h"
#include "service/engine/tcp/TcpSetup.h"

// 3. A pure SYN of no known connection: its record made, the rules' (or an
// announcing filter's) judgement, the relays of the rule, the limits, the
// server side's set-up; refused SYNs are dropped or rejected with a reset.

namespace ZeTcp {

namespace {

// The reject of D.10: a reset answering the SYN, made and charged under the
// lock with the refused record dropped, and sent after the lock is released.
void Reject(CSegment& s, CLock& lock, CTcpConnInfo2* r) {
    RuleMatchInfo& m = r->m_Match;
    m.Verdict = 2;
    ChargeRefused(s, *r);
    // the reset goes to the client: charged as the SYN was
    MakeChargedReset(s, JournalOf(m), m.UserId, m.UserLookupIp, r->m_Side1.m_bK0Up, true, false);
    uint32_t flags = m.VpnBroadcastDup;
    delete r;
    ZeLog(1, "tcp: deny\n");
    lock.UnLock();
    s.m_Api.PutPacket(s.m_First, flags);
    Drop(eZeDropTcpRefused);
}

// While the rules judged the SYN without the lock, another copy of it (a
// retransmission, a duplicate frame) may have opened the connection: then
// this copy goes the way of a known connection's frame, as it would have,
// had the two been judged in turn, and the record made for it is dropped.
bool OpenedMeanwhile(CSegment& s, CLock& lock, CTcpConnInfo2* r) {
    CTcpHashData hit;
    if (!FindRecord(s, &hit))
        return false;
    int32_t port = -1;
    if (IsReusedByNewSyn(s, hit, &port)) {
        // An ending record gave its client side up to this SYN after all:
        // this record takes its translation port too, unless it has one.
        if (r->m_ProxyPort == -1)
            r->m_ProxyPort = port;
        else if (port != -1 && ZeConnRecordHooks())
            ZeConnRecordHooks()->FreeTcpPort(port);
        return false;
    }
    delete r;
    KnownConnection(s, lock, hit);
    return true;
}

} // namespace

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
    if (!ZeTcpFilters().FindSecondaryRule(s.m_Key, m, adapterText)) {
        m.UserLookupIp = s.m_Key.ip_a;
        ZeMatchRulesUnlocked(lock, 6, s.m_Key, m, true);
        if (OpenedMeanwhile(s, lock, r))
            return;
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
        if (g_ZeConnBudget.IsFull(eZeConnTcp))
            ZeReclaimEndedTcpRecord();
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

} // namespace ZeTcp
