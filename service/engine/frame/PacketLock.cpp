#include "service/engine/frame/PacketLock.h"

#include "platform/Clock.h"
#include "platform/CpuRelax.h"
#include "service/records/base/EngineLog.h"

namespace {

constexpr int kMaxTries = 4096;

} // namespace

CZePacketLock::~CZePacketLock() {
    if (t_bZeKeepsLines)
        ZeWriteKeptLines(true);
}

void CZePacketLock::UnLock() {
    m_Locker.UnLock();
    if (t_bZeKeepsLines)
        ZeWriteKeptLines(false);
}

void CZePacketLock::Lock() {
    if (m_Locker.Lock(0) == 0)
        return;
    // Bounded by tries too: a clock that stands still (tests) ends it as well.
    const int64_t until = PlatformMicroseconds() + kSpinMicroseconds;
    for (int tries = 0; tries < kMaxTries && PlatformMicroseconds() < until; ++tries) {
        for (int i = 0; i < 16; ++i)
            PlatformCpuRelax();
        if (m_Locker.Lock(0) == 0)
            return;
    }
    m_Locker.Lock(-1);
}
