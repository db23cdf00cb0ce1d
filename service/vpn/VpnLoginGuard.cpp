#include "service/vpn/VpnLoginGuard.h"

#include <algorithm>
#include <iterator>

int32_t CVpnLoginFailures::Count(uint32_t address, uint32_t now) {
    SFailures& f = m_Failures[address];
    if (f.m_Count == 0 || now - f.m_First > kWindowMs) {
        f.m_Count = 0;
        f.m_First = now;
    }
    // the table of addresses stays small: old entries go when it grows
    if (m_Failures.size() > kMostAddresses)
        for (auto it = m_Failures.begin(); it != m_Failures.end();)
            it = now - it->second.m_First > kWindowMs ? m_Failures.erase(it) : std::next(it);
    // and never past its bound, even when every entry is recent
    while (m_Failures.size() > kMostAddresses)
        m_Failures.erase(m_Failures.begin()->first == address ? std::next(m_Failures.begin())
                                                              : m_Failures.begin());
    return ++m_Failures[address].m_Count;
}

int64_t VpnFailedLoginDelay(int32_t linkFailures, int32_t addressFailures, int64_t unit) {
    const int64_t units = std::min<int64_t>(std::max(linkFailures, addressFailures), kVpnLoginDelayUnitsMost);
    return std::max<int64_t>(unit * units, 1);
}

bool VpnFailedLoginEndsLink(int32_t linkFailures, int32_t addressFailures) {
    return linkFailures >= kVpnLoginFailuresPerLink || addressFailures >= kVpnLoginFailuresPerAddress;
}

bool CVpnWaitingLinks::Admit(const void* link, uint32_t address) {
    size_t& fromAddress = m_ByAddress[address];
    if (fromAddress >= kMostPerAddress || m_Waiting.size() >= kMost) {
        if (fromAddress == 0)
            m_ByAddress.erase(address);
        return false;
    }
    fromAddress++;
    m_Waiting[link] = address;
    return true;
}

void CVpnWaitingLinks::Unwait(const void* link) {
    auto it = m_Waiting.find(link);
    if (it == m_Waiting.end())
        return;
    auto count = m_ByAddress.find(it->second);
    if (count != m_ByAddress.end() && --count->second == 0)
        m_ByAddress.erase(count);
    m_Waiting.erase(it);
}

uint32_t CVpnChallenges::Issue(uint32_t now, uint32_t (*draw)()) {
    while (!m_Order.empty() && (now - m_Order.front().second > kAgeMs || m_Order.size() >= kMost)) {
        auto it = m_Issued.find(m_Order.front().first);
        if (it != m_Issued.end() && it->second == m_Order.front().second)
            m_Issued.erase(it);
        m_Order.pop_front();
    }
    uint32_t challenge;
    do
        challenge = draw();
    while (challenge == 0 || m_Issued.count(challenge));
    m_Issued[challenge] = now;
    m_Order.emplace_back(challenge, now);
    return challenge;
}
