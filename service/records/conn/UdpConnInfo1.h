#pragma once
// CUdpConnInfo1: the packet engine's record of one UDP conversation (an
// address and port pair) that the rules allowed, and CConnInfo1T, the fields
// that it shares with the ICMP record (IcmpConnInfo1.h). k0 is the key of
// the first datagram as it arrived, k1 the key of the answers as they arrive
// after translation; a datagram matching k0 is rewritten to the reverse of
// k1 and the other way round. The forwarding fields are chosen once, for the
// first datagram (NextHop.h), and read for every later one. Every field is
// read and written under the service's global lock.

#include <cstdint>

#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"
#include "service/records/conn/ConnBudget.h"

template <class T> struct CConnInfo1T {
    // Bits of m_KeyFlags.
    enum : uint32_t { eK0In = 0x4, eK1In = 0x8, eK0InS = 0x10, eK1InS = 0x20 };

    T* m_pNext = nullptr; // link in the record kind's ageing list
    T* m_pPrev = nullptr;
    CTcpHashKey k0;
    CTcpHashKey k1;
    uint8_t m_bK0InS = 0; // 1: the key belongs in the S table, 0: the R table
    uint8_t m_bK1InS = 0;
    int32_t m_Ttl = -1; // TTL for rewritten frames, -1 until set
    uint32_t m_KeyFlags = 0;
    uint32_t m_LastUseTick = 0; // tick of the last datagram: the ageing order
    int32_t m_Kind = 0;         // 0 send, 1 recv, 2 route
    const char* m_pKindText = "";
    int32_t m_NatPort = -1;   // taken from the firewall's pool, -1 none
    int32_t m_SrcAdapter = 0; // adapter of the first datagram
    int32_t m_DstAdapter = 0; // adapter for the k0 direction, 0 until chosen
    uint8_t m_FirstSrcMac[6] = {};
    uint8_t m_FirstDstMac[6] = {};
    uint8_t m_bJournalAlt = 0;     // the k0 direction is forwarded to a network
    uint32_t m_OwnIp = 0;          // router address used as ARP sender
    uint32_t m_NextHop = 0;        // next hop still to be resolved, 0 when resolved
    uint8_t m_bResolveNextHop = 0; // k0-direction frames get m_NextHopMac as destination
    uint8_t m_bSrcMacSet = 0;      // k0-direction frames get m_SrcMac as source
    uint8_t m_NextHopMac[6] = {};
    uint8_t m_SrcMac[6] = {};
    RuleMatchInfo m_Match;
    CZeConnCharge m_Charge; // the record's share of the bounds, given back by its end

    const CTcpHashKey& Key(int k) const { return k ? k1 : k0; }
};

class CUdpConnInfo1 : public CConnInfo1T<CUdpConnInfo1> {
public:
    CUdpConnInfo1() = default;
    // Takes the keys out of the tables and gives the NAT port back.
    ~CUdpConnInfo1();
    CUdpConnInfo1(const CUdpConnInfo1&) = delete;
    CUdpConnInfo1& operator=(const CUdpConnInfo1&) = delete;

    // k0 into its table, and k1 when the rule is bidirectional: 0 done, -1
    // the keys are in already, else the table's error (nothing stays).
    int32_t AddToHashes();
    // Takes out the keys in the tables: 0, or the first non-zero result.
    int32_t RemoveFromHashes();

    uint32_t m_UdpFlags = 0; // bit 0: the answer direction has been logged
};
