#include "service/engine/tcp/TcpStages.h"

#include "service/config/RuleMatchInfo.h"
#include "service/engine/core/Journals.h"

// The journals of the TCP path: what a refused SYN is charged, and the
// client side's and the server side's journals of a forwarded segment.

namespace ZeTcp {

CQelString JournalOf(const RuleMatchInfo& m) {
    return m.HasJournal ? m.JournalName : CQelString("Unknown");
}

// G. What a refused SYN is charged.
void ChargeRefused(CSegment& s, CTcpConnInfo2& r) {
    const RuleMatchInfo& m = r.m_Match;
    if (m.HasJournal && !m.JournalIfaceNotPrimary)
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), r.m_Side1.m_bK0Up);
    else if (!m.HasJournal)
        ZeCharge("Unknown", m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), r.m_Side1.m_bK0Up);
}

// The client side's journal of key k's segment (keys 0 and 1); returns
// the direction the segment is charged in (0 for the server side's keys).
uint8_t ChargeClientSide(CSegment& s, CTcpConnInfo2& r, int32_t k) {
    const RuleMatchInfo& m = r.m_Match;
    uint8_t dir = k == 0 ? (r.m_Kind == 0) : k == 1 ? (r.m_Kind != 0) : 0;
    if (m.HasJournal && k < 2 && !m.JournalIfaceNotPrimary)
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), dir);
    return dir;
}

// The server side's journal of key k's segment (keys 2 and 3), when the
// rule's journal counts frames on the interface they leave by.
void ChargeServerSide(CSegment& s, CTcpConnInfo2& r, int32_t k) {
    const RuleMatchInfo& m = r.m_Match;
    if (k >= 2 && m.HasJournal && m.JournalIfaceNotPrimary) {
        uint8_t dir = k == 2 ? r.m_bSide2ToNetwork : !r.m_bSide2ToNetwork;
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), dir);
    }
}

} // namespace ZeTcp
