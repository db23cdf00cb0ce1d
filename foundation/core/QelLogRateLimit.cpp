#include "foundation/core/QelLogRateLimit.h"

CQelLogRateLimit::CQelLogRateLimit(uint32_t perSecond, uint32_t burst)
    : m_PerSecond(perSecond), m_Burst(burst) {}

CQelLogRateLimit::Slot& CQelLogRateLimit::SlotOf(uintptr_t reason, uint32_t nowMs) {
    uint64_t h = uint64_t(reason) * 0x9E3779B97F4A7C15ull;
    int32_t first = int32_t(h >> 56) % kSlots;
    Slot* oldest = nullptr;
    for (int32_t i = 0; i < kProbe; ++i) {
        Slot& s = m_Slots[(first + i) % kSlots];
        if (s.m_bUsed && s.m_Reason == reason)
            return s;
        if (!s.m_bUsed) {
            oldest = &s;
            break;
        }
        if (!oldest || int32_t(s.m_LastMs - oldest->m_LastMs) < 0)
            oldest = &s;
    }
    // A new reason takes a free slot, or the one least recently written to;
    // it starts with a full burst.
    *oldest = Slot{reason, true, m_Burst * 1000, nowMs, 0};
    return *oldest;
}

bool CQelLogRateLimit::Allow(uintptr_t reason, uint32_t nowMs, uint64_t* held) {
    std::lock_guard<std::mutex> hold(m_Lock);
    Slot& s = SlotOf(reason, nowMs);
    uint32_t elapsed = nowMs - s.m_LastMs;
    if (elapsed < 0x80000000u) { // a tick from before the last one adds nothing
        s.m_Tokens += uint64_t(elapsed) * m_PerSecond;
        if (s.m_Tokens > m_Burst * 1000)
            s.m_Tokens = m_Burst * 1000;
        s.m_LastMs = nowMs;
    }
    if (s.m_Tokens < 1000) {
        ++s.m_Held;
        ++m_HeldBack;
        return false;
    }
    s.m_Tokens -= 1000;
    if (held)
        *held = s.m_Held;
    s.m_Held = 0;
    return true;
}

uint64_t CQelLogRateLimit::HeldBack() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_HeldBack;
}

CQelLogRateLimit& QelLogRateLimit() {
    static CQelLogRateLimit limit(20, 100);
    return limit;
}
