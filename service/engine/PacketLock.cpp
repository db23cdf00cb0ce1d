#include "service/engine/PacketLock.h"

#include "platform/Clock.h"

namespace {

constexpr int kMaxTries = 4096;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void CZePacketLock::Lock() {
    if (m_Locker.Lock(0) == 0)
        return;
    // Bounded by tries too: a clock that stands still (tests) ends it as well.
    const int64_t until = PlatformMicroseconds() + kSpinMicroseconds;
    for (int tries = 0; tries < kMaxTries && PlatformMicroseconds() < until; ++tries) {
        for (int i = 0; i < 16; ++i)
            CpuRelax();
        if (m_Locker.Lock(0) == 0)
            return;
    }
    m_Locker.Lock(-1);
}
