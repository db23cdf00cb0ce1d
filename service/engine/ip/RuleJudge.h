#pragma once
// The rules' judgement of a new flow (TCP, UDP, ICMP or other IP), made with
// the global lock let go: the compiled rule table needs no lock (a match
// takes it itself for the few run-time facts a rule may read), so a match
// never lengthens a hold, whatever the number of rules. The caller holds the
// lock before and after; what the lock guards may have changed meanwhile, so
// the caller finds again what it needs of it (its flow's record, adapters).

#include <cstdint>

#include "service/config/Config.h"
#include "service/config/RuleMatchInfo.h"
#include "service/config/TcpHashKey.h"
#include "service/engine/core/Journals.h"

// lookUpUser: the user at match.UserLookupIp is looked up first, in the
// same unlocked stretch (the logon by address needs no lock).
template <class TLock>
void ZeMatchRulesUnlocked(TLock& lock, int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& match,
                          bool lookUpUser = false) {
    CConfig* config = g_pConfig;
    if (!config && !lookUpUser) {
        match.Verdict = RuleMatchInfo::eDefault;
        return;
    }
    lock.UnLock();
    if (lookUpUser)
        match.UserId = ZeUserOfAddress(match.UserLookupIp);
    if (config)
        config->MatchRules(protocol, key, match);
    else
        match.Verdict = RuleMatchInfo::eDefault;
    lock.Lock();
}
