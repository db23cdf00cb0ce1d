// Connection counting: per user, per rule and per user and rule, with the
// limits of the configuration. The callers hold the global lock.
#include "platform/Clock.h"
#include "service/config/Config.h"
#include "service/config/ConfigValues.h"

namespace {
// A new entry looks as if its last connection came two hours ago.
constexpr uint32_t kFreshEntryAgeMs = 7200000;

// Changes by `change` the entry of `key` that the caller looked up in
// `table` (`found`, null when it is not there). An entry that is not there is
// made fresh, as if its last connection came `freshAgeMs` ago, changed the
// same way and added, so that each table is looked up once.
template <class Table, class Key, class Value, class Change>
void ChangeOrAdd(Table& table, const Key& key, Value* found, uint32_t freshAgeMs, Change change) {
    if (found) {
        change(*found);
        return;
    }
    Value fresh;
    fresh.lastAddition = PlatformTickCount() - freshAgeMs;
    change(fresh);
    table.Add(key, fresh, 1);
}
} // namespace

void CConfig::SetUserConnLimit(int32_t userId, int32_t limit) {
    ChangeOrAdd(m_UserConn, userId, m_UserConn.Lookup(userId), kFreshEntryAgeMs,
                [&](ConnValMax& v) { v.max = limit; });
}

void CConfig::SetRuleConnLimit(const CQelString& rule, int32_t limit) {
    ChangeOrAdd(m_RuleConn, rule, m_RuleConn.Lookup(rule), kFreshEntryAgeMs,
                [&](ConnValMax& v) { v.max = limit; });
}

int32_t CConfig::CountConnection(RuleMatchInfo& match, bool force) {
    if (match.Counted)
        return 4;
    // Each table is looked up once and changed in place: this runs in every
    // connection's set-up hold. An entry that is not there yet is made, with
    // its count of one; a refused connection changes nothing.
    ConnValMax* user = m_UserConn.Lookup(match.UserId);
    ConnValMax* rule = m_RuleConn.Lookup(match.RuleName);
    const ConnValMax none;
    const ConnValMax& u = user ? *user : none;
    const ConnValMax& r = rule ? *rule : none;
    int32_t result = (u.count >= u.max ? 1 : 0) + (r.count >= r.max ? 2 : 0);
    if (result != 0 && !force)
        return result;
    const uint32_t now = PlatformTickCount();
    const UserAndRuleKey pair{match.RuleName, match.UserId};
    int32_t* pairCount = m_UserRuleConn.Lookup(pair);
    const bool firstOfPair = !pairCount || *pairCount <= 0;
    if (pairCount)
        ++*pairCount;
    else
        m_UserRuleConn.Add(pair, 1, 1);
    ChangeOrAdd(m_UserConn, match.UserId, user, 0, [&](ConnValMax& v) {
        ++v.count;
        v.lastAddition = now;
    });
    ChangeOrAdd(m_RuleConn, match.RuleName, rule, 0, [&](ConnValMax& v) {
        ++v.count;
        v.users += firstOfPair;
        v.lastAddition = now;
    });
    match.Counted = 1;
    match.CountedUserId = match.UserId;
    match.CountedRuleName = match.RuleName;
    match.UncountReason.Empty();
    return result;
}

void CConfig::UncountConnection(RuleMatchInfo& match, const CQelString& reason) {
    if (!match.Counted)
        return;
    // Each table is looked up once and changed in place: this runs in every
    // connection's close hold. An entry that is not there (the limits were
    // applied anew meanwhile) is made as before, as if its last connection
    // came now.
    const int32_t userId = match.CountedUserId;
    const CQelString& ruleName = match.CountedRuleName;
    const UserAndRuleKey pair{ruleName, userId};
    int32_t* pairCount = m_UserRuleConn.Lookup(pair);
    const bool lastOfPair = !pairCount || *pairCount <= 1;
    if (lastOfPair)
        m_UserRuleConn.Remove(pair);
    else
        --*pairCount;
    ChangeOrAdd(m_UserConn, userId, m_UserConn.Lookup(userId), 0, [](ConnValMax& v) { --v.count; });
    ChangeOrAdd(m_RuleConn, ruleName, m_RuleConn.Lookup(ruleName), 0, [&](ConnValMax& v) {
        --v.count;
        v.users -= lastOfPair;
    });
    match.Counted = 0;
    match.UncountReason = reason;
}

bool CConfig::GetConnLimit(int32_t userId, int32_t* count, int32_t* max, uint32_t* last) {
    static const CQelString name("CConfig::GetConnLimit");
    CZtGlobalHold hold(name);
    ConnValMax v;
    if (m_UserConn.Find(userId, &v) != 0)
        return false;
    if (count)
        *count = v.count;
    if (max)
        *max = v.max;
    if (last)
        *last = v.lastAddition;
    return true;
}

bool CConfig::GetRuleConnCounters(const CQelString& rule, int32_t* count, int32_t* max, uint32_t* last,
                                  int32_t* users) {
    ConnValMax v;
    if (m_RuleConn.Find(rule, &v) != 0)
        return false;
    if (count)
        *count = v.count;
    if (max)
        *max = v.max;
    if (last)
        *last = v.lastAddition;
    if (users)
        *users = v.users;
    return true;
}

uint32_t CConfig::sCount15Key::Hash() const {
    uint32_t d = m_DstIp;
    uint32_t swapped = (d >> 24) | ((d >> 8) & 0xFF00) | ((d << 8) & 0xFF0000) | (d << 24);
    return swapped ^ m_RuleName.Hash() ^ m_SrcIp;
}

uint32_t CConfig::sCount15Key::KeyedHash() const {
    const uint32_t fields[3] = {QelKeyedHashKey(m_RuleName), m_SrcIp, m_DstIp};
    return QelKeyedHash(fields, sizeof fields);
}
