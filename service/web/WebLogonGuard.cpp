// The portal's guard against guessed passwords: failures and open attempts
// per address and per login (WebLogonGuard.h).
#include "service/web/WebLogonGuard.h"

#include <algorithm>
#include <chrono>

namespace {
constexpr size_t kLoginKeyMost = 64; // a login's key: its first bytes
} // namespace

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

std::string CZwLogonGuard::LoginKey(const std::string& login) {
    return login.substr(0, kLoginKeyMost);
}

bool CZwLogonGuard::Refuses(SEntry* e, int64_t now, int32_t* delayMs) const {
    if (e->m_BlockedUntil > now)
        return true;
    if (e->m_BlockedUntil != 0) {
        e->m_Failures = 0; // a refusal that ran out starts the count again
        e->m_BlockedUntil = 0;
    } else if (e->m_Pending == 0 && now - e->m_Last > m_Policy.m_ForgetSeconds)
        e->m_Failures = 0;
    // the attempts still open count as failures: they may all fail
    const int32_t counted = e->m_Failures + e->m_Pending;
    if (counted >= m_Policy.m_BlockAfter)
        return true;
    if (counted >= m_Policy.m_DelayAfter)
        *delayMs = std::max(*delayMs, m_Policy.m_DelayMs);
    return false;
}

template <typename Key>
CZwLogonGuard::SEntry* CZwLogonGuard::Take(Table<Key>& table, const Key& key, int64_t now) {
    auto it = table.find(key);
    if (it != table.end())
        return &it->second;
    if (table.size() >= m_Policy.m_MaxAddresses) {
        auto free = [&](const SEntry& e) { return e.m_Pending == 0 && e.m_BlockedUntil <= now; };
        for (auto i = table.begin(); i != table.end();)
            if (free(i->second) && now - i->second.m_Last > m_Policy.m_ForgetSeconds)
                i = table.erase(i);
            else
                ++i;
        // still full: the oldest entry that is neither refused nor in use goes
        while (table.size() >= m_Policy.m_MaxAddresses) {
            auto oldest = table.end();
            for (auto i = table.begin(); i != table.end(); ++i)
                if (free(i->second) && (oldest == table.end() || i->second.m_Last < oldest->second.m_Last))
                    oldest = i;
            if (oldest == table.end())
                return nullptr;
            table.erase(oldest);
        }
    }
    SEntry& e = table[key];
    e.m_Last = now;
    return &e;
}

template <typename Key>
void CZwLogonGuard::End(Table<Key>& table, const Key& key, int64_t now, bool failed, bool clear) {
    auto it = table.find(key);
    if (it == table.end())
        return;
    SEntry& e = it->second;
    if (e.m_Pending > 0)
        e.m_Pending--;
    if (failed) {
        e.m_Failures++;
        e.m_Last = now;
        if (e.m_Failures >= m_Policy.m_BlockAfter && e.m_BlockedUntil <= now)
            e.m_BlockedUntil = now + m_Policy.m_BlockSeconds;
    } else if (clear && e.m_BlockedUntil <= now)
        e.m_Failures = 0;
    if (e.m_Pending == 0 && e.m_Failures == 0 && e.m_BlockedUntil <= now)
        table.erase(it);
}

template <typename Key> void CZwLogonGuard::Tidy(Table<Key>& table, const Key& key, int64_t now) {
    auto it = table.find(key);
    if (it != table.end() && it->second.m_Pending == 0 && it->second.m_Failures == 0 &&
        it->second.m_BlockedUntil <= now)
        table.erase(it);
}

bool CZwLogonGuard::Admit(uint32_t ip, const std::string& login, int32_t* delayMs) {
    *delayMs = 0;
    std::lock_guard<std::mutex> g(m_Lock);
    const int64_t now = Now();
    SEntry* address = Take(m_Addresses, ip, now);
    // a table full of refused addresses tracks no new one: its attempts wait
    if (!address)
        *delayMs = m_Policy.m_DelayMs;
    else if (Refuses(address, now, delayMs)) {
        Tidy(m_Addresses, ip, now); // drops an entry made just now
        return false;
    }
    if (!login.empty()) {
        const std::string key = LoginKey(login);
        SEntry* named = Take(m_Logins, key, now);
        if (!named)
            *delayMs = m_Policy.m_DelayMs;
        else if (Refuses(named, now, delayMs)) {
            Tidy(m_Logins, key, now);
            if (address)
                Tidy(m_Addresses, ip, now);
            return false;
        }
        if (named)
            named->m_Pending++;
    }
    if (address)
        address->m_Pending++;
    return true;
}

bool CZwLogonGuard::AdmitLogin(uint32_t ip, const std::string& login, int32_t* delayMs) {
    *delayMs = 0;
    std::lock_guard<std::mutex> g(m_Lock);
    const int64_t now = Now();
    const std::string key = LoginKey(login);
    SEntry* named = Take(m_Logins, key, now);
    if (!named) {
        *delayMs = m_Policy.m_DelayMs;
        return true;
    }
    if (Refuses(named, now, delayMs)) {
        Tidy(m_Logins, key, now);
        End(m_Addresses, ip, now, true, false);
        return false;
    }
    named->m_Pending++;
    return true;
}

void CZwLogonGuard::Failed(uint32_t ip, const std::string& login) {
    std::lock_guard<std::mutex> g(m_Lock);
    const int64_t now = Now();
    if (!m_Addresses.count(ip)) {
        // an attempt the table could not track: counted when there is room now
        if (SEntry* e = Take(m_Addresses, ip, now))
            e->m_Pending++;
    }
    End(m_Addresses, ip, now, true, false);
    if (!login.empty())
        End(m_Logins, LoginKey(login), now, true, false);
}

void CZwLogonGuard::Succeeded(uint32_t ip, const std::string& login) {
    std::lock_guard<std::mutex> g(m_Lock);
    const int64_t now = Now();
    // only the login's own count goes: other logins' failures from this
    // address stay counted against it
    End(m_Addresses, ip, now, false, false);
    if (!login.empty())
        End(m_Logins, LoginKey(login), now, false, true);
}

void CZwLogonGuard::Dropped(uint32_t ip, const std::string& login) {
    std::lock_guard<std::mutex> g(m_Lock);
    const int64_t now = Now();
    End(m_Addresses, ip, now, false, false);
    if (!login.empty())
        End(m_Logins, LoginKey(login), now, false, false);
}
