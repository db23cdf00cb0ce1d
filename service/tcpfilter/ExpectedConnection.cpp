#include "service/tcpfilter/ExpectedConnection.h"

#include "foundation/core/QelLogging.h"
#include "foundation/net/QelSocket.h"
#include "service/records/conn/TcpConnInfo2.h"
#include "service/tcpfilter/TcpEngine.h"
#include "service/tcpfilter/ZTTcpFilterBase.h"

void CExpectedConnection::FreePoolPort(IZtTcpEngine* engine) {
    if (m_PoolPort >= 0)
        engine->FreeDataPort(m_PoolPort);
    m_PoolPort = -1;
}

void CExpectedConnection::Withdraw(IZtTcpEngine* engine, const char* holder) {
    if (!m_bRegistered)
        return;
    CQelGlobalHold hold(holder);
    engine->RemoveExpected(m_Key);
    FreePoolPort(engine);
    m_bRegistered = 0;
}

void MakeDataConnRule(const CExpectedConnection& entry, const RuleMatchInfo& control, RuleMatchInfo& rule,
                      const CQelString& adapter, bool sameDirection, const char* protocol, bool natOpposite,
                      uint32_t natAddress, const char* oppositeLog) {
    rule.Verdict = RuleMatchInfo::eAllow;
    rule.RuleName = control.RuleName;
    rule.UserId = control.UserId;
    rule.UserLookupIp = control.UserLookupIp;
    rule.HasJournal = control.HasJournal;
    rule.JournalName = control.JournalName;
    rule.ProtocolName = protocol;
    rule.Filter = protocol;
    rule.HasFilter = 0; // a data connection is not filtered
    rule.RedirectIpSet = 1;
    rule.RedirectIp = entry.m_RealIp;
    rule.RedirectPortSet = 1;
    rule.RedirectPort = entry.m_RealPort;
    rule.Shaper = control.Shaper;
    rule.Bidirectional = control.Bidirectional;
    if (sameDirection) {
        rule.JournalIfaceNotPrimary = control.JournalIfaceNotPrimary;
        rule.NatSet = control.NatSet;
        rule.NatIpValid = control.NatIpValid;
        rule.NatIp = control.NatIp;
        rule.XmitToAdapterSet = control.XmitToAdapterSet;
        rule.XmitToAdapter = control.XmitToAdapter;
        rule.GatewayIp = control.GatewayIp;
        rule.KeepSourceAdapter = control.KeepSourceAdapter;
        rule.UserOnFinalIp = control.UserOnFinalIp;
        rule.ValidUserOnFinalIp = control.ValidUserOnFinalIp;
        rule.ReverseNat = control.ReverseNat;
        rule.ShaperLevelNotPrimary = control.ShaperLevelNotPrimary;
        rule.CCPrimary.Algorithm = control.CCPrimary.Algorithm;
        rule.CCSecondary.Algorithm = control.CCSecondary.Algorithm;
        return;
    }
    rule.JournalIfaceNotPrimary = !control.JournalIfaceNotPrimary;
    rule.NatSet = natOpposite ? 1 : 0;
    rule.NatIpValid = 0;
    rule.NatIp = natOpposite ? natAddress : 0;
    rule.XmitToAdapterSet = 0;
    rule.XmitToAdapter.Empty();
    rule.GatewayIp = 0;
    rule.KeepSourceAdapter = control.XmitToAdapterSet && control.XmitToAdapter == adapter ? 1 : 0;
    rule.UserOnFinalIp = !control.UserOnFinalIp;
    rule.ValidUserOnFinalIp = 0;
    rule.ReverseNat = 0;
    rule.ShaperLevelNotPrimary = !control.ShaperLevelNotPrimary;
    rule.CCPrimary.Algorithm = control.CCSecondary.Algorithm;
    rule.CCSecondary.Algorithm = control.CCPrimary.Algorithm;
    CQelLogColorScope color(3);
    LogPrintf(nullptr, "%s, %s source\n", oppositeLog, rule.KeepSourceAdapter ? "keep" : "don't keep");
}

CQelString ZtKeyText(const CTcpHashKey& key) {
    return CQelString::Format("%I:%d --> %I:%d", key.ip_a, int32_t(key.port_a), key.ip_b,
                              int32_t(key.port_b));
}

bool ZtFindSecondaryRule(IZtTcpEngine* engine, const CTcpHashKey& syn, RuleMatchInfo& rule,
                         const CQelString& adapter) {
    CTcpConnInfo2* control = engine->FindExpected({syn.ip_a, syn.ip_b, 0, syn.port_b});
    if (!control)
        control = engine->FindExpected({0, syn.ip_b, 0, syn.port_b});
    if (!control)
        return false;
    CZTTcpFilterBase* filter = control->m_pServerFilter ? control->m_pServerFilter : control->m_pClientFilter;
    if (!filter)
        return false;
    return filter->GetSecondaryRule(syn, rule, adapter);
}
