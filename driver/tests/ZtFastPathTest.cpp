#include <cstring>
#include <gtest/gtest.h>

#include "driver/Checksum.h"
#include "driver/tests/DriverTestSupport.h"

using namespace zt_test;

namespace {

constexpr uint32_t kClient = 0x0A000005, kLanGw = 0xC0A80101, kServer = 0xCB007109, kWanGw = 0xC6336402;

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3];
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

struct CFastPathTest : ::testing::Test {
    CZtDriver m_Drv;
    CRecordingEdge m_Lan, m_Wan;
    CZtAdapter* m_A = nullptr; // index 2, the LAN
    CZtAdapter* m_B = nullptr; // index 3, the WAN
    void SetUp() override {
        m_A = m_Drv.BindAdapter(u"lan", u"ztlan", ZT_MEDIUM_802_3, &m_Lan);
        m_B = m_Drv.BindAdapter(u"wan", u"ztwan", ZT_MEDIUM_802_3, &m_Wan);
    }

    // Client 10.0.0.5:40000 -> 192.168.1.1:80 on the LAN is carried as
    // 198.51.100.2:50000 -> 203.0.113.9:80 on the WAN. Keys 2 and 3 are a
    // pair of the own protocols.
    static ZTTcpOptRecord Record(uint16_t clientPort = 40000) {
        ZTTcpOptRecord r{};
        memset(r.m_Opaque0, 0xA5, sizeof r.m_Opaque0);
        r.m_Key0 = {kClient, kLanGw, clientPort, 80};
        r.m_Key1 = {kServer, kWanGw, 80, uint16_t(clientPort + 10000)};
        r.m_Key2 = {kClient, 0x0A000001, clientPort, 3128};
        r.m_Key3 = {0x0A000001, kClient, 3128, clientPort};
        r.m_KeySides = 0x40 | 0x80;
        r.m_Target[0] = 3, r.m_Target[1] = 2, r.m_Target[2] = 2, r.m_Target[3] = 2;
        for (int i = 0; i < 4; ++i)
            r.m_MaxIpLength[i] = 1500;
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 12; ++b)
                r.m_Mac[i][b] = uint8_t(0x10 * (i + 1) + b);
        r.m_Ttl2 = -1;
        r.m_UserAddress = kClient;
        r.m_UserId = ZT_NO_USER;
        return r;
    }
    uint32_t Op(uint32_t op, const ZTTcpOptRecord& r) {
        ZTTcpOptRequest req{op, r};
        return Ioctl(m_Drv, ZT_IOCTL_TCP_OPTIMIZE, &req, sizeof req, 4).U32();
    }
    void Login(uint32_t address, uint32_t user) {
        uint32_t in[2] = {address, user};
        EXPECT_EQ(Ioctl(m_Drv, ZT_IOCTL_LOGIN_LOGOUT, in, 8, 4).U32(), 0u);
    }
    static CTcpFrameShape Key0Frame(uint32_t payload = 10) {
        CTcpFrameShape s;
        s.m_Src = kClient, s.m_Dst = kLanGw, s.m_SrcPort = 40000, s.m_DstPort = 80, s.m_Payload = payload;
        return s;
    }
    static CTcpFrameShape Key1Frame(uint32_t payload = 10) {
        CTcpFrameShape s;
        s.m_Src = kServer, s.m_Dst = kWanGw, s.m_SrcPort = 80, s.m_DstPort = 50000, s.m_Payload = payload;
        return s;
    }
    bool Queued() { return GetPacket(m_Drv).m_Returned > 0; }
};

} // namespace

TEST(ChecksumTest, IncrementalUpdateMatchesRecomputation) {
    CTcpFrameShape s;
    for (uint32_t payload : {0u, 1u, 7u, 1460u}) {
        s.m_Payload = payload;
        auto f = BuildTcpFrame(s);
        ASSERT_TRUE(ChecksumsValid(f));
        ZTConnKey key{s.m_Src, s.m_Dst, s.m_SrcPort, s.m_DstPort};
        ZTConnKey partner{0xFFFFFFFE, 0x01020304, 65535, 1};
        RewriteTcpHeader(f.data() + 14, f.data() + 34, key, partner, 200);
        EXPECT_TRUE(ChecksumsValid(f)) << payload;
        EXPECT_EQ(Get32(f.data() + 26), 0x01020304u);
        EXPECT_EQ(Get32(f.data() + 30), 0xFFFFFFFEu);
        EXPECT_EQ(f[22], 200);
    }
    const uint8_t words[4] = {0x12, 0x34, 0xAB, 0xCD};
    EXPECT_EQ(ChecksumAdd(words, 4, 0), 0xBE01);
    EXPECT_EQ(ChecksumSubtract(words, 2, 0), 0xEDCB); // 0 - 0x1234 in one's complement
    EXPECT_EQ(ChecksumAdd(words, 3, 0), 0x1234 + 0xAB00);
}

TEST_F(CFastPathTest, RegisterRemoveClearAnswers) {
    ZTTcpOptRecord r = Record();
    EXPECT_EQ(Op(ZT_TCPOPT_REGISTER, r), 1u);
    EXPECT_EQ(Op(ZT_TCPOPT_REGISTER, r), 0u); // replaced
    EXPECT_EQ(m_Drv.m_FastPath.RecordCount(), 1u);
    ZTTcpOptRecord other = Record(41000);
    EXPECT_EQ(Op(ZT_TCPOPT_REMOVE, other), 0xFFFFFFFFu);
    EXPECT_EQ(Op(ZT_TCPOPT_REGISTER, other), 1u);
    EXPECT_EQ(Op(ZT_TCPOPT_REMOVE, r), 0u);
    EXPECT_EQ(Op(ZT_TCPOPT_REMOVE, r), 0xFFFFFFFFu);
    Login(kClient, 7);
    EXPECT_EQ(Op(ZT_TCPOPT_CLEAR, ZTTcpOptRecord{}), 0u);
    EXPECT_EQ(m_Drv.m_FastPath.RecordCount(), 0u);
    // The clear emptied the logins too: a record for user 7 waits for its login.
    ZTTcpOptRecord forUser = Record();
    forUser.m_UserId = 7;
    Op(ZT_TCPOPT_REGISTER, forUser);
    auto f = BuildTcpFrame(Key0Frame());
    m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
    EXPECT_TRUE(Queued());
    Login(kClient, 7);
    m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
    EXPECT_FALSE(Queued());
    EXPECT_EQ(m_Wan.m_Down.size(), 1u);
}

TEST_F(CFastPathTest, RewritesAndForwardsBothWays) {
    Op(ZT_TCPOPT_REGISTER, Record());
    CTcpFrameShape s = Key0Frame(100);
    s.m_Padding = 6;
    auto f = BuildTcpFrame(s);
    m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
    EXPECT_FALSE(Queued());
    ASSERT_EQ(m_Wan.m_Down.size(), 1u);
    const auto& out = m_Wan.m_Down[0];
    ASSERT_EQ(out.size(), 14u + 140); // padding dropped
    EXPECT_EQ(out[0], 0x10);          // key 0's Ethernet addresses
    EXPECT_EQ(out[11], 0x1B);
    EXPECT_EQ(Get32(out.data() + 26), kWanGw);
    EXPECT_EQ(Get32(out.data() + 30), kServer);
    EXPECT_EQ(Get16(out.data() + 34), 50000);
    EXPECT_EQ(Get16(out.data() + 36), 80);
    EXPECT_EQ(out[22], 64); // time-to-live kept
    EXPECT_TRUE(ChecksumsValid(out));
    EXPECT_EQ(memcmp(out.data() + 54, f.data() + 54, 100), 0);

    auto back = BuildTcpFrame(Key1Frame());
    m_Drv.ReceiveFrame(m_B, back.data(), uint32_t(back.size()));
    EXPECT_FALSE(Queued());
    ASSERT_EQ(m_Lan.m_Down.size(), 1u);
    const auto& in = m_Lan.m_Down[0];
    EXPECT_EQ(Get32(in.data() + 26), kLanGw);
    EXPECT_EQ(Get32(in.data() + 30), kClient);
    EXPECT_EQ(Get16(in.data() + 34), 80);
    EXPECT_EQ(Get16(in.data() + 36), 40000);
    EXPECT_TRUE(ChecksumsValid(in));
    // The same key sent by the own protocols is not in the received table.
    m_Drv.SendFrame(m_A, f.data(), uint32_t(f.size()));
    EXPECT_TRUE(Queued());
}

TEST_F(CFastPathTest, IneligibleFramesGoToTheService) {
    ZTTcpOptRecord r = Record();
    r.m_MaxIpLength[0] = 100;
    Op(ZT_TCPOPT_REGISTER, r);
    struct Case {
        const char* what;
        uint16_t fragWord;
        uint32_t payload;
        uint8_t protocol;
        bool taken;
        uint8_t dataOffset = 5; // TCP header words
    } cases[] = {
        {"don't fragment", 0x4000, 10, 6, true},
        {"no flags", 0x0000, 10, 6, true},
        {"more fragments", 0x2000, 10, 6, false},
        {"offset", 0x0001, 10, 6, false},
        {"udp", 0x4000, 10, 17, false},
        {"ip length at the limit", 0x4000, 60, 6, true},
        {"ip length above the limit", 0x4000, 61, 6, false},
        {"data offset 4", 0x4000, 10, 6, false, 4},
        {"data offset 0", 0x4000, 10, 6, false, 0},
        {"data offset to the datagram's end", 0x4000, 20, 6, true, 10},
        {"data offset beyond the datagram", 0x4000, 10, 6, false, 8},
        {"data offset 15 in a short datagram", 0x4000, 10, 6, false, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CTcpFrameShape s = Key0Frame(c.payload);
        s.m_FragWord = c.fragWord;
        auto f = BuildTcpFrame(s);
        f[23] = c.protocol;
        f[46] = uint8_t(c.dataOffset << 4);
        size_t before = m_Wan.m_Down.size();
        m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
        auto q = GetPacket(m_Drv);
        EXPECT_EQ(q.m_Returned == 0, c.taken);
        EXPECT_EQ(m_Wan.m_Down.size(), before + (c.taken ? 1 : 0));
        if (!c.taken) { // unchanged
            EXPECT_EQ(memcmp(q.m_Out.data() + 16, f.data(), f.size()), 0);
        }
    }
}

// A record registered ahead of its connection carries its SYN; once the
// connection has carried an acknowledgement, a new SYN on its four numbers
// is a new connection and goes to the service, while other frames with SYN
// or FIN stay on the fast path.
TEST_F(CFastPathTest, ANewSynOnARegisteredConnectionGoesToTheService) {
    Op(ZT_TCPOPT_REGISTER, Record());
    struct Step {
        const char* what;
        uint8_t flags;
        uint32_t ack;
        bool taken;
    } steps[] = {
        {"the first SYN", 0x02, 0, true},
        {"its retransmission", 0x02, 0, true},
        {"the handshake's ACK", 0x10, 2000, true},
        {"a new SYN", 0x02, 0, false},
        {"a new SYN with ECN flags", 0xC2, 0, false},
        {"a SYN-ACK", 0x12, 2000, true},
        {"a FIN", 0x11, 2000, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        CTcpFrameShape shape = Key0Frame(0);
        shape.m_Ack = s.ack;
        auto f = BuildTcpFrame(shape);
        f[47] = s.flags;
        size_t before = m_Wan.m_Down.size();
        m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
        EXPECT_EQ(!Queued(), s.taken);
        EXPECT_EQ(m_Wan.m_Down.size(), before + (s.taken ? 1 : 0));
    }
}

TEST_F(CFastPathTest, ForwardsOnlyForTheApprovedUser) {
    ZTTcpOptRecord r = Record();
    r.m_UserId = 7;
    Op(ZT_TCPOPT_REGISTER, r);
    ZTTcpOptRecord anyone = Record(41000);
    Op(ZT_TCPOPT_REGISTER, anyone); // approved for no user
    auto f = BuildTcpFrame(Key0Frame());
    CTcpFrameShape s2 = Key0Frame();
    s2.m_SrcPort = 41000;
    auto g = BuildTcpFrame(s2);
    struct Step {
        uint32_t login; // user id given to the address, 0 = none given
        bool userTaken, anyoneTaken;
    } steps[] = {
        {0, false, true}, {7, true, false}, {8, false, false}, {7, true, false}, {ZT_NO_USER, false, true}};
    for (const auto& st : steps) {
        SCOPED_TRACE(st.login);
        if (st.login)
            Login(kClient, st.login);
        m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
        EXPECT_EQ(!Queued(), st.userTaken);
        m_Drv.ReceiveFrame(m_A, g.data(), uint32_t(g.size()));
        EXPECT_EQ(!Queued(), st.anyoneTaken);
    }
}

TEST_F(CFastPathTest, JournalCountsForwardedBytes) {
    ZTTcpOptRecord r = Record();
    r.m_CountJournal = 1;
    r.m_JournalId = 5;
    r.m_UserId = 7;
    Op(ZT_TCPOPT_REGISTER, r);
    Login(kClient, 7);
    ZTTcpOptRecord none = Record(41000);
    none.m_CountJournal = 1;
    none.m_JournalId = 0; // counts nothing
    Op(ZT_TCPOPT_REGISTER, none);
    auto f0 = BuildTcpFrame(Key0Frame(1460)), f1 = BuildTcpFrame(Key1Frame(1460));
    CTcpFrameShape s = Key0Frame(1460);
    s.m_SrcPort = 41000;
    auto g = BuildTcpFrame(s);
    for (int i = 0; i < 3; ++i) {
        m_Drv.ReceiveFrame(m_A, f0.data(), uint32_t(f0.size()));
        m_Drv.ReceiveFrame(m_A, g.data(), uint32_t(g.size()));
    }
    auto drain = [&] {
        auto reply = Ioctl(m_Drv, ZT_IOCTL_GET_JOURNAL_RECS, nullptr, 0, sizeof(ZTJournalReply));
        EXPECT_EQ(reply.m_Returned, sizeof(ZTJournalReply));
        auto out = std::make_unique<ZTJournalReply>();
        memcpy(out.get(), reply.m_Out.data(), sizeof *out);
        return out;
    };
    auto j = drain();
    ASSERT_EQ(j->m_Count, 1u);
    EXPECT_EQ(j->m_Recs[0].m_JournalId, 5);
    EXPECT_EQ(j->m_Recs[0].m_UserId, 7u);
    EXPECT_EQ(j->m_Recs[0].m_Address, kClient);
    EXPECT_EQ(j->m_Recs[0].m_Counter0, 4500u);
    EXPECT_EQ(j->m_Recs[0].m_Counter1, 0u);
    for (int i = 0; i < 3; ++i)
        m_Drv.ReceiveFrame(m_B, f1.data(), uint32_t(f1.size()));
    j = drain();
    ASSERT_EQ(j->m_Count, 1u);
    EXPECT_EQ(j->m_Recs[0].m_Counter1, 4500u);
    EXPECT_EQ(drain()->m_Count, 0u);

    // 1500 journals drain as 1010, 490, 0.
    for (uint16_t i = 0; i < 1500; ++i) {
        ZTTcpOptRecord many = Record(uint16_t(1000 + i));
        many.m_CountJournal = 1;
        many.m_JournalId = 100 + i;
        many.m_UserId = 7;
        Op(ZT_TCPOPT_REGISTER, many);
        CTcpFrameShape ms = Key0Frame();
        ms.m_SrcPort = uint16_t(1000 + i);
        auto mf = BuildTcpFrame(ms);
        m_Drv.ReceiveFrame(m_A, mf.data(), uint32_t(mf.size()));
    }
    EXPECT_EQ(drain()->m_Count, 1010u);
    EXPECT_EQ(drain()->m_Count, 490u);
    EXPECT_EQ(drain()->m_Count, 0u);
}

TEST_F(CFastPathTest, SharedKeyAndTcpOptStr) {
    ZTTcpOptRecord first = Record(), second = Record(41000);
    second.m_Key0 = first.m_Key0;
    second.m_Target[0] = 2; // the LAN, so the two are told apart
    Op(ZT_TCPOPT_REGISTER, first);
    Op(ZT_TCPOPT_REGISTER, second);
    auto f = BuildTcpFrame(Key0Frame());
    m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
    EXPECT_EQ(m_Lan.m_Down.size(), 1u);
    EXPECT_EQ(m_Wan.m_Down.size(), 0u);
    Op(ZT_TCPOPT_REMOVE, first);
    m_Drv.ReceiveFrame(m_A, f.data(), uint32_t(f.size()));
    EXPECT_TRUE(Queued());

    // A record whose key 1 is of the own protocols reads back with its sequence fields.
    ZTTcpOptRecord own = Record(42000);
    own.m_KeySides |= 0x20;
    Op(ZT_TCPOPT_REGISTER, own);
    CTcpFrameShape s;
    s.m_Src = own.m_Key1.m_SrcAddr, s.m_Dst = own.m_Key1.m_DstAddr;
    s.m_SrcPort = own.m_Key1.m_SrcPort, s.m_DstPort = own.m_Key1.m_DstPort;
    s.m_Seq = 0xFFFFFFF0, s.m_Ack = 77, s.m_Payload = 32;
    auto g = BuildTcpFrame(s);
    m_Drv.SendFrame(m_B, g.data(), uint32_t(g.size()));
    auto r = Ioctl(m_Drv, ZT_IOCTL_GET_TCP_OPT_STR, &own, sizeof own, sizeof own);
    ASSERT_EQ(r.m_Returned, 226u);
    ZTTcpOptRecord back;
    memcpy(&back, r.m_Out.data(), sizeof back);
    EXPECT_EQ(memcmp(&back, &own, 194), 0);
    uint32_t nextSeq = back.m_NextSeq[1], ack = back.m_Ack[1];
    EXPECT_EQ(nextSeq, 0x10u); // wraps
    EXPECT_EQ(ack, 77u);
    // Key 1 is looked up among the own protocols' keys only.
    EXPECT_EQ(Ioctl(m_Drv, ZT_IOCTL_GET_TCP_OPT_STR, &second, sizeof second, 226).m_Returned, 0u);
}

TEST_F(CFastPathTest, TimeToLiveAndTargets) {
    struct Case {
        int32_t ttl;
        uint8_t key2Up;
        uint32_t target;
        uint8_t expectTtl;
        size_t lanUp, lanDown;
    } cases[] = {
        {64, 1, 2, 64, 1, 0},  // indicated up on its own adapter
        {-1, 0, 2, 30, 0, 1},  // sent down, time-to-live kept
        {255, 0, 99, 0, 0, 0}, // unknown target: dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ttl);
        m_Lan.m_Up.clear(), m_Lan.m_Down.clear();
        ZTTcpOptRecord r = Record();
        r.m_Ttl2 = c.ttl;
        r.m_Key2Up = c.key2Up;
        r.m_Target[2] = c.target;
        Op(ZT_TCPOPT_REGISTER, r);
        CTcpFrameShape s;
        s.m_Src = r.m_Key2.m_SrcAddr, s.m_Dst = r.m_Key2.m_DstAddr;
        s.m_SrcPort = r.m_Key2.m_SrcPort, s.m_DstPort = r.m_Key2.m_DstPort, s.m_Ttl = 30;
        auto f = BuildTcpFrame(s);
        EXPECT_TRUE(m_Drv.SendFrame(m_A, f.data(), uint32_t(f.size())));
        EXPECT_FALSE(Queued());
        EXPECT_EQ(m_Lan.m_Up.size(), c.lanUp);
        EXPECT_EQ(m_Lan.m_Down.size(), c.lanDown);
        const auto* out = c.lanUp ? &m_Lan.m_Up : c.lanDown ? &m_Lan.m_Down : nullptr;
        if (out) {
            EXPECT_EQ((*out)[0][22], c.expectTtl);
            EXPECT_TRUE(ChecksumsValid((*out)[0]));
            EXPECT_EQ(Get32((*out)[0].data() + 26), r.m_Key3.m_DstAddr);
        }
    }
}
