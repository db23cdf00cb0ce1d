#include "service/engine/tcp/TcpStages.h"

#include "service/config/RuleMatchInfo.h"
#include "service/engine/core/Journals.h"
#include "service/engine/tcp/FastPath.h"

// The journals of the TCP path: what a user is charged is what passed on
// the client's side of the connection, to and from the client, whatever
// the gateway read from the server ahead of it (a relay or filter reads the
// server at its own pace, and a download the client breaks off leaves that
// reading unreceived). A refused SYN and its answer passed on the client's
// side too.

namespace ZeTcp {

CQelString JournalOf(const RuleMatchInfo& m) {
    return m.HasJournal ? m.JournalName : CQelString("Unknown");
}

// G. What a refused SYN is charged.
void ChargeRefused(CSegment& s, CTcpConnInfo2& r) {
    const RuleMatchInfo& m = r.m_Match;
    ZeCharge(JournalOf(m), m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), r.m_Side1.m_bK0Up);
}

uint8_t ChargeUserSide(CSegment& s, CTcpConnInfo2& r, int32_t k, bool charge) {
    const RuleMatchInfo& m = r.m_Match;
    uint8_t dir;
    if (k >= 2) {
        dir = k == 2 ? r.m_bSide2ToNetwork : !r.m_bSide2ToNetwork;
    } else {
        // a journal that is not of the primary interface counted the server
        // side before: its counters keep the server side's directions, so
        // that the prices of its two counters stay with the same traffic
        const bool toNetwork = m.JournalIfaceNotPrimary ? r.m_bSide2ToNetwork : r.m_Kind == 0;
        dir = k == 0 ? toNetwork : !toNetwork;
    }
    if (m.HasJournal && charge && (k >= 2) == ZeUserOnServerSide(r))
        ZeCharge(m.JournalName, m.UserId, m.UserLookupIp, 0, uint32_t(s.m_IpSize), dir);
    return k < 2 ? dir : 0;
}

} // namespace ZeTcp
