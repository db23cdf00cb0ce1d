#include "service/web/WebLogonGuard.h"

#include <chrono>

CZwLogonGuard::CZwLogonGuard(SPolicy policy, Clock clock) : m_Policy(policy), m_Clock(std::move(clock)) {}

CZwLogonGuard& CZwLogonGuard::Portal() {
    static CZwLogonGuard guard;
    return guard;
}

int64_t CZwLogonGuard::Now() const {
    if (m_Clock)
        return m_Clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CZwLogonGuard::Prune(int64_t now) {
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (it->second.m_BlockedUntil <= now && now - it->second.m_Last > m_Policy.m_ForgetSeconds)
            it = m_Entries.erase(it);
        else
            ++it;
    }
    // still full: the oldest entry that is not refused goes
    while (m_Entries.size() >= m_Policy.m_MaxAddresses) {
        auto oldest = m_Entries.begin();
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
            if (it->second.m_Last < oldest->second.m_Last)
                oldest = it;
        m_Entries.erase(oldest);
    }
}

bool CZwLogonGuard::Admit(uint32_t ip, int32_t* delayMs) {
    *delayMs = 0;
    std::lock_guard<std::mutex> g(m_Lock);
    auto it = m_Entries.find(ip);
    if (it == m_Entries.end())
        return true;
    int64_t now = Now();
    SEntry& e = it->second;
    if (e.m_BlockedUntil > now)
        return false;
    if (now - e.m_Last > m_Policy.m_ForgetSeconds) {
        m_Entries.erase(it);
        return true;
    }
    if (e.m_Failures >= m_Policy.m_DelayAfter)
        *delayMs = m_Policy.m_DelayMs;
    return true;
}

void CZwLogonGuard::Failed(uint32_t ip) {
    std::lock_guard<std::mutex> g(m_Lock);
    int64_t now = Now();
    if (!m_Entries.count(ip) && m_Entries.size() >= m_Policy.m_MaxAddresses)
        Prune(now);
    SEntry& e = m_Entries[ip];
    if (e.m_BlockedUntil != 0 && e.m_BlockedUntil <= now) {
        e.m_Failures = 0; // a refusal that ran out starts the count again
        e.m_BlockedUntil = 0;
    }
    e.m_Failures++;
    e.m_Last = now;
    if (e.m_Failures >= m_Policy.m_BlockAfter)
        e.m_BlockedUntil = now + m_Policy.m_BlockSeconds;
}

void CZwLogonGuard::Succeeded(uint32_t ip) {
    std::lock_guard<std::mutex> g(m_Lock);
    m_Entries.erase(ip);
}
