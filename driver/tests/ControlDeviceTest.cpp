#include <cstring>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "driver/tests/DriverTestSupport.h"
#include "driver/ZtInProcessDevice.h"
#include "platform/Clock.h"
#include "platform/Event.h"

using namespace zt_test;

namespace {

struct CControlDeviceTest : ::testing::Test {
    CZtDriver m_Drv;
    CRecordingEdge m_Edge;
    CZtAdapter* m_A = nullptr;
    void SetUp() override {
        ASSERT_TRUE(m_Drv.IsComplete());
        m_A = m_Drv.BindAdapter(u"eth0", u"zt0", ZT_MEDIUM_802_3, &m_Edge);
        ASSERT_NE(m_A, nullptr);
    }
};

} // namespace

// Every request at its minimal lengths is carried out; one byte short on
// either side gives 87 and no bytes.
TEST_F(CControlDeviceTest, BufferLengthsAreChecked) {
    struct Case {
        uint32_t code;
        uint32_t in, out;
    } cases[] = {
        {ZT_IOCTL_GET_VERSION, 0, 4},       {ZT_IOCTL_GET_ADAPTER_INFO, 4, 604},
        {ZT_IOCTL_GET_PACKET, 4, 1530},     {ZT_IOCTL_PUT_PACKET, 16, 4},
        {ZT_IOCTL_SET_EVENT_HANDLE, 16, 4}, {ZT_IOCTL_TCP_OPTIMIZE, 230, 4},
        {ZT_IOCTL_LOGIN_LOGOUT, 8, 4},      {ZT_IOCTL_GET_JOURNAL_RECS, 0, 20204},
        {ZT_IOCTL_GET_LOG, 4, 1},           {ZT_IOCTL_GET_TCP_OPT_STR, 226, 226},
        {ZT_IOCTL_GET_WAN_UP_LINKS, 4, 64}, {ZT_IOCTL_GET_ADAPTER_LIST, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        std::vector<uint8_t> in(c.in, 0);
        if (c.in >= 4) { // adapter 2, or operation 1 (register) for the fast path
            uint32_t first = c.code == ZT_IOCTL_TCP_OPTIMIZE ? 1 : 2;
            memcpy(in.data(), &first, 4);
        }
        EXPECT_EQ(Ioctl(m_Drv, c.code, in.data(), c.in, c.out).m_Status, ZT_STATUS_SUCCESS);
        if (c.in) {
            auto r = Ioctl(m_Drv, c.code, in.data(), c.in - 1, c.out);
            EXPECT_EQ(r.m_Status, ZT_STATUS_INVALID_PARAMETER);
            EXPECT_EQ(r.m_Returned, 0u);
        }
        auto r = Ioctl(m_Drv, c.code, in.data(), c.in, c.out - 1);
        EXPECT_EQ(r.m_Status, ZT_STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.m_Returned, 0u);
    }
}

TEST_F(CControlDeviceTest, UnknownCodesAndSimpleAnswers) {
    for (uint32_t code : {0x222000u, 0x222034u, 0u, 0x222005u}) {
        auto r = Ioctl(m_Drv, code, nullptr, 0, 64);
        EXPECT_EQ(r.m_Status, ZT_STATUS_NOT_SUPPORTED) << std::hex << code;
        EXPECT_EQ(r.m_Returned, 0u);
    }
    auto v = Ioctl(m_Drv, ZT_IOCTL_GET_VERSION, nullptr, 0, 4);
    EXPECT_EQ(v.m_Returned, 4u);
    EXPECT_EQ(v.U32(), 0x00C8004Au);
    // The log rings stay empty: one zero byte.
    auto log = IoctlU32(m_Drv, ZT_IOCTL_GET_LOG, 1, 1);
    ASSERT_EQ(log.m_Returned, 1u);
    EXPECT_EQ(log.m_Out[0], 0);
    EXPECT_EQ(IoctlU32(m_Drv, ZT_IOCTL_GET_LOG, 2, 100).m_Returned, 1u);
    // An operation other than 1, 0 and -1 is refused.
    ZTTcpOptRequest req{};
    req.m_Operation = 2;
    EXPECT_EQ(Ioctl(m_Drv, ZT_IOCTL_TCP_OPTIMIZE, &req, sizeof req, 4).m_Status, ZT_STATUS_INVALID_PARAMETER);
}

TEST(ControlDeviceIndexes, AssignedReusedAndWrapped) {
    CZtDriver drv;
    CRecordingEdge edge;
    EXPECT_EQ(Ioctl(drv, ZT_IOCTL_GET_ADAPTER_LIST, nullptr, 0, 64).m_Returned, 0u);
    CZtAdapter* a = drv.BindAdapter(u"eth0", u"zt0", ZT_MEDIUM_802_3, &edge);
    CZtAdapter* b = drv.BindAdapter(u"eth1", u"zt1", ZT_MEDIUM_WAN, &edge);
    EXPECT_EQ(a->m_Index, 2u);
    EXPECT_EQ(b->m_Index, 3u);
    EXPECT_EQ(drv.BindAdapter(u"eth0", u"zt0", ZT_MEDIUM_802_3, &edge), nullptr); // bound already
    drv.UnbindAdapter(a);
    // The list still names the unbound adapter; its information is gone.
    auto list = Ioctl(drv, ZT_IOCTL_GET_ADAPTER_LIST, nullptr, 0, 64);
    EXPECT_EQ(list.m_Returned, 8u);
    EXPECT_EQ(Ioctl(drv, ZT_IOCTL_GET_ADAPTER_LIST, nullptr, 0, 7).m_Status, ZT_STATUS_INVALID_PARAMETER);
    auto info = IoctlU32(drv, ZT_IOCTL_GET_ADAPTER_INFO, 2, sizeof(ZTAdapterInfoEx));
    EXPECT_EQ(info.m_Returned, 604u);
    EXPECT_EQ(info.U32(), 0xFFFFFFFFu);
    a = drv.BindAdapter(u"eth0", u"zt0", ZT_MEDIUM_802_3, &edge);
    EXPECT_EQ(a->m_Index, 2u);
    // New names run up to 4095, then wrap to the first free index above 1.
    for (uint32_t i = 4; i <= 4095; ++i) {
        CZtAdapter* x =
            drv.BindAdapter(u"tmp" + std::u16string(1, char16_t(i)), u"x", ZT_MEDIUM_802_3, &edge);
        ASSERT_NE(x, nullptr);
        ASSERT_EQ(x->m_Index, i);
        drv.UnbindAdapter(x);
    }
    CZtAdapter* wrapped = drv.BindAdapter(u"late", u"late", ZT_MEDIUM_802_3, &edge);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->m_Index, 1u);
    CZtAdapter* next = drv.BindAdapter(u"later", u"later", ZT_MEDIUM_802_3, &edge);
    EXPECT_EQ(next->m_Index, 4u); // 2 and 3 are bound
}

TEST_F(CControlDeviceTest, AdapterInformation) {
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    m_Drv.SetCurrentMac(m_A, mac);
    m_Drv.SetPermanentMac(m_A, mac);
    m_Drv.SetLinkSpeed(m_A, 10000000);
    m_Drv.IndicateStatus(m_A, ZT_STATUS_MEDIA_CONNECT, nullptr, 0);
    auto r = IoctlU32(m_Drv, ZT_IOCTL_GET_ADAPTER_INFO, 2, 604);
    ASSERT_EQ(r.m_Returned, 604u);
    ZTAdapterInfo info;
    memcpy(&info, r.m_Out.data(), sizeof info);
    EXPECT_EQ(info.m_AdapterIndex, 2u);
    EXPECT_EQ(info.m_State, 0u);
    EXPECT_EQ(memcmp(info.m_CurrentMac, mac, 6), 0);
    EXPECT_EQ(info.m_LinkSpeed, 10000000u);
    EXPECT_EQ(info.m_IsMediaConnected, 1u);
    EXPECT_EQ(info.m_IsWanLineUp, 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(info.m_Name), u"zt0");

    // A name of 300 units is cut to 255 and a zero unit.
    CZtAdapter* longName = m_Drv.BindAdapter(u"long", std::u16string(300, u'n'), ZT_MEDIUM_802_3, &m_Edge);
    r = IoctlU32(m_Drv, ZT_IOCTL_GET_ADAPTER_INFO, longName->m_Index, 604);
    memcpy(&info, r.m_Out.data(), sizeof info);
    EXPECT_EQ(std::u16string(info.m_Name), std::u16string(255, u'n'));
}

// Jumbo lower adapters: the upper side is told 1500 at most and frames that
// do not fit a record are dropped and counted, never cut silently.
TEST_F(CControlDeviceTest, FrameSizeIsCappedAndLongFramesDropped) {
    struct Case {
        uint32_t lower, shown;
    } cases[] = {{9000, 1500}, {1500, 1500}, {1508, 1500}, {1400, 1400}};
    for (const auto& c : cases) {
        EXPECT_EQ(m_Drv.SetMaxFrameSize(m_A, c.lower), c.shown);
        auto r = IoctlU32(m_Drv, ZT_IOCTL_GET_ADAPTER_INFO, 2, 604);
        ZTAdapterInfo info;
        memcpy(&info, r.m_Out.data(), sizeof info);
        EXPECT_EQ(info.m_MaxFrameSize, c.shown) << c.lower;
    }
    m_Drv.SetMaxFrameSize(m_A, 9000);
    auto big = EtherFrame(1518, 1);
    m_Drv.ReceiveFrame(m_A, big.data(), 1518);
    EXPECT_FALSE(m_Drv.SendFrame(m_A, big.data(), 1515));
    EXPECT_EQ(m_Drv.OversizeDropped(m_A), 2u);
    EXPECT_EQ(GetPacket(m_Drv).m_Returned, 0u);
    auto full = EtherFrame(1514, 2);
    EXPECT_TRUE(m_Drv.SendFrame(m_A, full.data(), 1514));
    auto r = GetPacket(m_Drv);
    EXPECT_EQ(r.m_Returned, 1530u);
    EXPECT_EQ(HeaderOf(r).m_Status, 0u);
}

TEST(ControlDeviceHistory, SlotsFollowTheClock) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    {
        CZtDriver drv;
        CRecordingEdge edge;
        CZtAdapter* a = drv.BindAdapter(u"eth0", u"zt0", ZT_MEDIUM_802_3, &edge);
        auto frame = EtherFrame(100, 1);
        drv.ReceiveFrame(a, frame.data(), 100); // slot 0
        clock.AdvanceMs(3000);
        drv.ReceiveFrame(a, frame.data(), 100);
        drv.SendFrame(a, frame.data(), 60);
        auto r = IoctlU32(drv, ZT_IOCTL_GET_ADAPTER_INFO, a->m_Index, sizeof(ZTAdapterInfoEx));
        ASSERT_EQ(r.m_Returned, sizeof(ZTAdapterInfoEx));
        ZTAdapterStats stats;
        memcpy(&stats, r.m_Out.data() + sizeof(ZTAdapterInfo), sizeof stats);
        EXPECT_EQ(stats.m_SlotMs, 1000u);
        EXPECT_EQ(stats.m_RingLength, 1025u);
        EXPECT_EQ(stats.m_Slot, 3u);
        EXPECT_EQ(stats.m_Position, 3u);
        const auto& received = stats.m_Rings[eRingReceived];
        EXPECT_EQ(received[0], 100u);
        EXPECT_EQ(received[1], 0u);
        EXPECT_EQ(received[2], 0u);
        EXPECT_EQ(received[3], 100u);
        EXPECT_EQ(received[4], 0xFFFFFFFFu);
        EXPECT_EQ(stats.m_Rings[eRingOwnSent][3], 60u);
        // A slot 1030 seconds on wraps the ring and clears what it passed.
        clock.AdvanceMs(1030 * 1000);
        r = IoctlU32(drv, ZT_IOCTL_GET_ADAPTER_INFO, a->m_Index, sizeof(ZTAdapterInfoEx));
        memcpy(&stats, r.m_Out.data() + sizeof(ZTAdapterInfo), sizeof stats);
        EXPECT_EQ(stats.m_Slot, 1033u);
        EXPECT_EQ(stats.m_Position, 1033u % 1025);
        for (uint32_t i = 0; i < 1025; ++i)
            ASSERT_EQ(stats.m_Rings[eRingReceived][i], 0u) << i;
    }
    PlatformSetClock(nullptr);
}

TEST_F(CControlDeviceTest, EventsAreStoredAndSignalled) {
    int global = eventfd(0, EFD_NONBLOCK), mine = eventfd(0, EFD_NONBLOCK), info = eventfd(0, EFD_NONBLOCK);
    auto set = [&](uint32_t kind, int fd, uint32_t adapter) {
        ZTSetEventRequest req{kind, uint64_t(fd < 0 ? 0 : fd), adapter};
        return Ioctl(m_Drv, ZT_IOCTL_SET_EVENT_HANDLE, &req, sizeof req, 4, fd);
    };
    struct Case {
        uint32_t kind;
        int fd;
        uint32_t adapter, answer;
    } cases[] = {
        {ZT_EVENT_PACKET, global, ZT_ANY_ADAPTER, 1},
        {ZT_EVENT_PACKET, mine, 2, 1},
        {ZT_EVENT_ADAPTER_INFO, info, 77, 1},
        {ZT_EVENT_PACKET, mine, 77, 0},
        {3, mine, ZT_ANY_ADAPTER, 0},
        {ZT_EVENT_LINK_STATUS, -1, ZT_ANY_ADAPTER, 1},
    };
    for (const auto& c : cases) {
        auto r = set(c.kind, c.fd, c.adapter);
        EXPECT_EQ(r.m_Returned, 4u);
        EXPECT_EQ(r.U32(), c.answer) << c.kind << " " << c.adapter;
    }
    auto frame = EtherFrame(60, 1);
    m_Drv.ReceiveFrame(m_A, frame.data(), 60);
    m_Drv.ReceiveFrame(m_A, frame.data(), 60);
    uint64_t n = 0;
    ASSERT_EQ(read(global, &n, 8), 8);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(read(mine, &n, 8), 8);
    EXPECT_EQ(n, 2u);
    const uint8_t mac[6] = {2, 1, 1, 1, 1, 1};
    m_Drv.SetCurrentMac(m_A, mac);
    EXPECT_LT(read(info, &n, 8), 0); // frame size not yet known
    m_Drv.SetMaxFrameSize(m_A, 1500);
    ASSERT_EQ(read(info, &n, 8), 8);
    // A zero handle releases the slot; nothing is signalled any more.
    set(ZT_EVENT_PACKET, -1, ZT_ANY_ADAPTER);
    m_Drv.ReceiveFrame(m_A, frame.data(), 60);
    EXPECT_LT(read(global, &n, 8), 0);
    ASSERT_EQ(read(mine, &n, 8), 8);
    // A number that is no event empties the slot and still answers 1.
    ZTSetEventRequest bogus{ZT_EVENT_PACKET, 12345, 2};
    EXPECT_EQ(Ioctl(m_Drv, ZT_IOCTL_SET_EVENT_HANDLE, &bogus, sizeof bogus, 4, 0).U32(), 1u);
    m_Drv.ReceiveFrame(m_A, frame.data(), 60);
    EXPECT_LT(read(mine, &n, 8), 0);
    close(global), close(mine), close(info);
}

TEST_F(CControlDeviceTest, WanUpLinks) {
    auto lineUp = [&](uint8_t remote, uint32_t speed, uint32_t word8 = 0) {
        ZTWanUpLink up{};
        up.m_LinkSpeed = speed;
        up.m_RemoteAddress[5] = remote;
        up.m_RemoteAddress[4] = uint8_t(speed >> 8);
        up.m_ProtocolDataLength = 40; // more than is kept
        memcpy(up.m_ProtocolData + 8, &word8, 4);
        uint32_t unique = speed;
        memcpy(up.m_ProtocolData + 16, &unique, 4);
        m_Drv.IndicateStatus(m_A, ZT_STATUS_WAN_LINE_UP, &up, sizeof up);
    };
    auto links = [&] {
        auto r = IoctlU32(m_Drv, ZT_IOCTL_GET_WAN_UP_LINKS, 2, 64 * 200);
        std::vector<ZTWanUpLink> v(r.m_Returned / 64);
        memcpy(v.data(), r.m_Out.data(), r.m_Returned);
        return v;
    };
    for (uint32_t i = 1; i <= 128; ++i)
        lineUp(uint8_t(i), i);
    ASSERT_EQ(links().size(), 128u);
    EXPECT_EQ(links()[0].m_ProtocolDataLength, 32u);
    lineUp(200, 1000); // the 129th replaces the oldest
    auto v = links();
    ASSERT_EQ(v.size(), 128u);
    EXPECT_EQ(v.front().m_LinkSpeed, 2u);
    EXPECT_EQ(v.back().m_LinkSpeed, 1000u);
    // The same remote address updates its entry in place.
    ZTWanUpLink again = v[5];
    again.m_Quality = 9;
    m_Drv.IndicateStatus(m_A, ZT_STATUS_WAN_LINE_UP, &again, sizeof again);
    v = links();
    EXPECT_EQ(v.size(), 128u);
    EXPECT_EQ(v[5].m_Quality, 9u);
    // Line down: a match removes its entry; no match changes only the copy and the state.
    uint8_t down[12] = {};
    memcpy(down, v[5].m_RemoteAddress, 6);
    memcpy(down + 6, v[5].m_LocalAddress, 6);
    m_Drv.IndicateStatus(m_A, ZT_STATUS_WAN_LINE_DOWN, down, 12);
    EXPECT_EQ(links().size(), 127u);
    down[0] = 0x77;
    m_Drv.IndicateStatus(m_A, ZT_STATUS_WAN_LINE_DOWN, down, 12);
    EXPECT_EQ(links().size(), 127u);
    auto r = IoctlU32(m_Drv, ZT_IOCTL_GET_ADAPTER_INFO, 2, 604);
    ZTAdapterInfo info;
    memcpy(&info, r.m_Out.data(), sizeof info);
    EXPECT_EQ(info.m_IsWanLineUp, 0u);
    EXPECT_EQ(info.m_DownRemoteAddress[0], 0x77);
    // Short indications change nothing.
    m_Drv.IndicateStatus(m_A, ZT_STATUS_WAN_LINE_UP, &again, 63);
    EXPECT_EQ(links().size(), 127u);
    EXPECT_EQ(IoctlU32(m_Drv, ZT_IOCTL_GET_WAN_UP_LINKS, 99, 64).m_Returned, 0u);
}

// The in-process device answers as the socket does: frames in the caller's
// one buffer or through separate ones, answers cut to the caller's room,
// statuses unchanged, and the event descriptor taken directly.
TEST_F(CControlDeviceTest, InProcessDevice) {
    CZtInProcessDevice device(m_Drv);
    CPlatformEvent event(false, false);
    ZTSetEventRequest set{ZT_EVENT_PACKET, uint64_t(event.Fd()), ZT_ANY_ADAPTER};
    uint32_t answer = 0, returned = 0;
    ASSERT_EQ(
        device.IoControl(ZT_IOCTL_SET_EVENT_HANDLE, &set, sizeof set, &answer, 4, &returned, event.Fd()), 0u);
    EXPECT_EQ(answer, 1u);
    auto f = EtherFrame(60, 7);
    m_Drv.ReceiveFrame(m_A, f.data(), 60);
    EXPECT_TRUE(event.Consume());
    CZeltrane_Packet0 packet{};
    packet.m_Header.m_Adapter = ZT_ANY_ADAPTER;
    ASSERT_EQ(device.IoControl(ZT_IOCTL_GET_PACKET, &packet, 4, &packet, sizeof packet, &returned, -1), 0u);
    ASSERT_EQ(returned, 16u + 60);
    EXPECT_EQ(packet.m_Header.m_Adapter, m_A->m_Index);
    EXPECT_EQ(memcmp(packet.m_Frame, f.data(), 60), 0);
    uint32_t putAnswer = 0;
    ASSERT_EQ(device.IoControl(ZT_IOCTL_PUT_PACKET, &packet, 16 + 60, &putAnswer, 4, &returned, -1), 0u);
    EXPECT_EQ(putAnswer, m_A->m_Index);
    ASSERT_EQ(m_Edge.m_Up.size(), 1u);
    uint8_t small[8];
    EXPECT_EQ(
        device.IoControl(ZT_IOCTL_GET_ADAPTER_INFO, &m_A->m_Index, 4, small, sizeof small, &returned, -1),
        ZT_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(device.IoControl(0x222FFC, nullptr, 0, small, sizeof small, &returned, -1),
              ZT_STATUS_NOT_SUPPORTED);
}
