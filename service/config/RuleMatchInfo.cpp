// Construction and destruction of the rule-match record and its relay entries.
#include "service/config/RuleMatchInfo.h"

#include <atomic>
#include <cstring>

#include "service/config/AddressPortPools.h"

namespace {
std::atomic<IZtAddressPortPools*> g_pPools{nullptr};
} // namespace

IZtAddressPortPools* ZtInstallAddressPortPools(IZtAddressPortPools* pools) {
    return g_pPools.exchange(pools);
}

IZtAddressPortPools* ZtAddressPortPools() {
    return g_pPools.load(std::memory_order_acquire);
}

CCRedirectEntry::CCRedirectEntry(uint8_t kind) : Kind(kind) {}

CCRedirectEntry::CCRedirectEntry(const CCRedirectEntry& other)
    : Algorithm(other.Algorithm), Taken(other.Taken), Kind(other.Kind), RelayName(other.RelayName),
      CcName(other.CcName), RelayIp(other.RelayIp), RelayIp2(other.RelayIp2), RelayPort(other.RelayPort),
      PoolIp(other.PoolIp), PoolPort(other.PoolPort), AdapterIndex(other.AdapterIndex),
      NextHop(other.NextHop), m_bBorrowed(other.Taken) {
    memcpy(SrcMac, other.SrcMac, 6);
    memcpy(DstMac, other.DstMac, 6);
}

CCRedirectEntry& CCRedirectEntry::operator=(const CCRedirectEntry& other) {
    if (this == &other)
        return *this;
    // The pair this entry holds is given back unless the other entry reads the
    // same pair (then it stays held, and this entry keeps owning it).
    bool samePair =
        other.Taken && Taken && Kind == other.Kind && PoolIp == other.PoolIp && PoolPort == other.PoolPort;
    bool keepOwner = samePair && OwnsPair();
    if (!samePair)
        ReleasePair();
    Algorithm = other.Algorithm;
    Taken = other.Taken;
    Kind = other.Kind;
    RelayName = other.RelayName;
    CcName = other.CcName;
    RelayIp = other.RelayIp;
    RelayIp2 = other.RelayIp2;
    RelayPort = other.RelayPort;
    PoolIp = other.PoolIp;
    PoolPort = other.PoolPort;
    AdapterIndex = other.AdapterIndex;
    memcpy(SrcMac, other.SrcMac, 6);
    memcpy(DstMac, other.DstMac, 6);
    NextHop = other.NextHop;
    m_bBorrowed = (other.Taken && !keepOwner) ? 1 : 0;
    return *this;
}

CCRedirectEntry::~CCRedirectEntry() {
    ReleasePair();
}

void CCRedirectEntry::Take(uint32_t ip, uint16_t port) {
    Hold(ip, port, false);
}

void CCRedirectEntry::TakeForeign(uint32_t ip, uint16_t port) {
    Hold(ip, port, true);
}

void CCRedirectEntry::Hold(uint32_t ip, uint16_t port, bool borrowed) {
    ReleasePair();
    PoolIp = ip;
    PoolPort = port;
    Taken = 1;
    m_bBorrowed = borrowed ? 1 : 0;
}

void CCRedirectEntry::ReleasePair() {
    bool own = OwnsPair();
    Taken = 0;
    m_bBorrowed = 0;
    if (!own)
        return;
    if (IZtAddressPortPools* pools = ZtAddressPortPools())
        pools->Release(Kind, PoolIp, PoolPort);
}

// The two default texts are shared by every record (a copy is a reference).
RuleMatchInfo::RuleMatchInfo() {
    static const CQelString defaultRule(kZtDefaultRuleName);
    static const CQelString unmatched(kZtUnmatchedProtocolName);
    RuleName = defaultRule;
    ProtocolName = unmatched;
}
