#pragma once
// CIcmpConnInfo1: the packet engine's record of one ICMP conversation: an
// echo exchange (m_bPing, keys in the ping tables, the identifier in the
// source port place) or another message kind (keys in the ICMP tables, type
// and code in the port places). Fields as in CUdpConnInfo1 (UdpConnInfo1.h);
// m_NatPort holds an identifier of the firewall's ICMP pool.

#include "foundation/core/QelString.h"
#include "service/records/conn/UdpConnInfo1.h"

class CIcmpConnInfo1 : public CConnInfo1T<CIcmpConnInfo1> {
public:
    explicit CIcmpConnInfo1(bool ping) : m_bPing(ping ? 1 : 0) {}
    ~CIcmpConnInfo1();
    CIcmpConnInfo1(const CIcmpConnInfo1&) = delete;
    CIcmpConnInfo1& operator=(const CIcmpConnInfo1&) = delete;

    int32_t AddToHashes();
    int32_t RemoveFromHashes();
    // The connection text of a key; for an echo record's own k1 with the
    // two port places exchanged, so that identifier and sequence print in
    // the same order for both keys.
    CQelString KeyText(const CTcpHashKey& key) const;
    // "ping" or "icmp", for log lines.
    const char* KindName() const { return m_bPing ? "ping" : "icmp"; }

    uint8_t m_bPing;
};
