#include "service/vpn/VpnCipherPool.h"

#include <cstdio>

#include "foundation/core/QelSysInfo.h"

namespace {

constexpr int32_t kTakeWaitMs = 1000;

} // namespace

int32_t VpnCipherThreadCount() {
    const int n = QelGetProcessorCount(1);
    return n > CVpnCipherPool::kMostThreads ? CVpnCipherPool::kMostThreads : n;
}

CVpnCipherPool::CVpnCipherPool(int32_t packets, Work work, int32_t threads)
    : m_Packets(packets), m_Work(std::move(work)) {
    int32_t n = threads > 0 ? threads : VpnCipherThreadCount();
    if (n > kMostThreads)
        n = kMostThreads;
    for (int32_t i = 0; i < n; i++) {
        auto t = std::make_unique<CCipherThread>(this, i);
        if (!t->Start()) {
            // a pool with only some of its threads would run short silently
            Stop();
            return;
        }
        m_Threads.push_back(std::move(t));
    }
}

CVpnCipherPool::~CVpnCipherPool() {
    Stop();
}

bool CVpnCipherPool::Stop() {
    if (m_bStopped)
        return true;
    m_bStopped = true;
    // every thread is told first, so they end together, then each is awaited
    for (auto& t : m_Threads)
        t->Stop(0);
    m_Packets.Stop();
    bool all = true;
    for (auto& t : m_Threads)
        if (!t->WaitFinished(kStopWaitMs))
            all = false;
    m_Threads.clear();
    return all;
}

int32_t CVpnCipherPool::CCipherThread::Run() {
    char name[16];
    std::snprintf(name, sizeof name, "ZtVpnCipher%d", int(m_nNumber));
    QelSetThreadName(-1, name);
    try {
        for (;;) {
            Sleep(0); // throws once the thread is told to stop
            sVpnDataPacket* p = m_pPool->m_Packets.Take(kTakeWaitMs);
            if (!p)
                continue;
            try {
                m_pPool->m_Work(*p);
            } catch (...) {
                // a record that fails its work is lost; the thread goes on
            }
            m_pPool->m_Packets.Release(p);
            m_pPool->m_nProcessed.fetch_add(1, std::memory_order_relaxed);
        }
    } catch (eExitThread&) {
    }
    return 0;
}
