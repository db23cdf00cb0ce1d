#include "service/engine/tcp/AntiSynFlood.h"

#include "foundation/core/QelString.h"
#include "platform/Clock.h"
#include "service/config/EngineSwitches.h"
#include "service/records/base/EngineLog.h"

CAntiSynFlood g_AntiSynFlood1;

namespace {

// The block time in milliseconds; a negative setting gives no block time
// rather than one of 49 days.
uint32_t BlockTimeMs() {
    return Settings.m_SynBlockTimeMs > 0 ? uint32_t(Settings.m_SynBlockTimeMs) : 0;
}

} // namespace

bool CAntiSynFlood::Add(uint32_t ip) {
    const int32_t maxIps = Settings.m_MaxSynIps, maxSyns = Settings.m_MaxSyns;
    const uint32_t now = PlatformTickCount();
    if (m_BlockTick != 0) {
        // The tick difference is unsigned, so a wrap of the counter does no harm.
        if (now - m_BlockTick < BlockTimeMs() || m_nIps >= maxIps || m_nTotal >= maxSyns)
            return false;
        m_BlockTick = 0;
    }
    int32_t* count = Lookup(ip);
    const int32_t n = count ? *count + 1 : 1;
    if ((n == 1 || m_nTotal >= maxSyns) && (m_nIps >= maxIps || m_nTotal >= maxSyns)) {
        m_BlockTick = now != 0 ? now : 0xFFFFFFFF;
        return false;
    }
    if (n > Settings.m_MaxSynPerIp)
        return false;
    if (count)
        *count = n;
    else if (CQelUnivHash_New::Add(ip, n, 1) != 0)
        return true; // no room for the address: let the connection through uncounted
    if (n == 1)
        ++m_nIps;
    ++m_nTotal;
    return true;
}

bool CAntiSynFlood::Rem(uint32_t ip) {
    int32_t* count = Lookup(ip);
    if (!count)
        return false;
    const int32_t c = *count;
    if (c == Settings.m_MaxSynPerIp)
        ZeLog(0, "%s\n",
              CQelString::Format("First connection is released from anti-syn blocking for IP=%I", ip));
    --m_nTotal;
    if (c <= 1) {
        Remove(ip);
        --m_nIps;
    } else {
        *count = c - 1;
    }
    return true;
}

bool CAntiSynFlood::IsBlocked(int32_t* remainingMs) const {
    if (m_BlockTick == 0)
        return false;
    const int32_t left = int32_t(BlockTimeMs() - (PlatformTickCount() - m_BlockTick));
    if (left <= 0)
        return false;
    if (remainingMs)
        *remainingMs = left;
    return true;
}

int32_t CAntiSynFlood::CountOf(uint32_t ip) const {
    int32_t c = -1;
    Find(ip, &c);
    return c;
}
