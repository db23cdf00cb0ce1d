#include "service/tcpfilter/pptp/PptpGre.h"

#include <algorithm>

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelChecksum.h"
#include "service/tcpfilter/pptp/PPTPPairData.h"

namespace {
constexpr uint8_t kGreProtocol = 47;
constexpr uint16_t kPptpGreType = 0x880B;
constexpr uint16_t kChecksumPresent = 0x8000;
constexpr uint16_t kRoutingPresent = 0x4000;
constexpr int32_t kPayloadReadLimit = 1024;

// The record of a packet of the call going toward its receiver.
void FillRule(RuleMatchInfo& rule, const RuleMatchInfo& control, bool c2s, uint32_t receiver,
              uint32_t natAddress) {
    rule.Verdict = RuleMatchInfo::eAllow;
    rule.Filter = "PPTP";
    rule.HasFilter = 1;
    rule.ProtocolName = "PPTP-GRE";
    // The sender's side gets the address of the control connection: the
    // server sees the gateway's source toward it, and the client sees the
    // server it called. A PPTP client takes GRE only from the address it
    // called (its GRE socket is connected there); translated to the LAN
    // adapter's own address, the server's packets would never reach it.
    rule.NatSet = 1;
    rule.NatIpValid = 1;
    rule.NatIp = natAddress;
    rule.RedirectIpSet = 1;
    rule.RedirectIp = receiver;
    rule.GatewayIp = 0;
    rule.XmitToAdapterSet = 0;
    rule.XmitToAdapter.Empty();
    rule.UserId = control.UserId;
    rule.UserLookupIp = control.UserLookupIp;
    rule.RuleName = control.RuleName;
    rule.HasJournal = control.HasJournal;
    rule.JournalName = control.JournalName;
    rule.Shaper = control.Shaper;
    rule.BroadcastRetranslateTo.Empty();
    if (c2s) {
        rule.XmitToAdapterSet = control.XmitToAdapterSet;
        rule.XmitToAdapter = control.XmitToAdapter;
        rule.GatewayIp = control.GatewayIp;
        rule.JournalIfaceNotPrimary = control.JournalIfaceNotPrimary;
        rule.ShaperLevelNotPrimary = control.ShaperLevelNotPrimary;
        rule.UserOnFinalIp = control.UserOnFinalIp;
        rule.ValidUserOnFinalIp = control.ValidUserOnFinalIp;
    } else {
        rule.JournalIfaceNotPrimary = control.JournalIfaceNotPrimary ? 0 : 1;
        rule.ShaperLevelNotPrimary = control.ShaperLevelNotPrimary ? 0 : 1;
        rule.UserOnFinalIp = control.UserOnFinalIp;
        rule.ValidUserOnFinalIp = 0;
    }
}
} // namespace

bool ProcessPptpGre(CZeltrane_Packet* first, CZTIpPacket*, const CTcpHashKey& key, RuleMatchInfo& rule,
                    uint16_t* callId) {
    if (!first || first->m_Header.m_Length <= 14 || first->m_Header.m_Length > ZT_MAX_FRAME)
        return false;
    return ProcessPptpGreBytes(first->Ip(), int32_t(first->m_Header.m_Length) - 14, key, rule, callId);
}

bool ProcessPptpGreBytes(uint8_t* ip, int32_t ipLength, const CTcpHashKey& key, RuleMatchInfo& rule,
                         uint16_t* callId) {
    // a later fragment carries no GRE header
    if (ipLength < 20 || ip[9] != kGreProtocol || (ZtGet16(ip + 6) & 0x1FFF) != 0)
        return false;
    const int32_t header = (ip[0] & 0x0F) * 4;
    if (header < 20 || header >= ipLength)
        return false;
    uint8_t* gre = ip + header;
    const int32_t payload = std::min(ipLength - header, kPayloadReadLimit);
    if (payload < 8 || ZtGet16(gre + 2) != kPptpGreType)
        return false;
    const uint16_t flags = ZtGet16(gre);
    const bool checksum = (flags & kChecksumPresent) != 0;
    const int32_t idAt = checksum || (flags & kRoutingPresent) ? 10 : 6;
    if (payload < idAt + 2)
        return false;
    const uint16_t g = ZtGet16(gre + idAt);
    CPPTPPairData* pair = nullptr;
    if (PptpTables().m_Ids.Find(g, &pair) != 0 || !pair) {
        LogPrintf(nullptr, "GRE: error, kk.Id = %x\n", int32_t(g));
        return false;
    }
    const CTcpConnInfo2& r = *pair->m_pInfo;
    const CTcpHashKey& client = r.m_Side[0].m_Key; // client --> the address it connected to
    const CTcpHashKey& server = r.m_Side[1].m_Key; // the gateway's source --> server
    bool c2s;
    if (key.ip_a == client.ip_a && key.ip_b == client.ip_b)
        c2s = true;
    else if (key.ip_a == server.ip_b && key.ip_b == server.ip_a)
        c2s = false;
    else
        return false; // not between the call's two ends: the rules decide
    uint16_t id = g;
    (c2s ? pair->m_SCMapMy2Real : pair->m_CSMapMy2Real).Find(g, &id);
    ZtPut16(gre + idAt, id);
    *callId = id;
    if (checksum)
        ZtPut16(gre + 4, QelChecksumReplace16(ZtGet16(gre + 4), g, id));
    if (c2s)
        FillRule(rule, r.m_Rule, true, server.ip_b, server.ip_a);
    else
        FillRule(rule, r.m_Rule, false, client.ip_a, client.ip_b);
    return true;
}
