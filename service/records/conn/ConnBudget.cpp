#include "service/records/conn/ConnBudget.h"

#include "foundation/core/QelString.h"
#include "platform/Clock.h"
#include "service/records/base/EngineLog.h"

CZeConnBudget g_ZeConnBudget;

namespace {

const char* const kKindNames[eZeConnKinds] = {"TCP", "UDP", "ICMP"};

} // namespace

CZeConnBudget::CZeConnBudget() {
    SetLimits(kZtMaxTcpRecords, kZtMaxUdpRecords, kZtMaxIcmpRecords, kZtMaxRecordsPerAddress);
}

void CZeConnBudget::SetLimits(uint32_t tcp, uint32_t udp, uint32_t icmp, uint32_t perAddress) {
    m_Max[eZeConnTcp] = tcp;
    m_Max[eZeConnUdp] = udp;
    m_Max[eZeConnIcmp] = icmp;
    m_MaxPerAddress = perAddress;
}

uint32_t CZeConnBudget::CountOf(uint32_t source) const {
    uint32_t n = 0;
    m_PerAddress.Find(source, &n);
    return n;
}

EZeDropReason CZeConnBudget::Charge(CZeConnCharge& c, EZeConnKind kind, uint32_t source) {
    if (c.m_bTotal || c.m_bAddress)
        return eZeDropCount;
    if (kind >= eZeConnKinds)
        return eZeDropConnTableFull;
    if (m_nCount[kind] >= m_Max[kind]) {
        if (m_TotalLog[kind].Refused(PlatformTickCount()))
            ZeLog( // a refusal: written from the errors level up
                1,
                "Connection records: %d %s records are held (the limit); new flows are refused (%D so far)\n",
                int32_t(m_Max[kind]), kKindNames[kind], int64_t(m_TotalLog[kind].Count()));
        return eZeDropConnTableFull;
    }
    uint32_t* held = m_PerAddress.Lookup(source);
    if (held && *held >= m_MaxPerAddress) {
        if (m_AddressLog.Refused(PlatformTickCount()))
            ZeLog(1, "%s (%D so far)\n",
                  CQelString::Format("Connection records: address %I holds %d records (the limit); its new "
                                     "flows are refused",
                                     source, int32_t(m_MaxPerAddress))
                      .CStr(),
                  int64_t(m_AddressLog.Count()));
        return eZeDropConnAddressLimit;
    }
    if (held) {
        ++*held;
    } else if (m_MaxPerAddress == 0 || m_PerAddress.Add(source, 1) != 0) {
        // No room to count the address: refused rather than uncounted.
        return eZeDropConnAddressLimit;
    }
    ++m_nCount[kind];
    c.m_Source = source;
    c.m_Kind = kind;
    c.m_bTotal = c.m_bAddress = 1;
    return eZeDropCount;
}

void CZeConnBudget::ReleaseAddress(CZeConnCharge& c) {
    if (!c.m_bAddress)
        return;
    c.m_bAddress = 0;
    uint32_t* held = m_PerAddress.Lookup(c.m_Source);
    if (!held)
        return;
    if (*held <= 1)
        m_PerAddress.Remove(c.m_Source);
    else
        --*held;
}

void CZeConnBudget::Release(CZeConnCharge& c) {
    ReleaseAddress(c);
    if (c.m_bTotal && c.m_Kind < eZeConnKinds && m_nCount[c.m_Kind] > 0)
        --m_nCount[c.m_Kind];
    c.m_bTotal = 0;
}
