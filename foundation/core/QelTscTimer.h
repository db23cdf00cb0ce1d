#pragma once
// CQelTscTimer: a stopwatch scaled to any unit (the system asks for
// microseconds), read without a system call's cost. Its counter is the
// platform's monotonic microsecond clock, so the rate is known (one million
// ticks per second) and no calibration pass runs; the calibrating
// constructor keeps its interface. A stopwatch is not locked: its owner
// serialises its use. QelMulDiv64 is the exact scaling a*b/c through a
// 128-bit product.

#include <cstdint>

class CQelTscTimer {
public:
    // Sets the rate (the calibration time is no longer needed) and starts.
    explicit CQelTscTimer(uint32_t calibrationMs);
    // Takes the other timer's rate and starts now.
    CQelTscTimer(const CQelTscTimer& calibration);
    CQelTscTimer& operator=(const CQelTscTimer& other) = default;

    // The time since the start in units per second, rounded down; also kept
    // in m_Elapsed. A reading behind an earlier one is ignored, so the
    // result never goes down.
    uint64_t Elapsed(uint64_t unitsPerSecond);
    // A new measurement from the latest reading; answers 0.
    uint64_t Restart();

    // The process-wide timer, made on first use; every stopwatch copies its rate.
    static CQelTscTimer& Global();

    uint64_t m_Start;
    uint64_t m_Last;
    uint64_t m_Elapsed;
    uint64_t m_Rate; // counter ticks per second

private:
    void Update();
};

// floor(a*b / c) with a 128-bit product, for quotients that fit in 64 bits;
// 0 when c is 0. The remainder goes to *remainder and 0 to *high.
uint64_t QelMulDiv64(uint64_t a, uint64_t b, uint64_t c, uint64_t* remainder = nullptr,
                     uint64_t* high = nullptr);
