#pragma once
// What makes password guessing slow on every VPN port that takes logins:
// the failed logins of each address over the last 10 minutes, in a bounded
// table, and the rule that turns the failures of a link and of its address
// into the delay of the answer and the end of the link. The primary
// server's links and the secondary server's direct links (whose logins the
// primary server checks for them) both follow it.
//
// Not locked: its owners use it under the VPN lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>

// A link ends after this many failed logins, and every link of an address
// that failed this many times lately ends after its failure.
inline constexpr int32_t kVpnLoginFailuresPerLink = 3;
inline constexpr int32_t kVpnLoginFailuresPerAddress = 10;
// A failed login's answer waits one unit (1 s) per failure, at most this many.
inline constexpr int32_t kVpnLoginDelayUnitsMost = 10;

class CVpnLoginFailures {
public:
    // Failures of an address are forgotten this long after its first.
    static constexpr uint32_t kWindowMs = 600000;
    static constexpr size_t kMostAddresses = 4096;

    // A failed login from the address at tick now: how many the address has
    // had lately, this one included.
    int32_t Count(uint32_t address, uint32_t now);
    size_t Size() const { return m_Failures.size(); }

private:
    struct SFailures {
        int32_t m_Count = 0;
        uint32_t m_First = 0;
    };
    std::unordered_map<uint32_t, SFailures> m_Failures;
};

// The wait before a failed login's answer: unit times the larger of the
// two counts, at most 10 units, never 0.
int64_t VpnFailedLoginDelay(int32_t linkFailures, int32_t addressFailures, int64_t unit);
// Whether the link ends once that answer is out.
bool VpnFailedLoginEndsLink(int32_t linkFailures, int32_t addressFailures);

// The links of a server that wait for a login: at most 16 from one address
// and 256 in all, so that a flood of connections cannot hold every thread.
class CVpnWaitingLinks {
public:
    static constexpr size_t kMostPerAddress = 16;
    static constexpr size_t kMost = 256;

    // An accepted link: false refuses it.
    bool Admit(const void* link, uint32_t address);
    // The link logged in or went.
    void Unwait(const void* link);
    size_t Size() const { return m_Waiting.size(); }

private:
    std::map<const void*, uint32_t> m_Waiting;
    std::unordered_map<uint32_t, size_t> m_ByAddress;
};

// The challenges a server gave out with its public key lately: a value is
// not given out again until it ages, so that a login block seen on the
// network cannot be answered to a link that drew its challenge again; and
// a link draws only a few, so that drawing a wanted value costs a
// connection for every few draws. Bounded: the oldest go first.
class CVpnChallenges {
public:
    static constexpr uint32_t kAgeMs = 600000;
    static constexpr size_t kMost = 65536;
    static constexpr int32_t kMostPerLink = 4;

    // A fresh challenge at tick now, drawn (never 0) until it is none of
    // those remembered.
    uint32_t Issue(uint32_t now, uint32_t (*draw)());
    bool Remembered(uint32_t challenge) const { return m_Issued.count(challenge) != 0; }
    size_t Size() const { return m_Issued.size(); }

private:
    std::unordered_map<uint32_t, uint32_t> m_Issued; // challenge -> tick given out
    std::deque<std::pair<uint32_t, uint32_t>> m_Order;
};
