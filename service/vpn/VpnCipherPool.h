#pragma once
// The cipher pool of one VPN server role: the reusable datagram packets
// that its UDP server queues, and as many threads as the process may run on
// processors (at least 1, at most 32) that take the packets in turn (up to
// CVpnPacketPool::kTakeMost per wake-up) and hand each to the role's work (checking, deciphering and passing
// on the record). Deleting the pool stops it: every thread is told to stop at once, then each is awaited up
// to 10 s, then the packets are freed.
//
// An ordered pool keeps the order in which the datagrams came: its open
// step (the cipher work) runs on all threads at once, and its work step
// (the replay check, the delivery, the passing on) runs one packet at a
// time in the order the packets were queued, on whichever thread finished
// the packet that is next. A TCP stream through the VPN then sees its
// segments in the order they were sent, however the threads are scheduled.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/net/QelThread.h"
#include "service/vpn/VpnServices.h"
#include "service/vpn/core/VpnRecord.h"

class CVpnCipherPool {
public:
    static constexpr int32_t kMostThreads = 32;
    static constexpr int32_t kStopWaitMs = 10000;

    // Runs on a pool thread for every taken packet; the packet goes back to
    // the free list after it. An exception it throws ends only that packet.
    using Work = std::function<void(sVpnDataPacket& packet)>;

    // threads 0: one per processor the process may run on.
    CVpnCipherPool(int32_t packets, Work work, int32_t threads = 0);
    // The ordered pool: open on any thread, then work in queue order. An
    // open that throws ends that packet (its work is skipped).
    CVpnCipherPool(int32_t packets, Work open, Work work, int32_t threads);
    ~CVpnCipherPool();
    CVpnCipherPool(const CVpnCipherPool&) = delete;
    CVpnCipherPool& operator=(const CVpnCipherPool&) = delete;

    // Queues a copy of a datagram that holds one whole record; wake false
    // leaves the wake-up to WakeQueued, once for a whole burst.
    bool Enqueue(const uint8_t* data, size_t size, uint32_t address, uint32_t port, bool wake = true) {
        return m_Packets.Enqueue(data, size, address, port, wake);
    }
    void WakeQueued() { m_Packets.WakeQueued(); }
    // Stops the threads and awaits them (the destructor does it too); true
    // when every thread ended in time.
    bool Stop();

    int32_t ThreadCount() const { return int32_t(m_Threads.size()); }
    uint64_t Processed() const { return m_nProcessed.load(std::memory_order_relaxed); }
    CVpnPacketPool& Packets() { return m_Packets; }

private:
    void StartThreads(int32_t threads);
    // One taken packet through the work step: at once, or in order.
    void Process(sVpnDataPacket* packet, uint64_t order);
    void Finish(sVpnDataPacket* packet);
    // Runs the work of every opened packet that is next in order, until the
    // next one is still being opened (or stopping).
    void FinishInOrder(sVpnDataPacket* packet, uint64_t order, bool opened);

    class CCipherThread : public CQelThread {
    public:
        CCipherThread(CVpnCipherPool* pool, int32_t number) : m_pPool(pool), m_nNumber(number) {}
        ~CCipherThread() override { StopAndWait(); }
        int32_t Run() override;

    private:
        CVpnCipherPool* m_pPool;
        int32_t m_nNumber;
    };

    CVpnPacketPool m_Packets;
    Work m_Open, m_Work;
    bool m_bOrdered = false;
    std::vector<std::unique_ptr<CCipherThread>> m_Threads;
    std::atomic<uint64_t> m_nProcessed{0};
    std::atomic<bool> m_bStopping{false};
    bool m_bStopped = false;

    // The opened packets waiting for their turn, by order number modulo the
    // pool's size: at most that many are taken and not yet finished, since
    // each holds a packet of the pool.
    struct sOpened {
        sVpnDataPacket* m_pPacket = nullptr;
        bool m_bOpened = false;
    };
    std::mutex m_OrderLock;
    std::vector<sOpened> m_Opened;
    uint64_t m_nNextInOrder = 0;
    bool m_bFinishing = false; // a thread runs the work step
};

// The threads a pool makes: the processors among the lowest 8 bits of the
// affinity mask, at least 1, at most 32.
int32_t VpnCipherThreadCount();

// The work of a server's pool on one packet: process(packet, spare) with a
// spare packet from the free list for the copies of a broadcast (null for
// other kinds, or when none is free); the spare goes back whatever process does.
template <typename F> void VpnWorkWithSpare(sVpnDataPacket& packet, CVpnPacketPool& pool, F&& process) {
    sVpnDataPacket* spare =
        VpnRecord(packet.m_Data.get()).Kind() == eVpnBroadcast ? pool.TakeSpare() : nullptr;
    try {
        process(packet, spare);
    } catch (...) {
        pool.Release(spare);
        throw;
    }
    pool.Release(spare);
}
