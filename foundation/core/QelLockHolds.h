#pragma once
// How long the global named lock is held, per named holder: for each holder
// name (the name of the CQelWin32Locker whose take was the thread's first),
// the number of holds, their total and longest time and a histogram of hold
// times in powers of two of nanoseconds, and how long its takes waited for
// the lock in all. A hold is timed from the thread's first take to its last
// release; the takes and releases nested inside it belong to it, and its
// wait is that first take's. Recording is a few relaxed atomic adds, so it
// stays on.
//
// Holds taken without a locker (the QelNamed* operations) count under
// "(unnamed)"; names beyond the table's room under "(others)".

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Bucket b holds the holds of [2^b, 2^(b+1)) ns (bucket 0 also 0 ns); the
// last one everything longer.
inline constexpr int32_t kQelHoldBuckets = 40;

// One holder's counters. Made once, never moved or freed.
struct CQelLockHoldSlot {
    std::atomic<const char*> m_Name{nullptr};
    std::atomic<uint64_t> m_Holds{0};
    std::atomic<uint64_t> m_TotalNs{0};
    std::atomic<uint64_t> m_MaxNs{0};
    std::atomic<uint64_t> m_WaitNs{0};
    std::atomic<uint64_t> m_Buckets[kQelHoldBuckets] = {};
};

// The slot of that holder name, made on its first use (lock-free for a name
// seen before); never null.
CQelLockHoldSlot* QelLockHoldSlot(const char* name);
// The bucket of a hold of that many nanoseconds.
int32_t QelHoldBucket(uint64_t nanoseconds);
// Counts one hold of the holder (null: "(unnamed)") and the wait of its take.
void QelRecordLockHold(CQelLockHoldSlot* slot, uint64_t nanoseconds, uint64_t waitNanoseconds = 0);

// A copy of one holder's counters.
struct CQelLockHoldFigures {
    std::string m_Name;
    uint64_t m_Holds = 0;
    uint64_t m_TotalNs = 0;
    uint64_t m_MaxNs = 0;
    uint64_t m_WaitNs = 0;
    uint64_t m_Buckets[kQelHoldBuckets] = {};
    // The upper bound (ns) of the bucket below which that share of the holds lies.
    uint64_t PercentileNs(double share) const;
};
// Every holder with at least one hold, the longest total time first.
std::vector<CQelLockHoldFigures> QelLockHoldFigures();
// The figures as text lines without line ends: a header, then per holder
// "lock hold NAME: n=.. total=..us mean=..ns p50<..ns p99<..ns max=..ns
// waited=..us" followed by its non-empty buckets; at most maxHolders holders.
std::vector<std::string> QelLockHoldReport(size_t maxHolders = 30);
// Zeroes every counter (the names stay), for tests and benchmarks.
void QelResetLockHolds();
