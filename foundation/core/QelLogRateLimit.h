#pragma once
// CQelLogRateLimit: a bound on the log lines of each reason (a drop reason,
// or the call site of a line), so that a sender who makes the system refuse
// frames cannot make it write without limit. Each reason may write a burst
// of lines and then a steady number a second; the lines past that are held
// back and counted, and the next line the reason may write carries the
// count. The packet paths count what they drop on their own: the limit
// loses only the text, never a count.

#include <cstdint>
#include <mutex>

class CQelLogRateLimit {
public:
    CQelLogRateLimit(uint32_t perSecond, uint32_t burst);

    // True when a line of the reason may be written at nowMs (a millisecond
    // tick that may wrap); *held then gets the number of the reason's lines
    // held back since its last written one.
    bool Allow(uintptr_t reason, uint32_t nowMs, uint64_t* held);
    // Every line held back since the start.
    uint64_t HeldBack() const;

private:
    struct Slot {
        uintptr_t m_Reason = 0;
        bool m_bUsed = false;
        uint64_t m_Tokens = 0; // thousandths of a line
        uint32_t m_LastMs = 0;
        uint64_t m_Held = 0;
    };
    static constexpr int32_t kSlots = 256, kProbe = 8;
    Slot& SlotOf(uintptr_t reason, uint32_t nowMs);

    const uint64_t m_PerSecond, m_Burst;
    mutable std::mutex m_Lock;
    Slot m_Slots[kSlots];
    uint64_t m_HeldBack = 0;
};

// The limit the service's log lines share: 20 lines a second for each
// reason, after a burst of 100.
CQelLogRateLimit& QelLogRateLimit();
