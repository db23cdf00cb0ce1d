#pragma once
// Failed portal logons counted per client address and per login: after a
// few failures each further attempt waits a while first, and after more the
// address or the login is refused outright for a time, so passwords cannot
// be guessed at speed, from one address or from many. An attempt is taken
// before its password is checked and counts as a failure until it ends, so
// attempts sent at once cannot pass the limit together. A success clears
// the count of its own login only; an address's failures age out. The
// tables are bounded, and a refused entry is never pushed out by others;
// the clock is injectable.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

struct SZwLogonPolicy {
    int32_t m_DelayAfter = 3;      // failures before attempts are delayed
    int32_t m_DelayMs = 1000;      // the delay of each further attempt
    int32_t m_BlockAfter = 10;     // failures before the address or login is refused
    int64_t m_BlockSeconds = 300;  // how long it is refused
    int64_t m_ForgetSeconds = 900; // failures older than this are forgotten
    size_t m_MaxAddresses = 4096;  // addresses kept at most, and logins as many
};

class CZwLogonGuard {
public:
    using SPolicy = SZwLogonPolicy;
    using Clock = std::function<int64_t()>; // seconds

    explicit CZwLogonGuard(SPolicy policy = SPolicy(), Clock clock = nullptr);

    // Takes an attempt from the address, for the login when it is known
    // already (else empty): false when either is refused now (nothing is
    // taken then). *delayMs is how long the attempt is to wait first. A taken
    // attempt ends with Failed or Succeeded, or Dropped when nothing was tried.
    bool Admit(uint32_t ip, const std::string& login, int32_t* delayMs);
    bool Admit(uint32_t ip, int32_t* delayMs) { return Admit(ip, std::string(), delayMs); }
    // Names the login of an attempt taken without one: false when the login
    // is refused now, which ends the attempt as a failure of the address.
    bool AdmitLogin(uint32_t ip, const std::string& login, int32_t* delayMs);
    void Failed(uint32_t ip, const std::string& login = std::string());
    void Succeeded(uint32_t ip, const std::string& login = std::string());
    void Dropped(uint32_t ip, const std::string& login = std::string());

    static CZwLogonGuard& Portal();

private:
    struct SEntry {
        int32_t m_Failures = 0;
        int32_t m_Pending = 0; // attempts taken and not yet ended
        int64_t m_Last = 0;
        int64_t m_BlockedUntil = 0;
    };
    template <typename Key> using Table = std::unordered_map<Key, SEntry>;

    int64_t Now() const;
    // Whether the entry refuses an attempt now; *delayMs as for Admit.
    bool Refuses(SEntry* e, int64_t now, int32_t* delayMs) const;
    // The entry of the key, made when missing; null when the table is full of
    // entries that may not go (refused or with attempts open).
    template <typename Key> SEntry* Take(Table<Key>& table, const Key& key, int64_t now);
    template <typename Key> void End(Table<Key>& table, const Key& key, int64_t now, bool failed, bool clear);
    // Removes the key's entry when it holds nothing.
    template <typename Key> void Tidy(Table<Key>& table, const Key& key, int64_t now);
    static std::string LoginKey(const std::string& login);

    SPolicy m_Policy;
    Clock m_Clock;
    std::mutex m_Lock;
    Table<uint32_t> m_Addresses;
    Table<std::string> m_Logins;
};
