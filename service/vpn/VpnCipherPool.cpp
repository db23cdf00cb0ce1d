#include "service/vpn/VpnCipherPool.h"

#include <cstdio>
#include <utility>

#include "foundation/core/QelLogging.h"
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
    StartThreads(threads);
}

CVpnCipherPool::CVpnCipherPool(int32_t packets, Work open, Work work, int32_t threads)
    : m_Packets(packets), m_Open(std::move(open)), m_Work(std::move(work)), m_bOrdered(true),
      m_Opened(size_t(packets > 0 ? packets : 1)) {
    StartThreads(threads);
}

void CVpnCipherPool::StartThreads(int32_t threads) {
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
    m_bStopping.store(true, std::memory_order_relaxed);
    // every thread is told first, so they end together, then each is awaited
    for (auto& t : m_Threads)
        t->Stop(0);
    m_Packets.Stop();
    bool all = true;
    for (auto& t : m_Threads)
        if (!t->WaitFinished(kStopWaitMs))
            all = false;
    m_Threads.clear();
    // what the pool lost when its threads fell behind, for the log reader
    if (const uint64_t lost = m_Packets.Overwritten())
        LogPrintf(nullptr, "VPN cipher pool: %D of %D datagrams lost to a full queue\n", int64_t(lost),
                  int64_t(lost + m_nProcessed.load(std::memory_order_relaxed)));
    return all;
}

int32_t CVpnCipherPool::CCipherThread::Run() {
    char name[16];
    std::snprintf(name, sizeof name, "ZtVpnCipher%d", int(m_nNumber));
    QelSetThreadName(-1, name);
    try {
        for (;;) {
            Sleep(0); // throws once the thread is told to stop
            // a few at once: one wake-up and one take of the lock for them
            sVpnDataPacket* taken[CVpnPacketPool::kTakeMost];
            uint64_t order = 0;
            const size_t n =
                m_pPool->m_Packets.TakeSome(taken, CVpnPacketPool::kTakeMost, kTakeWaitMs, &order);
            for (size_t i = 0; i < n; i++) {
                // a stop ends the work with the packet in hand
                if (m_pPool->m_bStopping.load(std::memory_order_relaxed))
                    m_pPool->m_Packets.Release(taken[i]);
                else
                    m_pPool->Process(taken[i], order + i);
            }
        }
    } catch (eExitThread&) {
    }
    return 0;
}

void CVpnCipherPool::Process(sVpnDataPacket* packet, uint64_t order) {
    if (!m_bOrdered) {
        Finish(packet);
        return;
    }
    bool opened = true;
    try {
        if (m_Open)
            m_Open(*packet);
    } catch (...) {
        // its turn still comes, so that the packets behind it go on
        opened = false;
    }
    FinishInOrder(packet, order, opened);
}

void CVpnCipherPool::Finish(sVpnDataPacket* packet) {
    try {
        m_Work(*packet);
    } catch (...) {
        // a record that fails its work is lost; the thread goes on
    }
    m_Packets.Release(packet);
    m_nProcessed.fetch_add(1, std::memory_order_relaxed);
}

void CVpnCipherPool::FinishInOrder(sVpnDataPacket* packet, uint64_t order, bool opened) {
    std::unique_lock<std::mutex> hold(m_OrderLock);
    m_Opened[order % m_Opened.size()] = {packet, opened};
    if (m_bFinishing)
        return; // the thread at work takes this one in its turn
    m_bFinishing = true;
    for (;;) {
        sOpened& next = m_Opened[m_nNextInOrder % m_Opened.size()];
        if (!next.m_pPacket || m_bStopping.load(std::memory_order_relaxed))
            break;
        const sOpened taken = std::exchange(next, sOpened{});
        m_nNextInOrder++;
        hold.unlock();
        if (taken.m_bOpened)
            Finish(taken.m_pPacket);
        else {
            m_Packets.Release(taken.m_pPacket);
            m_nProcessed.fetch_add(1, std::memory_order_relaxed);
        }
        hold.lock();
    }
    m_bFinishing = false;
}
