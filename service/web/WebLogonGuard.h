#pragma once
// Failed portal logons counted per client address: after a few failures
// each further attempt waits a while first, and after more the address is
// refused outright for a time, so passwords cannot be guessed at speed. A
// success clears the address. The table is bounded; its clock is injectable.

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

struct SZwLogonPolicy {
    int32_t m_DelayAfter = 3;      // failures before attempts are delayed
    int32_t m_DelayMs = 1000;      // the delay of each further attempt
    int32_t m_BlockAfter = 10;     // failures before the address is refused
    int64_t m_BlockSeconds = 300;  // how long it is refused
    int64_t m_ForgetSeconds = 900; // failures older than this are forgotten
    size_t m_MaxAddresses = 4096;  // addresses kept at most
};

class CZwLogonGuard {
public:
    using SPolicy = SZwLogonPolicy;
    using Clock = std::function<int64_t()>; // seconds

    explicit CZwLogonGuard(SPolicy policy = SPolicy(), Clock clock = nullptr);

    // Before a logon attempt: false when the address is refused now; *delayMs
    // is how long the attempt is to wait first.
    bool Admit(uint32_t ip, int32_t* delayMs);
    void Failed(uint32_t ip);
    void Succeeded(uint32_t ip);

    static CZwLogonGuard& Portal();

private:
    struct SEntry {
        int32_t m_Failures = 0;
        int64_t m_Last = 0;
        int64_t m_BlockedUntil = 0;
    };
    int64_t Now() const;
    void Prune(int64_t now);

    SPolicy m_Policy;
    Clock m_Clock;
    std::mutex m_Lock;
    std::unordered_map<uint32_t, SEntry> m_Entries;
};
