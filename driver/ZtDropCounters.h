#pragma once
// Why the driver lost a frame, and how many it lost for each reason: every
// frame the driver does not hand on goes through CZtDriver::DropFrame with a
// reason from this table, which counts it for its adapter and for the
// driver as a whole. The counters are relaxed atomics, read for the drop
// report (the daemon's log, the host's state); they never stop a frame.

#include <atomic>
#include <cstdint>
#include <string>

enum EZtDropReason : uint32_t {
    eDropOversize = 0,     // longer than a record holds
    eDropEvicted,          // queued frame given up so a newer one gets its record
    eDropNoRecord,         // no record free and none queued to make room
    eDropSendRefused,      // the lower edge refused it on send
    eDropIndicateRefused,  // the upper edge (the TAP) refused it
    eDropAdapterNotReady,  // the adapter is unbinding or powered down
    eDropUnbound,          // the adapter is not bound (any more)
    eDropRuntOwn,          // an own frame shorter than an Ethernet header
    eDropPutRefused,       // the service handed back a frame the driver cannot take
    eDropFastPathNoTarget, // the fast path's target adapter is not bound
    eDropStopped,          // still queued when the adapter was unbound
    eDropReasonCount
};

// The reason's text, as the drop report shows it.
const char* ZtDropReasonText(EZtDropReason reason);

class CZtDropCounters {
public:
    void Count(EZtDropReason reason, uint64_t frames = 1) {
        m_Counts[reason].fetch_add(frames, std::memory_order_relaxed);
    }
    uint64_t Get(EZtDropReason reason) const { return m_Counts[reason].load(std::memory_order_relaxed); }
    uint64_t Total() const;
    // "<n> <reason text>" for each reason with a count, joined by "; ";
    // empty when nothing was dropped.
    std::string Report() const;

private:
    std::atomic<uint64_t> m_Counts[eDropReasonCount] = {};
};
