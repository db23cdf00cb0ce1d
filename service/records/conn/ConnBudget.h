#pragma once
// CZeConnBudget: the bounds of the connection records. The tables hold at
// most so many records of each kind (TCP, UDP, ICMP) and one source address
// holds at most so many of all kinds together (TcpLimits.h). A record is
// charged when the path admits it to the tables and released when it ends;
// a new flow past a bound is refused, with the reason the charge answers,
// which the path counts (DropCounters.h) and the budget logs at most once a
// period per bound. Used with the global lock held.

#include <cstdint>

#include "foundation/core/QelKeyedHash.h"
#include "service/records/base/DropCounters.h"
#include "service/records/conn/TcpLimits.h"

enum EZeConnKind : uint8_t { eZeConnTcp, eZeConnUdp, eZeConnIcmp, eZeConnKinds };

// What one record is charged with; a record releases it when it ends.
struct CZeConnCharge {
    uint32_t m_Source = 0;
    uint8_t m_Kind = eZeConnTcp;
    uint8_t m_bTotal = 0;   // counted in its kind's total
    uint8_t m_bAddress = 0; // counted for its source address
};

class CZeConnBudget {
public:
    CZeConnBudget();
    CZeConnBudget(const CZeConnBudget&) = delete;
    CZeConnBudget& operator=(const CZeConnBudget&) = delete;

    // Charges a record of the kind from the source address: eZeDropCount
    // when it is charged (or was already), else the reason of the refusal,
    // and nothing is charged.
    EZeDropReason Charge(CZeConnCharge& c, EZeConnKind kind, uint32_t source);
    // Gives back the address's share alone: the record stays in its kind's
    // total until it ends.
    void ReleaseAddress(CZeConnCharge& c);
    // Gives back everything the record was charged.
    void Release(CZeConnCharge& c);

    // The kind holds as many records as it may.
    bool IsFull(EZeConnKind kind) const { return kind < eZeConnKinds && m_nCount[kind] >= m_Max[kind]; }
    uint64_t Count(EZeConnKind kind) const { return kind < eZeConnKinds ? m_nCount[kind] : 0; }
    // Records charged to the address (0 when none).
    uint32_t CountOf(uint32_t source) const;
    uint64_t Addresses() const { return m_PerAddress.GetCount(); }
    // The bounds; the defaults are TcpLimits.h's (tests set smaller ones).
    void SetLimits(uint32_t tcp, uint32_t udp, uint32_t icmp, uint32_t perAddress);

private:
    uint32_t m_Max[eZeConnKinds];
    uint32_t m_MaxPerAddress;
    uint64_t m_nCount[eZeConnKinds] = {};
    CQelUnivHash_Keyed<uint32_t, uint32_t> m_PerAddress{1024};
    CZtLimitLog m_TotalLog[eZeConnKinds];
    CZtLimitLog m_AddressLog;
};

extern CZeConnBudget g_ZeConnBudget;
