#include "service/engine/tcp/TcpStages.h"

#include "service/config/Config.h"
#include "service/records/base/EngineLog.h"
#include "service/engine/core/Journals.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/tcp/TcpSetup.h"

// 3 (end). An allowed SYN: counted against the limits, kept, its client
// side put in the tables, then handed on as a known connection.

namespace ZeTcp {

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

} // namespace ZeTcp
