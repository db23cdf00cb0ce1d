// Reassembly, its limits and time-out, reclaiming under pool exhaustion,
// fragmentation to an MTU with "fragmentation needed", and the packet
// threads' caches: their bound, buffers freed on another thread, the counts,
// and dry shared lists served from the other caches before a reclaim.
#include "service/engine/frame/PacketPool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "service/engine/frame/Checksum.h"
#include "service/records/base/DropCounters.h"

namespace {

class PacketPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        ZeDropResetAll();
    }
    void TearDown() override { PlatformSetClock(nullptr); }

    // A fragment of datagram id: payload bytes [offset, offset + length) of
    // a pattern, MF as given.
    CZeltrane_Packet* Fragment(uint16_t id, int32_t offset, int32_t length, bool more, uint16_t extra = 0,
                               uint8_t protocol = 17) {
        CZeltrane_Packet* p = m_Pool.AllocPacket();
        EXPECT_NE(p, nullptr);
        if (!p)
            return nullptr;
        memset(p->m_Frame, 0, 14);
        p->m_Frame[12] = 0x08;
        p->m_Header.m_Status = ZT_PKT_UP;
        p->m_Header.m_Adapter = 3;
        uint8_t* ip = p->Ip();
        memset(ip, 0, 20);
        ip[0] = 0x45;
        ZtPut16(ip + 2, uint16_t(20 + length));
        ZtPut16(ip + 4, id);
        ZtPut16(ip + 6, uint16_t((more ? 0x2000 : 0) | extra | offset / 8));
        ip[8] = 64;
        ip[9] = protocol;
        ZtPut32(ip + 12, 0x0A4D0102);
        ZtPut32(ip + 16, 0x0A4D0101);
        FinishIpChecksum(ip);
        for (int32_t i = 0; i < length; ++i)
            ip[20 + i] = uint8_t((offset + i) * 7);
        p->m_Header.m_Length = uint32_t(14 + 20 + length);
        return p;
    }

    CPlatformFakeClock m_Clock;
    ZTPacketPool m_Pool;
};

TEST_F(PacketPoolTest, WholeDatagramsAndBadHeaders) {
    // DF set, MF clear, offset 0: complete at once.
    CZTIpPacket* d = ReassembleIpFragment(m_Pool, Fragment(1, 0, 100, false, 0x4000));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_PayloadLength, 100);
    m_Pool.FreeIpPacket(d);

    CZeltrane_Packet* bad = Fragment(2, 0, 100, false);
    bad->Ip()[10] ^= 1;
    EXPECT_EQ(ReassembleIpFragment(m_Pool, bad), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropIpBadChecksum), 1u);

    CZeltrane_Packet* shortFrame = Fragment(3, 0, 100, false);
    shortFrame->m_Header.m_Length -= 1; // total length beyond the frame
    EXPECT_EQ(ReassembleIpFragment(m_Pool, shortFrame), nullptr);
    EXPECT_EQ(ZeDropCounter(eZeDropIpBadLength), 1u);
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts);
}

TEST_F(PacketPoolTest, FragmentOrdersAndOverlaps) {
    struct Piece {
        int32_t offset, length;
        bool more;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        int32_t completesAt; // index of the piece that completes, -1 never
        int32_t fragments;   // held when complete
        uint8_t protocol = 17;
        EZeDropReason drop = eZeDropCount; // counted, with how many fragments
        uint64_t dropped = 0;
    } cases[] = {
        {"in order", {{0, 1480, true}, {1480, 1480, true}, {2960, 48, false}}, 2, 3},
        {"reverse", {{1480, 520, false}, {0, 1480, true}}, 1, 2},
        {"same twice", {{0, 800, true}, {0, 800, true}, {800, 200, false}}, 2, 2},
        {"new covers held", {{8, 400, true}, {0, 800, true}, {800, 200, false}}, 2, 2},
        {"inside held", {{0, 800, true}, {8, 400, true}, {800, 8, false}}, 2, 2},
        // Partly overlapping fragments end their datagram; a later fragment
        // of the same key starts a new one, which times out.
        {"partial overlap above",
         {{0, 800, true}, {400, 800, true}, {1200, 16, false}},
         -1,
         0,
         17,
         eZeDropFragmentOverlap,
         2},
        {"partial overlap below", {{400, 800, false}, {0, 800, true}}, -1, 0, 17, eZeDropFragmentOverlap, 2},
        {"one byte into the last", {{800, 200, false}, {0, 808, true}}, -1, 0, 1, eZeDropFragmentOverlap, 2},
        {"overlap after a covered one",
         {{0, 400, true}, {400, 400, true}, {0, 800, true}, {600, 400, false}},
         -1,
         0,
         17,
         eZeDropFragmentOverlap,
         2},
        {"gap", {{0, 800, true}, {1600, 16, false}}, -1, 0},
        {"last missing", {{0, 800, true}, {800, 800, true}}, -1, 0},
        // TCP at offset 1 (8 bytes) could rewrite the header of the first
        // fragment: it goes with the datagram, whichever comes first.
        {"TCP at offset 1 after the first",
         {{0, 24, true}, {8, 40, false}},
         -1,
         0,
         6,
         eZeDropTcpFragmentOffset1,
         2},
        {"TCP at offset 1 alone", {{8, 40, false}, {0, 8, true}}, -1, 0, 6, eZeDropTcpFragmentOffset1, 1},
        {"TCP at offset 2", {{0, 16, true}, {16, 40, false}}, 1, 2, 6},
        {"UDP at offset 1", {{0, 8, true}, {8, 40, false}}, 1, 2, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeDropResetAll();
        CZTIpPacket* done = nullptr;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            CZTIpPacket* d = ReassembleIpFragment(
                m_Pool, Fragment(7, c.pieces[i].offset, c.pieces[i].length, c.pieces[i].more, 0, c.protocol));
            if (int32_t(i) == c.completesAt) {
                ASSERT_NE(d, nullptr);
                done = d;
            } else {
                EXPECT_EQ(d, nullptr) << "piece " << i;
            }
        }
        if (done) {
            EXPECT_EQ(done->m_nFragments, c.fragments);
            std::vector<uint8_t> all(65535);
            done->Gather(all.data());
            for (int32_t i = 0; i < done->m_PayloadLength; ++i)
                ASSERT_EQ(all[size_t(i)], uint8_t(i * 7)) << i;
            m_Pool.FreeIpPacket(done);
        }
        if (c.drop != eZeDropCount) {
            EXPECT_EQ(ZeDropCounter(c.drop), c.dropped);
        }
        m_Clock.AdvanceMs(60001);
        CancelTimedOutReassembly(m_Pool);
        EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
        EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts);
        EXPECT_EQ(m_Pool.UnderReassembly(), 0u);
    }
}

TEST_F(PacketPoolTest, TimeOutAndFragmentLimit) {
    EXPECT_EQ(ReassembleIpFragment(m_Pool, Fragment(9, 0, 8, true)), nullptr);
    m_Clock.AdvanceMs(60000);
    CancelTimedOutReassembly(m_Pool);
    EXPECT_EQ(m_Pool.UnderReassembly(), 1u) << "60000 ms is not yet past";
    m_Clock.AdvanceMs(1);
    CancelTimedOutReassembly(m_Pool);
    EXPECT_EQ(m_Pool.UnderReassembly(), 0u);
    EXPECT_EQ(ZeDropCounter(eZeDropReassemblyTimeout), 1u);

    for (int32_t i = 0; i < 51; ++i)
        EXPECT_EQ(ReassembleIpFragment(m_Pool, Fragment(10, i * 16, 8, true)), nullptr);
    EXPECT_EQ(m_Pool.UnderReassembly(), 0u) << "abandoned above 50 fragments";
    EXPECT_EQ(ZeDropCounter(eZeDropFragmentLimit), 51u);
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
}

TEST_F(PacketPoolTest, ExhaustedPoolReclaimsOldestUnfinished) {
    // 200 buffers in datagrams under reassembly (10 datagrams of 20).
    for (uint16_t id = 0; id < 10; ++id) {
        for (int32_t i = 0; i < 20; ++i)
            ReassembleIpFragment(m_Pool, Fragment(uint16_t(100 + id), i * 16, 8, true));
        m_Clock.AdvanceMs(10);
    }
    EXPECT_EQ(m_Pool.FreeBuffers(), 0);
    CZeltrane_Packet* p = m_Pool.AllocPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(m_Pool.UnderReassembly(), 9u);
    EXPECT_EQ(ZeDropCounter(eZeDropReassemblyReclaimed), 20u);
    CZTIpFragmentKey oldest{};
    oldest.m_Src = 0x0A4D0102;
    oldest.m_Dst = 0x0A4D0101;
    oldest.m_Id = 100;
    oldest.m_Protocol = 17;
    oldest.m_Direction = 2;
    oldest.m_Adapter = 3;
    EXPECT_EQ(m_Pool.m_Keys.count(oldest), 0u);
    m_Pool.FreePacket(p);
}

TEST_F(PacketPoolTest, FragmentsToMtuAndFragmentationNeeded) {
    CZeltrane_Packet templ{};
    templ.m_Header.m_Adapter = 5;
    templ.m_Header.m_Status = 0;
    uint8_t ether[14] = {1, 2, 3, 4, 5, 6, 0xa, 0xb, 0xc, 0xd, 0xe, 0xf, 0x08, 0x00};
    uint8_t ip[20] = {0x45, 0, 0x05, 0xDC, 0x12, 0x34, 0, 0, 64, 17};
    ZtPut32(ip + 12, 0x0A4D0102);
    ZtPut32(ip + 16, 0x0A4D0202);
    std::vector<uint8_t> payload(1480);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i);
    CZTIpPacket* d = MakeIpPacket(m_Pool, templ, ether, ip, payload.data(), 576, 1480);
    ASSERT_NE(d, nullptr);
    std::vector<int32_t> lengths;
    for (CZeltrane_Packet* f = d->First(); f; f = f->next) {
        lengths.push_back(ZtGet16(f->Ip() + 2));
        EXPECT_EQ(ChecksumAdd(f->Ip(), 20, 0), 0xFFFF);
        EXPECT_EQ(f->m_Header.m_Adapter, 5u);
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{572, 572, 396}));
    std::vector<uint8_t> back(1480);
    d->CopyOut(back.data(), 0, 1480);
    EXPECT_EQ(back, payload);
    // The fragments reassemble into the same payload.
    CZTIpPacket* whole = nullptr;
    while (CZeltrane_Packet* f = d->m_Fragments.PopFront()) {
        f->m_Header.m_Length = 14 + ZtGet16(f->Ip() + 2);
        whole = ReassembleIpFragment(m_Pool, f);
    }
    m_Pool.FreeIpPacket(d);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->m_PayloadLength, 1480);
    m_Pool.FreeIpPacket(whole);

    // DF set: an ICMP 3/4 with the MTU toward the source, on the ready list.
    ip[6] = 0x40;
    d = MakeIpPacket(m_Pool, templ, ether, ip, payload.data(), 576, 1480);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->First(), nullptr) << "nothing to send";
    m_Pool.FreeIpPacket(d);
    CZTIpPacket* err = m_Pool.TakeReadyPacket();
    ASSERT_NE(err, nullptr);
    CZeltrane_Packet* e = err->First();
    const uint8_t* eip = e->Ip();
    EXPECT_EQ(e->m_Header.m_Length, 42u + 20 + 128);
    EXPECT_EQ(e->m_Header.m_Status, ZT_PKT_UP);
    EXPECT_EQ(ZtGet32(eip + 12), 0x0A4D0202u);
    EXPECT_EQ(ZtGet32(eip + 16), 0x0A4D0102u);
    EXPECT_EQ(eip[9], 1);
    EXPECT_EQ(eip[20], 3);
    EXPECT_EQ(eip[21], 4);
    EXPECT_EQ(ZtGet16(eip + 26), 576) << "next-hop MTU";
    EXPECT_EQ(ChecksumAdd(eip, 20, 0), 0xFFFF);
    EXPECT_EQ(ChecksumAdd(eip + 20, 8 + 20 + 128, 0), 0xFFFF);
    EXPECT_EQ(memcmp(e->m_Frame, ether + 6, 6), 0);
    m_Pool.FreeIpPacket(err);

    // ICMP with DF: nothing is made.
    ip[9] = 1;
    d = MakeIpPacket(m_Pool, templ, ether, ip, payload.data(), 576, 1480);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->First(), nullptr);
    EXPECT_EQ(m_Pool.TakeReadyPacket(), nullptr);
    m_Pool.FreeIpPacket(d);
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts);
}

// A thread that drains with a cache and waits until told to end it.
class CCacheThread {
public:
    // Runs work on the thread with its cache; returns once it ran.
    CCacheThread(ZTPacketPool& pool, std::function<void()> work) {
        m_Thread = std::thread([this, &pool, work] {
            CZePacketCache cache(pool);
            work();
            std::unique_lock<std::mutex> g(m_Mutex);
            m_pCache = &cache;
            m_Changed.notify_all();
            m_Changed.wait(g, [this] { return m_bEnd; });
            m_pCache = nullptr;
        });
        std::unique_lock<std::mutex> g(m_Mutex);
        m_Changed.wait(g, [this] { return m_pCache != nullptr; });
    }
    ~CCacheThread() { End(); }
    int32_t CachedBuffers() {
        std::lock_guard<std::mutex> g(m_Mutex);
        return m_pCache ? m_pCache->Buffers() : 0;
    }
    void End() {
        {
            std::lock_guard<std::mutex> g(m_Mutex);
            m_bEnd = true;
        }
        m_Changed.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    CZePacketCache* m_pCache = nullptr;
    bool m_bEnd = false;
    std::thread m_Thread;
};

TEST_F(PacketPoolTest, CachesStayBoundedAndTheCountsSeeThem) {
    std::vector<CZeltrane_Packet*> held;
    std::vector<CZTIpPacket*> datagrams;
    {
        CZePacketCache cache(m_Pool);
        for (int i = 0; i < 40; ++i)
            held.push_back(m_Pool.AllocPacket());
        for (int i = 0; i < 10; ++i)
            datagrams.push_back(m_Pool.AllocIpPacket());
        EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers - 40);
        EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts - 10);
        for (CZeltrane_Packet* p : held) {
            m_Pool.FreePacket(p);
            EXPECT_LE(cache.Buffers(), CZePacketCache::kBuffers);
        }
        for (CZTIpPacket* d : datagrams) {
            m_Pool.FreeIpPacket(d);
            EXPECT_LE(cache.Contexts(), CZePacketCache::kContexts);
        }
        EXPECT_GT(cache.Buffers(), 0);
        EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers) << "the cached ones count as free";
        EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts);
    }
    // Without the cache every record is on the shared lists again: all 200
    // can be taken by a thread that has none.
    held.clear();
    while (CZeltrane_Packet* p = m_Pool.AllocPacket())
        held.push_back(p);
    EXPECT_EQ(held.size(), size_t(ZTPacketPool::kBuffers));
    for (CZeltrane_Packet* p : held)
        m_Pool.FreePacket(p);
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
}

TEST_F(PacketPoolTest, ABufferFreedOnAnotherThreadGoesBack) {
    std::vector<CZeltrane_Packet*> taken;
    CZTIpPacket* datagram = nullptr;
    CCacheThread a(m_Pool, [&] {
        for (int i = 0; i < 30; ++i)
            taken.push_back(m_Pool.AllocPacket());
        datagram = ReassembleIpFragment(m_Pool, Fragment(5, 0, 100, false));
    });
    a.End();
    ASSERT_NE(datagram, nullptr);
    // Half freed on a thread with a cache of its own, half on one without.
    CCacheThread b(m_Pool, [&] {
        for (size_t i = 0; i < taken.size() / 2; ++i)
            m_Pool.FreePacket(taken[i]);
        m_Pool.FreeIpPacket(datagram);
    });
    EXPECT_GT(b.CachedBuffers(), 0);
    for (size_t i = taken.size() / 2; i < taken.size(); ++i)
        m_Pool.FreePacket(taken[i]);
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts);
    b.End();
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
    EXPECT_EQ(m_Pool.FreeContexts(), ZTPacketPool::kContexts);
}

// With the shared list dry, a thread takes the free buffers another
// thread's cache holds before an unfinished datagram is given up; only then
// is the oldest one reclaimed, and then nothing is left.
TEST_F(PacketPoolTest, DryListsTakeFromOtherCachesBeforeReclaiming) {
    CCacheThread a(m_Pool, [&] { m_Pool.FreePacket(m_Pool.AllocPacket()); });
    const int32_t cached = a.CachedBuffers();
    ASSERT_GT(cached, 0);
    EXPECT_EQ(ReassembleIpFragment(m_Pool, Fragment(9, 0, 8, true)), nullptr);
    std::vector<CZeltrane_Packet*> held;
    while (m_Pool.FreeBuffers() > cached)
        held.push_back(m_Pool.AllocPacket());
    for (int32_t i = 0; i < cached; ++i) {
        CZeltrane_Packet* p = m_Pool.AllocPacket();
        ASSERT_NE(p, nullptr);
        held.push_back(p);
    }
    EXPECT_EQ(a.CachedBuffers(), 0);
    EXPECT_EQ(m_Pool.UnderReassembly(), 1u) << "nothing reclaimed while a cache had buffers";
    EXPECT_EQ(ZeDropCounter(eZeDropReassemblyReclaimed), 0u);
    CZeltrane_Packet* last = m_Pool.AllocPacket();
    ASSERT_NE(last, nullptr);
    held.push_back(last);
    EXPECT_EQ(m_Pool.UnderReassembly(), 0u);
    EXPECT_EQ(ZeDropCounter(eZeDropReassemblyReclaimed), 1u);
    EXPECT_EQ(m_Pool.AllocPacket(), nullptr);
    for (CZeltrane_Packet* p : held)
        m_Pool.FreePacket(p);
    EXPECT_EQ(m_Pool.FreeBuffers(), ZTPacketPool::kBuffers);
}

} // namespace
