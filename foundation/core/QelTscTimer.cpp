#include "foundation/core/QelTscTimer.h"

#include "platform/Clock.h"

namespace {

constexpr uint64_t kTicksPerSecond = 1'000'000;

uint64_t ReadCounter() {
    return uint64_t(PlatformMicroseconds());
}

} // namespace

uint64_t QelMulDiv64(uint64_t a, uint64_t b, uint64_t c, uint64_t* remainder, uint64_t* high) {
    if (high)
        *high = 0;
    if (c == 0) {
        if (remainder)
            *remainder = 0;
        return 0;
    }
    unsigned __int128 product = (unsigned __int128)a * b;
    if (remainder)
        *remainder = uint64_t(product % c);
    return uint64_t(product / c);
}

CQelTscTimer::CQelTscTimer(uint32_t) : m_Elapsed(0), m_Rate(kTicksPerSecond) {
    m_Start = m_Last = ReadCounter();
}

CQelTscTimer::CQelTscTimer(const CQelTscTimer& calibration) : m_Elapsed(0), m_Rate(calibration.m_Rate) {
    m_Start = m_Last = ReadCounter();
}

void CQelTscTimer::Update() {
    uint64_t now = ReadCounter();
    if (int64_t(now - m_Last) >= 0)
        m_Last = now;
}

uint64_t CQelTscTimer::Elapsed(uint64_t unitsPerSecond) {
    Update();
    m_Elapsed = QelMulDiv64(m_Last - m_Start, unitsPerSecond, m_Rate);
    return m_Elapsed;
}

uint64_t CQelTscTimer::Restart() {
    Update();
    m_Start = m_Last;
    m_Elapsed = 0;
    return 0;
}

CQelTscTimer& CQelTscTimer::Global() {
    // Made once, thread-safely, and never destroyed, so that code running
    // while static objects are destroyed at exit can still read it.
    static CQelTscTimer* const s_Global = new CQelTscTimer(100);
    return *s_Global;
}
