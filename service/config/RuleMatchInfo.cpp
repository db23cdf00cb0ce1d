// Construction and destruction of the rule-match record and its relay entries.
#include "service/config/RuleMatchInfo.h"

#include <atomic>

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

CCRedirectEntry::~CCRedirectEntry() {
    if (!Taken)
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
