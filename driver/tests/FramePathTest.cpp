#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "driver/tests/DriverTestSupport.h"

using namespace zt_test;

namespace {

struct CFramePathTest : ::testing::Test {
    CZtDriver m_Drv;
    CRecordingEdge m_EdgeA, m_EdgeB;
    CZtAdapter* m_A = nullptr;
    CZtAdapter* m_B = nullptr;
    void SetUp() override {
        m_A = m_Drv.BindAdapter(u"eth0", u"zt0", ZT_MEDIUM_802_3, &m_EdgeA);
        m_B = m_Drv.BindAdapter(u"eth1", u"zt1", ZT_MEDIUM_802_3, &m_EdgeB);
        ASSERT_TRUE(m_A && m_B);
    }
    CReply Put(uint32_t adapter, uint32_t status, const std::vector<uint8_t>& frame, int32_t inDelta = 0,
               uint32_t length = 0) {
        std::vector<uint8_t> in(16 + frame.size());
        ZTPacketHeader h{adapter, status, 0x55, length ? length : uint32_t(frame.size())};
        memcpy(in.data(), &h, 16);
        memcpy(in.data() + 16, frame.data(), frame.size());
        return Ioctl(m_Drv, ZT_IOCTL_PUT_PACKET, in.data(), uint32_t(int32_t(in.size()) + inDelta), 4);
    }
};

} // namespace

TEST_F(CFramePathTest, FullQueueDropsItsOldestFrame) {
    for (uint32_t i = 1; i <= 512; ++i) {
        auto f = EtherFrame(60, 0);
        memcpy(f.data() + 14, &i, 4);
        m_Drv.ReceiveFrame(m_A, f.data(), 60);
    }
    for (uint32_t i = 2; i <= 512; ++i) {
        auto r = GetPacket(m_Drv, 2);
        ASSERT_EQ(r.m_Returned, 16u + 60) << i;
        uint32_t tag;
        memcpy(&tag, r.m_Out.data() + 16 + 14, 4);
        ASSERT_EQ(tag, i);
    }
    EXPECT_EQ(GetPacket(m_Drv, 2).m_Returned, 0u);
    EXPECT_EQ(GetPacket(m_Drv).m_Returned, 0u);
    // The frame that made room is counted, for its adapter and in all.
    EXPECT_EQ(m_A->m_pBind->m_Drops.Get(eDropEvicted), 1u);
    EXPECT_EQ(m_Drv.Drops().Get(eDropEvicted), 1u);
    EXPECT_EQ(m_Drv.Drops().Total(), 1u);
    // Unknown adapters are refused.
    EXPECT_EQ(GetPacket(m_Drv, 9).m_Status, ZT_STATUS_INVALID_PARAMETER);
}

TEST_F(CFramePathTest, AnyAdapterKeepsQueueOrder) {
    struct Step {
        CZtAdapter* adapter;
        bool own;
        uint8_t tag;
    } steps[] = {{m_A, false, 1}, {m_B, false, 2}, {m_A, true, 3}, {m_B, true, 4}, {m_A, false, 5}};
    for (const auto& s : steps) {
        auto f = EtherFrame(64, s.tag);
        if (s.own)
            ASSERT_TRUE(m_Drv.SendFrame(s.adapter, f.data(), 64, 0x77));
        else
            m_Drv.ReceiveFrame(s.adapter, f.data(), 64, 0x77);
    }
    for (const auto& s : steps) {
        auto r = GetPacket(m_Drv);
        ASSERT_EQ(r.m_Returned, 80u);
        ZTPacketHeader h = HeaderOf(r);
        EXPECT_EQ(h.m_Adapter, s.adapter->m_Index);
        EXPECT_EQ(h.m_Status, s.own ? 0u : ZT_PKT_UP);
        EXPECT_EQ(h.m_NdisFlags, 0x77u);
        EXPECT_EQ(h.m_Length, 64u);
        EXPECT_EQ(r.m_Out[16 + 20], s.tag);
    }
}

TEST_F(CFramePathTest, FrameFlags) {
    const uint8_t ones[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* what;
        uint32_t length;
        bool dstAll, srcAll, own;
        bool queued;
        uint32_t status;
    } cases[] = {
        {"plain received", 60, false, false, false, true, ZT_PKT_UP},
        {"broadcast received", 60, true, false, false, true, ZT_PKT_UP | ZT_PKT_DST_BROADCAST},
        {"source all ones", 60, false, true, false, true, ZT_PKT_UP | ZT_PKT_SRC_BROADCAST},
        {"both", 14, true, true, false, true, ZT_PKT_UP | ZT_PKT_DST_BROADCAST | ZT_PKT_SRC_BROADCAST},
        {"short received", 10, false, false, false, true, ZT_PKT_UP | ZT_PKT_MALFORMED},
        {"broadcast sent", 42, true, false, true, true, ZT_PKT_DST_BROADCAST},
        {"short sent", 10, false, false, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = EtherFrame(c.length, 9);
        if (c.dstAll)
            memcpy(f.data(), ones, 6);
        if (c.srcAll)
            memcpy(f.data() + 6, ones, 6);
        if (c.own)
            EXPECT_EQ(m_Drv.SendFrame(m_A, f.data(), c.length), c.queued);
        else
            m_Drv.ReceiveFrame(m_A, f.data(), c.length);
        auto r = GetPacket(m_Drv);
        if (!c.queued) {
            EXPECT_EQ(r.m_Returned, 0u);
            continue;
        }
        ASSERT_EQ(r.m_Returned, 16 + c.length);
        EXPECT_EQ(HeaderOf(r).m_Status, c.status);
        EXPECT_EQ(memcmp(r.m_Out.data() + 16, f.data(), c.length), 0);
    }
}

TEST_F(CFramePathTest, PutPacketSendsDownOrIndicatesUp) {
    auto f = EtherFrame(1514, 3);
    struct Case {
        const char* what;
        uint32_t adapter, status;
        int32_t inDelta;
        uint32_t length;
        uint32_t answer;
        size_t down, up;
    } cases[] = {
        {"down", 2, 0, 0, 0, 2, 1, 0},
        {"up", 2, ZT_PKT_UP, 0, 0, 2, 1, 1},
        {"other adapter", 3, 0, 0, 0, 3, 1, 1},
        {"unknown adapter", 9, 0, 0, 0, 0xFFFFFFFF, 1, 1},
        {"too long", 2, 0, 0, 1515, 0xFFFFFFFF, 1, 1},
        {"input one short", 2, 0, -1, 0, 0xFFFFFFFF, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Put(c.adapter, c.status, f, c.inDelta, c.length);
        EXPECT_EQ(r.m_Status, 0u);
        ASSERT_EQ(r.m_Returned, 4u);
        EXPECT_EQ(r.U32(), c.answer);
        EXPECT_EQ(m_EdgeA.m_Down.size(), c.down);
        EXPECT_EQ(m_EdgeA.m_Up.size(), c.up);
    }
    EXPECT_EQ(m_EdgeA.m_Down[0], f);
    EXPECT_EQ(m_EdgeA.m_Up[0], f);
    EXPECT_EQ(m_EdgeB.m_Down.size(), 1u);
    // Sent down counts in ring 0, indicated up in ring 3.
    auto info = IoctlU32(m_Drv, ZT_IOCTL_GET_ADAPTER_INFO, 2, sizeof(ZTAdapterInfoEx));
    ZTAdapterStats stats;
    memcpy(&stats, info.m_Out.data() + sizeof(ZTAdapterInfo), sizeof stats);
    EXPECT_EQ(stats.m_Rings[eRingSentDown][stats.m_Position], 1514u);
    EXPECT_EQ(stats.m_Rings[eRingIndicatedUp][stats.m_Position], 1514u);
    // Nothing went into the queues on the way.
    EXPECT_EQ(GetPacket(m_Drv).m_Returned, 0u);
}

TEST_F(CFramePathTest, UnboundAdapterIsNoLongerFound) {
    auto f = EtherFrame(60, 1);
    m_Drv.ReceiveFrame(m_B, f.data(), 60);
    m_Drv.ReceiveFrame(m_A, f.data(), 60);
    m_Drv.UnbindAdapter(m_B);
    EXPECT_EQ(Put(3, 0, f).U32(), 0xFFFFFFFFu);
    EXPECT_EQ(GetPacket(m_Drv, 3).m_Status, ZT_STATUS_INVALID_PARAMETER);
    // Its queued frame went with it; the other adapter's stays.
    auto r = GetPacket(m_Drv);
    ASSERT_EQ(r.m_Returned, 76u);
    EXPECT_EQ(HeaderOf(r).m_Adapter, 2u);
    EXPECT_EQ(GetPacket(m_Drv).m_Returned, 0u);
}

// A service thread drains while frames arrive: each adapter's frames come out
// in order and none twice.
TEST_F(CFramePathTest, ConcurrentQueueAndFetch) {
    constexpr uint32_t kFrames = 20000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (uint32_t i = 1; i <= kFrames; ++i) {
            auto f = EtherFrame(64, 0);
            memcpy(f.data() + 14, &i, 4);
            m_Drv.ReceiveFrame(i % 2 ? m_A : m_B, f.data(), 64);
        }
        done = true;
    });
    uint32_t got = 0, last[2] = {0, 0};
    bool ordered = true;
    for (;;) {
        bool finished = done;
        auto r = GetPacket(m_Drv);
        if (!r.m_Returned) {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        uint32_t tag;
        memcpy(&tag, r.m_Out.data() + 30, 4);
        ordered = ordered && tag > last[tag % 2];
        last[tag % 2] = tag;
        ++got;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_LE(got, kFrames);
    EXPECT_EQ(last[0], kFrames);
    EXPECT_EQ(last[1], kFrames - 1);
}

// Every frame the driver loses is counted under its reason, for the adapter
// and for the driver; the report names each reason with its count.
TEST_F(CFramePathTest, LostFramesAreCountedByReason) {
    struct CRefusingEdge : IZtAdapterEdge {
        bool SendDown(const uint8_t*, uint32_t, uint32_t) override { return false; }
        bool IndicateUp(const uint8_t*, uint32_t, uint32_t) override { return false; }
    } refusing;
    CZtAdapter* c = m_Drv.BindAdapter(u"eth2", u"zt2", ZT_MEDIUM_802_3, &refusing);
    ASSERT_TRUE(c);
    uint32_t index = c->m_Index;
    auto f = EtherFrame(60, 1);
    struct Step {
        const char* m_What;
        std::function<void()> m_Do;
        EZtDropReason m_Reason;
    } steps[] = {
        {"refused on send", [&] { Put(index, 0, f); }, eDropSendRefused},
        {"refused by the TAP", [&] { Put(index, ZT_PKT_UP, f); }, eDropIndicateRefused},
        {"too long from the wire", [&] { m_Drv.ReceiveFrame(c, EtherFrame(1515, 1).data(), 1515); },
         eDropOversize},
        {"own runt", [&] { m_Drv.SendFrame(c, f.data(), 10); }, eDropRuntOwn},
        {"put for no adapter", [&] { Put(77, 0, f); }, eDropPutRefused},
        {"put too long", [&] { Put(index, 0, f, 0, 1515); }, eDropPutRefused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.m_What);
        uint64_t before = m_Drv.Drops().Get(step.m_Reason);
        uint64_t total = m_Drv.Drops().Total();
        step.m_Do();
        EXPECT_EQ(m_Drv.Drops().Get(step.m_Reason), before + 1);
        EXPECT_EQ(m_Drv.Drops().Total(), total + 1);
    }
    EXPECT_EQ(c->m_pBind->m_Drops.Get(eDropSendRefused), 1u);
    EXPECT_EQ(c->m_pBind->m_Drops.Report(),
              "1 longer than 1514 bytes; 1 refused by the wire on send; 1 refused by the TAP; "
              "1 own frames shorter than an Ethernet header; 1 handed back by the service and refused");
    // Frames still queued when an adapter goes are counted too.
    m_Drv.ReceiveFrame(m_B, f.data(), 60);
    m_Drv.UnbindAdapter(m_B);
    EXPECT_EQ(m_Drv.Drops().Get(eDropStopped), 1u);
    m_Drv.UnbindAdapter(c);
}

// The batch forms: a read's frames queued together (a too long one and an
// own runt counted), taken in queue order, decided on in place, sent on to
// their own or another adapter, and every record given back.
TEST_F(CFramePathTest, BatchesInAndOut) {
    auto a1 = EtherFrame(60, 1), a2 = EtherFrame(70, 2), big = EtherFrame(1515, 3), runt = EtherFrame(10, 4);
    const uint8_t* wire[3] = {a1.data(), big.data(), a2.data()};
    uint32_t wireLengths[3] = {60, 1515, 70};
    m_Drv.ReceiveFrames(m_A, wire, wireLengths, 3, true);
    auto own = EtherFrame(80, 5);
    const uint8_t* host[2] = {runt.data(), own.data()};
    uint32_t hostLengths[2] = {10, 80};
    m_Drv.ReceiveFrames(m_B, host, hostLengths, 2, false);
    EXPECT_EQ(m_Drv.Drops().Get(eDropOversize), 1u);
    EXPECT_EQ(m_Drv.Drops().Get(eDropRuntOwn), 1u);

    CZtBatchFrame frames[8];
    ASSERT_EQ(m_Drv.TakeFrames(frames, 8), 3u);
    EXPECT_EQ(frames[0].m_Adapter, m_A->m_Index);
    EXPECT_EQ(frames[0].m_Packet->m_Length, 60u);
    EXPECT_TRUE(frames[0].m_Packet->m_Flags & ZT_PKT_UP);
    EXPECT_EQ(frames[1].m_Packet->m_Length, 70u);
    EXPECT_EQ(frames[2].m_Adapter, m_B->m_Index);
    EXPECT_FALSE(frames[2].m_Packet->m_Flags & ZT_PKT_UP);
    frames[0].m_Packet->m_Data[20] = 0xEE; // changed in place, indicated up on A
    frames[1].m_Pass = false;              // dropped by the consumer
    frames[2].m_Adapter = m_A->m_Index;    // the own frame of B sent down on A
    EXPECT_EQ(m_Drv.GiveFrames(frames, 3), 0u);
    ASSERT_EQ(m_EdgeA.m_Up.size(), 1u);
    EXPECT_EQ(m_EdgeA.m_Up[0].size(), 60u);
    EXPECT_EQ(m_EdgeA.m_Up[0][20], 0xEE);
    ASSERT_EQ(m_EdgeA.m_Down.size(), 1u);
    EXPECT_EQ(m_EdgeA.m_Down[0], own);
    EXPECT_TRUE(m_EdgeB.m_Up.empty() && m_EdgeB.m_Down.empty());
    EXPECT_EQ(m_Drv.TakeFrames(frames, 8), 0u);
    // Every record is free again: a full queue evicts nothing.
    for (uint32_t i = 0; i < ZT_PACKET_RECORDS; ++i)
        m_Drv.ReceiveFrame(m_A, a1.data(), 60);
    EXPECT_EQ(m_Drv.Drops().Get(eDropEvicted), 0u);
    EXPECT_EQ(m_Drv.Drops().Get(eDropNoRecord), 0u);
    EXPECT_EQ(m_Drv.TakeFrames(frames, 8), 8u);
    for (auto& f : frames)
        f.m_Pass = false;
    // A frame passed to no adapter is refused, and answered so, as a put of
    // it alone is.
    frames[0].m_Pass = true;
    frames[0].m_Adapter = 77;
    uint64_t refused = m_Drv.Drops().Get(eDropPutRefused);
    EXPECT_EQ(m_Drv.GiveFrames(frames, 8), 1u);
    EXPECT_EQ(m_Drv.Drops().Get(eDropPutRefused), refused + 1);
    EXPECT_TRUE(m_EdgeA.m_Down.size() == 1 && m_EdgeB.m_Down.empty());
}

// A consumer that said it will sleep is woken by the next queued frame; one
// with nothing queued sleeps its time out.
TEST_F(CFramePathTest, ConsumerSleepsUntilAFrameIsQueued) {
    EXPECT_FALSE(m_Drv.WaitForFrames(30));
    auto f = EtherFrame(60, 1);
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_Drv.ReceiveFrame(m_A, f.data(), 60);
    });
    EXPECT_TRUE(m_Drv.WaitForFrames(10000));
    feeder.join();
    EXPECT_TRUE(m_Drv.WaitForFrames(0)); // queued already: no sleep
}

// A frame thread's read goes to an in-process consumer on that very thread
// when the consumer claims the drain, without the packet event; a consumer
// that refuses is woken by the event as before, and so is one whose bounded
// drain left frames queued. Frames queued outside a read (a single frame)
// never ask for a claim.
TEST_F(CFramePathTest, ConsumerDrainsOnTheReadingThread) {
    struct CConsumer : IZtFrameConsumer {
        CZtDriver& m_Drv;
        bool m_Claim = true;
        uint32_t m_Take = 8; // frames one drain takes
        int m_Claims = 0, m_Drains = 0;
        std::thread::id m_DrainedOn;
        explicit CConsumer(CZtDriver& drv) : m_Drv(drv) {}
        bool ClaimDrain() override {
            ++m_Claims;
            return m_Claim;
        }
        void DrainClaimed() override {
            ++m_Drains;
            m_DrainedOn = std::this_thread::get_id();
            CZtBatchFrame frames[8];
            uint32_t n = m_Drv.TakeFrames(frames, m_Take);
            for (uint32_t i = 0; i < n; ++i)
                frames[i].m_Pass = false;
            m_Drv.GiveFrames(frames, n);
        }
    } consumer(m_Drv);
    CPlatformEvent packets(true, false);
    ZTSetEventRequest set{ZT_EVENT_PACKET, uint64_t(packets.Fd()), ZT_ANY_ADAPTER};
    ASSERT_EQ(Ioctl(m_Drv, ZT_IOCTL_SET_EVENT_HANDLE, &set, sizeof set, 4, packets.Fd()).U32(), 1u);
    m_Drv.SetFrameConsumer(&consumer);
    auto f = EtherFrame(60, 1);
    const uint8_t* read[3] = {f.data(), f.data(), f.data()};
    uint32_t lengths[3] = {60, 60, 60};
    struct Case {
        const char* what;
        bool claim;
        uint32_t take;
        int drains;
        bool signalled;
        uint32_t left;
    } cases[] = {
        {"claimed: drained here, no event", true, 8, 1, false, 0},
        {"refused: the event wakes the consumer's threads", false, 8, 0, true, 3},
        {"claimed, two left: the event for the rest", true, 1, 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        consumer.m_Claim = c.claim;
        consumer.m_Take = c.take;
        consumer.m_Drains = 0;
        packets.Reset();
        std::thread reader([&] { m_Drv.ReceiveFrames(m_A, read, lengths, 3, true); });
        std::thread::id readerId = reader.get_id();
        reader.join();
        EXPECT_EQ(consumer.m_Drains, c.drains);
        if (c.drains) {
            EXPECT_EQ(consumer.m_DrainedOn, readerId);
        }
        EXPECT_EQ(packets.IsSet(), c.signalled);
        CZtBatchFrame frames[8];
        uint32_t n = m_Drv.TakeFrames(frames, 8);
        EXPECT_EQ(n, c.left);
        for (uint32_t i = 0; i < n; ++i)
            frames[i].m_Pass = false;
        m_Drv.GiveFrames(frames, n);
    }
    int claims = consumer.m_Claims;
    packets.Reset();
    m_Drv.ReceiveFrame(m_A, f.data(), 60);
    EXPECT_EQ(consumer.m_Claims, claims);
    EXPECT_TRUE(packets.IsSet());
    m_Drv.SetFrameConsumer(nullptr);
}
