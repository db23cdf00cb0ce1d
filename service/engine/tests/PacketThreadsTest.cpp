// The frame memory and the frame loop under several packet threads at once
// (the thread sanitizer build runs these): buffers taken on one thread and
// freed on another through the threads' caches, the fragments of one
// datagram reassembled from two threads, and batches decided on by several
// threads, each flow's frames leaving in the order the driver queued them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "service/records/base/DropCounters.h"
#include "service/config/EngineSwitches.h"
#include "service/engine/driver/FrameBatches.h"
#include "service/engine/driver/ZeltraneApi.h"
#include "service/engine/frame/Checksum.h"
#include "service/engine/frame/FlowOrder.h"
#include "service/engine/frame/PacketPool.h"
#include "service/engine/frame/PassThrough.h"

namespace {

constexpr int kThreads = 4;

// An IPv4 frame of datagram id: payload bytes [offset, offset + length) of
// a pattern, MF as given.
void MakeFragment(CZeltrane_Packet& p, uint16_t id, int32_t offset, int32_t length, bool more) {
    memset(p.m_Frame, 0, 14);
    p.m_Frame[12] = 0x08;
    p.m_Header.m_Status = ZT_PKT_UP;
    p.m_Header.m_Adapter = 3;
    uint8_t* ip = p.Ip();
    memset(ip, 0, 20);
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(20 + length));
    ZtPut16(ip + 4, id);
    ZtPut16(ip + 6, uint16_t((more ? 0x2000 : 0) | offset / 8));
    ip[8] = 64;
    ip[9] = 17;
    ZtPut32(ip + 12, 0x0A4D0102);
    ZtPut32(ip + 16, 0x0A4D0101);
    FinishIpChecksum(ip);
    for (int32_t i = 0; i < length; ++i)
        ip[20 + i] = uint8_t((offset + i) * 7 + id);
    p.m_Header.m_Length = uint32_t(14 + 20 + length);
}

// Whole datagrams' payloads are the pattern of their id.
bool PayloadIsWhole(const CZTIpPacket& d, uint16_t id) {
    std::vector<uint8_t> all(65535);
    d.Gather(all.data());
    for (int32_t i = 0; i < d.m_PayloadLength; ++i)
        if (all[size_t(i)] != uint8_t(i * 7 + id))
            return false;
    return true;
}

// Four threads with caches take buffers and contexts, hand some to the
// others to free, and reassemble datagrams whose two fragments arrive on two
// threads at once: every datagram completes once and whole, and every
// buffer and context comes back.
TEST(PacketThreads, CachesAndReassemblyAcrossThreads) {
    ZeDropResetAll();
    ZTPacketPool pool;
    constexpr int kRounds = 3000;
    std::mutex handOverLock;
    std::vector<CZeltrane_Packet*> handOver; // taken on one thread, freed on another
    std::atomic<int> complete{0}, broken{0};
    std::mutex completedLock;
    std::set<uint16_t> completedIds;
    // A thread stays within a few rounds of its partner, so that the two
    // halves of a datagram meet while the pool's 20 datagram contexts hold
    // it, however the machine schedules the threads.
    constexpr int kLead = 4;
    std::atomic<int> rounds[kThreads] = {};
    auto work = [&](int self) {
        CZePacketCache cache(pool);
        std::mt19937 rnd(uint32_t(self) * 7919u);
        for (int r = 0; r < kRounds; ++r) {
            while (rounds[self ^ 1].load() < r - kLead)
                std::this_thread::yield();
            rounds[self].store(r);
            // the two halves of datagram r of this pair of threads, sent by both at once
            const uint16_t id = uint16_t((self / 2) * kRounds + r);
            if (CZeltrane_Packet* f = pool.AllocPacket()) {
                const bool firstHalf = self % 2 == 0;
                MakeFragment(*f, id, firstHalf ? 0 : 400, firstHalf ? 400 : 200, firstHalf);
                if (CZTIpPacket* d = ReassembleIpFragment(pool, f)) {
                    (PayloadIsWhole(*d, id) && d->m_PayloadLength == 600 ? complete : broken)++;
                    std::lock_guard<std::mutex> g(completedLock);
                    completedIds.insert(id);
                    pool.FreeIpPacket(d);
                }
            }
            CZeltrane_Packet* mine[3] = {};
            for (auto*& p : mine)
                p = pool.AllocPacket();
            CZTIpPacket* context = pool.AllocIpPacket();
            {
                std::lock_guard<std::mutex> g(handOverLock);
                if (mine[0])
                    handOver.push_back(mine[0]);
                while (handOver.size() > 8) {
                    pool.FreePacket(handOver.front());
                    handOver.erase(handOver.begin());
                }
            }
            pool.FreePacket(mine[1]);
            pool.FreePacket(mine[2]);
            pool.FreeIpPacket(context);
            EXPECT_LE(cache.Buffers(), CZePacketCache::kBuffers);
            EXPECT_LE(cache.Contexts(), CZePacketCache::kContexts);
            if (rnd() % 64 == 0)
                std::this_thread::yield();
        }
        rounds[self].store(kRounds);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(work, i);
    for (auto& t : threads)
        t.join();
    for (CZeltrane_Packet* p : handOver)
        pool.FreePacket(p);
    EXPECT_EQ(broken.load(), 0);
    // Under pressure a half may find no buffer, or its datagram may be
    // reclaimed: such datagrams never complete. No datagram completes twice.
    EXPECT_EQ(completedIds.size(), size_t(complete.load()));
    EXPECT_LE(complete.load(), kThreads / 2 * kRounds);
    EXPECT_GT(complete.load(), 0);
    CPlatformFakeClock clock;
    clock.AdvanceMs(120000);
    PlatformSetClock(&clock);
    CancelTimedOutReassembly(pool);
    PlatformSetClock(nullptr);
    EXPECT_EQ(pool.UnderReassembly(), 0u);
    EXPECT_EQ(pool.FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(pool.FreeContexts(), ZTPacketPool::kContexts);
}

// A hosted driver's batch form for several threads: a queue of frames,
// records handed out, and what is sent in the order the driver sends it.
class CLockedBatches : public IZeFrameBatches {
public:
    void Feed(const std::vector<uint8_t>& frame) {
        std::lock_guard<std::mutex> g(m_Mutex);
        m_Queue.push_back(frame);
    }
    uint32_t Take(ZeBatchFrame* out, uint32_t max) override {
        std::lock_guard<std::mutex> g(m_Mutex);
        uint32_t n = 0;
        for (; n < max && !m_Queue.empty(); ++n) {
            auto& record = m_Records.emplace_back(std::make_unique<uint8_t[]>(2048));
            const std::vector<uint8_t>& f = m_Queue.front();
            memcpy(record.get(), f.data(), f.size());
            out[n] = {record.get(), record.get(), uint32_t(f.size()), m_Status, 5, true};
            m_Queue.pop_front();
            ++m_Outstanding;
        }
        return n;
    }
    uint32_t Give(ZeBatchFrame* frames, uint32_t count) override {
        std::lock_guard<std::mutex> g(m_Mutex);
        for (uint32_t i = 0; i < count; ++i) {
            --m_Outstanding;
            if (frames[i].m_Pass)
                m_Sent.push_back(ZtGet16(frames[i].m_pData + 18));
        }
        return 0;
    }
    uint32_t FrameRequest(uint32_t code, uint8_t* buffer, uint32_t, uint32_t, uint32_t* returned) override {
        std::lock_guard<std::mutex> g(m_Mutex);
        if (code == ZT_IOCTL_PUT_PACKET) {
            m_Sent.push_back(ZtGet16(buffer + sizeof(ZTPacketHeader) + 18));
            ZtPut32(buffer, 5); // the adapter: taken
            *returned = 4;
        }
        return 0;
    }
    size_t Queued() {
        std::lock_guard<std::mutex> g(m_Mutex);
        return m_Queue.size();
    }
    std::mutex m_Mutex;
    std::deque<std::vector<uint8_t>> m_Queue;
    std::vector<std::unique_ptr<uint8_t[]>> m_Records;
    std::vector<uint16_t> m_Sent; // the identifiers, in the order sent
    int32_t m_Outstanding = 0;
    uint32_t m_Status = ZT_PKT_UP; // of every frame taken
};

// ICMP frames numbered by their IP identifier, queued in order, frame i
// from the i % flows-th of as many sources (a flow each).
void FeedNumbered(CLockedBatches& batches, int frames, int flows = 1) {
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> f(14 + 20 + 8 + i % 64, 0);
        ZtPut16(f.data() + 12, 0x0800);
        uint8_t* ip = f.data() + 14;
        ip[0] = 0x45;
        ZtPut16(ip + 2, uint16_t(f.size() - 14));
        ZtPut16(ip + 4, uint16_t(i));
        ip[8] = 64;
        ip[9] = 1;
        ZtPut32(ip + 12, 0x0A4D0102 + uint32_t(i % flows));
        ZtPut32(ip + 16, 0x0A4D0202);
        FinishIpChecksum(ip);
        batches.Feed(f);
    }
}

// The packet threads' drain of what the batches hold, kThreads at once.
void DrainOnThreads(CLockedBatches& batches) {
    ZeSetFrameBatches(&batches);
    CPlatformEvent events[3] = {{true, false}, {true, false}, {true, false}};
    CPlatformEvent* handles[3] = {&events[0], &events[1], &events[2]};
    CZeltraneApi device("ZtNoSuchDevice"); // every frame request goes to the batches
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] { PassThrough(device, handles); });
    for (auto& t : threads)
        t.join();
    ZeSetFrameBatches(nullptr);
}

// Frames decided on by several threads at once leave in the order the
// driver queued them within each flow, one flow or many; frames of another
// flow may pass them.
TEST(PacketThreads, EachFlowLeavesInTheOrderTaken) {
    for (int flows : {1, 16}) {
        SCOPED_TRACE(flows);
        ZeDropResetAll();
        CLockedBatches batches;
        constexpr int kFrames = 4000;
        FeedNumbered(batches, kFrames, flows);
        DrainOnThreads(batches);
        ASSERT_EQ(batches.m_Sent.size(), size_t(kFrames));
        std::vector<int> last(size_t(flows), -1);
        std::set<uint16_t> seen;
        for (uint16_t id : batches.m_Sent) {
            ASSERT_GT(int(id), last[id % flows]) << "frame " << id << " overtook one of its flow";
            last[id % flows] = id;
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), size_t(kFrames));
        EXPECT_EQ(batches.m_Outstanding, 0);
        EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
        EXPECT_EQ(ZtThePacketPool().FreeContexts(), ZTPacketPool::kContexts);
    }
}

// A frame thread's bounded drain (the batch form with a bound, as a frame
// thread decides what it read) takes exactly its batches and leaves the rest
// queued, even with its handles set; drains of that kind on two threads,
// beside two packet threads' drains, still send each flow's frames in the
// order the driver queued them, every frame once.
TEST(PacketThreads, BoundedDrainsBesidePacketThreadsKeepEachFlowsOrder) {
    ZeDropResetAll();
    CLockedBatches batches;
    constexpr int kFrames = 4000, kFlows = 16;
    constexpr uint32_t kBound = 4;
    FeedNumbered(batches, kFrames, kFlows);
    ZeSetFrameBatches(&batches);
    CZeltraneApi device("ZtNoSuchDevice");
    CPlatformEvent set[3] = {{true, true}, {true, true}, {true, true}};
    CPlatformEvent unset[3] = {{true, false}, {true, false}, {true, false}};
    CPlatformEvent* setHandles[3] = {&set[0], &set[1], &set[2]};
    CPlatformEvent* unsetHandles[3] = {&unset[0], &unset[1], &unset[2]};

    PassThrough(device, setHandles, kBound);
    {
        std::lock_guard<std::mutex> g(batches.m_Mutex);
        EXPECT_EQ(batches.m_Sent.size(), size_t(kBound * kZeFilterBatch));
        EXPECT_EQ(batches.m_Outstanding, 0);
    }
    EXPECT_EQ(batches.Queued(), size_t(kFrames) - kBound * kZeFilterBatch);

    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            while (batches.Queued() != 0)
                PassThrough(device, setHandles, kBound);
        });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] { PassThrough(device, unsetHandles); });
    for (auto& t : threads)
        t.join();
    ZeSetFrameBatches(nullptr);

    ASSERT_EQ(batches.m_Sent.size(), size_t(kFrames));
    std::vector<int> last(size_t(kFlows), -1);
    std::set<uint16_t> seen;
    for (uint16_t id : batches.m_Sent) {
        ASSERT_GT(int(id), last[id % kFlows]) << "frame " << id << " overtook one of its flow";
        last[id % kFlows] = id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), size_t(kFrames));
    EXPECT_EQ(batches.m_Outstanding, 0);
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(ZtThePacketPool().FreeContexts(), ZTPacketPool::kContexts);
}

// An Ethernet frame with an IPv4 header of the given protocol, addresses,
// fragment word and (for TCP and UDP) ports.
std::vector<uint8_t> FlowFrame(uint8_t protocol, uint32_t from, uint16_t fromPort, uint32_t to,
                               uint16_t toPort, uint16_t fragment = 0) {
    std::vector<uint8_t> f(14 + 20 + 20, 0);
    ZtPut16(f.data() + 12, 0x0800);
    uint8_t* ip = f.data() + 14;
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(f.size() - 14));
    ZtPut16(ip + 6, fragment);
    ip[8] = 64;
    ip[9] = protocol;
    ZtPut32(ip + 12, from);
    ZtPut32(ip + 16, to);
    ZtPut16(ip + 20, fromPort);
    ZtPut16(ip + 22, toPort);
    return f;
}

uint32_t BucketOf(const std::vector<uint8_t>& f) {
    return CZeFlowOrder::BucketOf(f.data(), uint32_t(f.size()));
}

// One bucket for both directions of a flow and for all fragments of a
// datagram (only the first carries the ports); frames that are not IPv4 in
// bucket 0; and the ports tell the connections of one pair of hosts apart,
// as in a gateway whose clients all reach one server.
TEST(FlowOrder, BucketsOfFrames) {
    constexpr uint32_t kA = 0x0A4D0102, kB = 0x0A4D0202;
    EXPECT_EQ(BucketOf(FlowFrame(6, kA, 40000, kB, 80)), BucketOf(FlowFrame(6, kB, 80, kA, 40000)));
    EXPECT_EQ(BucketOf(FlowFrame(17, kA, 5000, kB, 53, 0x2000)), BucketOf(FlowFrame(17, kA, 0, kB, 0, 185)))
        << "the first fragment and a later one";
    std::vector<uint8_t> arp = FlowFrame(6, kA, 40000, kB, 80);
    ZtPut16(arp.data() + 12, 0x0806);
    EXPECT_EQ(BucketOf(arp), 0u);
    std::vector<uint8_t> cut = FlowFrame(6, kA, 40000, kB, 80);
    EXPECT_EQ(CZeFlowOrder::BucketOf(cut.data(), 30), 0u) << "no whole IPv4 header";
    std::set<uint32_t> buckets;
    for (uint16_t port = 40000; port < 41000; ++port)
        buckets.insert(BucketOf(FlowFrame(6, kA, port, kB, 80)));
    EXPECT_GE(buckets.size(), 200u) << "1,000 connections between two hosts";
}

// A frame waits for the frames of its flow taken before it, and for no
// other: a frame of another flow goes while they are still being decided.
TEST(FlowOrder, AFrameWaitsOnlyForItsOwnFlow) {
    constexpr uint32_t kA = 0x0A4D0102, kB = 0x0A4D0202;
    CLockedBatches batches;
    batches.Feed(FlowFrame(6, kA, 40000, kB, 80));
    batches.Feed(FlowFrame(6, kA, 40000, kB, 80));
    uint16_t other = 40001;
    while (BucketOf(FlowFrame(6, kA, other, kB, 80)) == BucketOf(FlowFrame(6, kA, 40000, kB, 80)))
        ++other;
    batches.Feed(FlowFrame(6, kA, other, kB, 80));
    CZeFlowOrder order;
    ZeBatchFrame frames[3];
    CZeFlowTicket tickets[3];
    ASSERT_EQ(order.Take(batches, frames, 3, tickets), 3u);
    order.WaitTurn(tickets[2]); // the other flow's: at once
    order.Done(tickets[2]);
    std::atomic<bool> second{false};
    std::thread t([&] {
        order.WaitTurn(tickets[1]);
        second = true;
        order.Done(tickets[1]);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second.load()) << "the flow's second frame went before its first was done";
    order.WaitTurn(tickets[0]);
    order.Done(tickets[0]);
    t.join();
    EXPECT_TRUE(second.load());
}

// The VPN's tunnel as the engine hands it frames: their identifiers in the
// order handed over, every so often after a pause, so that the thread
// handing over falls behind the others.
class CRecordingTunnel : public IZeVpnTunnel {
public:
    bool IsUp() override { return true; }
    bool SendFrame(const CZeltrane_Packet& p) override {
        const uint16_t id = ZtGet16(p.Ip() + 4);
        if (id % 97 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard<std::mutex> g(m_Mutex);
        m_Sent.push_back(id);
        return true;
    }
    void SendFrames(const CZeltrane_Packet* packets, uint32_t count, bool* taken) override {
        m_HandOvers.fetch_add(1, std::memory_order_relaxed);
        IZeVpnTunnel::SendFrames(packets, count, taken);
    }
    std::mutex m_Mutex;
    std::vector<uint16_t> m_Sent;
    std::atomic<int> m_HandOvers{0};
};

// The frames of a flow that the computer sends on the VPN adapter, decided
// on by several threads at once, reach the tunnel in the order the driver
// queued them (the tunnel numbers its records in the order it gets them: a
// TCP stream through the VPN would otherwise see its segments overtake each
// other), and no driver record is lost or kept. Each batch hands its frames
// over in one call.
TEST(PacketThreads, FramesForTheVpnTunnelReachItInTheOrderTaken) {
    ZeDropResetAll();
    CLockedBatches batches;
    batches.m_Status = 0; // sent by the computer: down the VPN adapter
    constexpr int kFrames = 4000;
    FeedNumbered(batches, kFrames);
    CRecordingTunnel tunnel;
    const int32_t vpnAdapter = g_VpnAdapterNumber;
    g_VpnAdapterNumber = 5;
    g_pZeVpnTunnel = &tunnel;
    DrainOnThreads(batches);
    g_pZeVpnTunnel = nullptr;
    g_VpnAdapterNumber = vpnAdapter;
    EXPECT_TRUE(batches.m_Sent.empty()) << "none went to the driver";
    ASSERT_EQ(tunnel.m_Sent.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(tunnel.m_Sent[size_t(i)], uint16_t(i)) << "at " << i;
    EXPECT_EQ(tunnel.m_HandOvers.load(), (kFrames + 31) / 32) << "one per batch of 32";
    EXPECT_EQ(batches.m_Outstanding, 0);
    EXPECT_EQ(ZtThePacketPool().FreeBuffers(), ZTPacketPool::kBuffers);
}

} // namespace
