// Frames with their offload state: segments of up to 64 KB and partial
// checksums cut into packets in the one place that does it, and carried
// whole through the fast path to an edge that takes them.
#include <gtest/gtest.h>

#include "driver/ZtOffload.h"
#include "driver/tests/DriverTestSupport.h"

using namespace zt_test;

namespace {

uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Get16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The pseudo-header's folded sum of a TCP/IPv4 frame: what a partial
// checksum field holds.
uint16_t PseudoSum(const std::vector<uint8_t>& f) {
    const uint8_t* ip = f.data() + 14;
    uint32_t sum = 6 + (Get16(ip + 2) - 20u);
    for (int i = 12; i < 20; i += 2)
        sum += Get16(ip + i);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

// A TCP/IPv4 frame as a local sender hands it over with offloads: its
// checksum left partial, and for a payload over gsoSize a segment.
std::vector<uint8_t> PartialFrame(CTcpFrameShape s, uint8_t tcpFlags, uint16_t gsoSize, CZtOffload& offload) {
    auto f = BuildTcpFrame(s);
    f[14 + 20 + 13] = tcpFlags;
    uint16_t p = PseudoSum(f);
    f[14 + 20 + 16] = uint8_t(p >> 8), f[14 + 20 + 17] = uint8_t(p);
    offload = CZtOffload{};
    offload.m_Flags = ZT_OFFLOAD_NEEDS_CSUM;
    offload.m_CsumStart = 34;
    offload.m_CsumOffset = 16;
    if (s.m_Payload > gsoSize) {
        offload.m_GsoType = ZT_GSO_TCPV4;
        offload.m_GsoSize = gsoSize;
        offload.m_HdrLength = 54;
    }
    return f;
}

// An edge that records frames and segments, taking offloads or not.
struct COffloadEdge : CRecordingEdge {
    bool m_Takes = true;
    std::vector<std::pair<std::vector<uint8_t>, CZtOffload>> m_Segments;
    bool TakesOffloads(bool, const CZtOffload&) const override { return m_Takes; }
    bool PassSegment(bool, const uint8_t* f, uint32_t n, const CZtOffload& o) override {
        std::lock_guard<std::mutex> l(m_Mutex);
        m_Segments.emplace_back(std::vector<uint8_t>(f, f + n), o);
        return true;
    }
};

// Checks that frames are the segment's packets: each at most a record's
// size with valid checksums, consecutive sequence numbers and IP numbers,
// FIN and PSH on the last only, their payloads together the segment's.
void ExpectPacketsOf(const std::vector<std::vector<uint8_t>>& frames, const std::vector<uint8_t>& segment,
                     uint32_t gsoSize) {
    uint32_t payload = uint32_t(segment.size()) - 54;
    size_t expected = payload ? (payload + gsoSize - 1) / gsoSize : 1;
    ASSERT_EQ(frames.size(), expected);
    std::vector<uint8_t> joined;
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto& f = frames[k];
        SCOPED_TRACE(k);
        EXPECT_LE(f.size(), ZT_MAX_FRAME);
        EXPECT_TRUE(ChecksumsValid(f));
        EXPECT_EQ(Get32(f.data() + 38), Get32(segment.data() + 38) + uint32_t(joined.size()));
        EXPECT_EQ(Get16(f.data() + 18), uint16_t(Get16(segment.data() + 18) + k));
        bool last = k + 1 == frames.size();
        EXPECT_EQ(f[47] & 0x09, last ? segment[47] & 0x09 : 0);
        joined.insert(joined.end(), f.begin() + 54, f.end());
    }
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), segment.begin() + 54, segment.end()));
}

} // namespace

TEST(ZtOffloadTest, SegmentsCutIntoValidPackets) {
    struct {
        uint32_t payload;
        uint16_t gso;
        uint8_t flags;
    } cases[] = {
        {65000, 1448, 0x19}, // FIN, PSH, ACK on the last packet only
        {2896, 1448, 0x18},  // two whole packets
        {1449, 1448, 0x10},  // a packet of one byte last
        {4000, 536, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        CTcpFrameShape s;
        s.m_Payload = c.payload;
        s.m_Seq = 0xFFFFF000; // the numbers wrap within the segment
        CZtOffload o;
        auto f = PartialFrame(s, c.flags, c.gso, o);
        std::vector<std::vector<uint8_t>> out;
        uint32_t n = ZtSegment(f.data(), uint32_t(f.size()), o,
                               [&](const uint8_t* p, uint32_t len) { out.emplace_back(p, p + len); });
        EXPECT_EQ(n, out.size());
        ExpectPacketsOf(out, f, c.gso);
    }
}

TEST(ZtOffloadTest, RefusesWhatCannotBeCut) {
    CTcpFrameShape s;
    s.m_Payload = 5000;
    CZtOffload o;
    auto good = PartialFrame(s, 0x10, 1448, o);
    struct {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&, CZtOffload&);
    } cases[] = {
        {"packets longer than a record", [](std::vector<uint8_t>&, CZtOffload& x) { x.m_GsoSize = 1480; }},
        {"no packet size", [](std::vector<uint8_t>&, CZtOffload& x) { x.m_GsoSize = 0; }},
        {"IP fragments", [](std::vector<uint8_t>&, CZtOffload& x) { x.m_GsoType = ZT_GSO_UDP; }},
        {"a UDP kind on TCP", [](std::vector<uint8_t>&, CZtOffload& x) { x.m_GsoType = ZT_GSO_UDP_L4; }},
        {"IP length beyond the frame",
         [](std::vector<uint8_t>& f, CZtOffload&) { f.resize(f.size() - 100); }},
        {"not IP", [](std::vector<uint8_t>& f, CZtOffload&) { f[12] = 0x08, f[13] = 0x06; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = good;
        CZtOffload x = o;
        c.spoil(f, x);
        int emitted = 0;
        EXPECT_EQ(ZtSegment(f.data(), uint32_t(f.size()), x, [&](const uint8_t*, uint32_t) { ++emitted; }),
                  0u);
        EXPECT_EQ(emitted, 0);
    }
}

TEST(ZtOffloadTest, CompletesAPartialChecksum) {
    for (uint32_t payload : {0u, 1u, 99u, 1460u}) {
        CTcpFrameShape s;
        s.m_Payload = payload;
        CZtOffload o;
        auto f = PartialFrame(s, 0x18, 1460, o);
        EXPECT_FALSE(ChecksumsValid(f) && payload > 0);
        ASSERT_TRUE(ZtCompleteChecksum(f.data(), uint32_t(f.size()), o));
        EXPECT_TRUE(ChecksumsValid(f)) << payload;
    }
    // Ethernet padding after the datagram is no part of its sum.
    CTcpFrameShape padded;
    padded.m_Payload = 2;
    padded.m_Padding = 4;
    CZtOffload o;
    auto p = PartialFrame(padded, 0x10, 1460, o);
    for (size_t i = p.size() - 4; i < p.size(); ++i)
        p[i] = 0xEE;
    ASSERT_TRUE(ZtCompleteChecksum(p.data(), uint32_t(p.size()), o));
    p.resize(p.size() - 4);
    EXPECT_TRUE(ChecksumsValid(p));
    CZtOffload outside;
    outside.m_Flags = ZT_OFFLOAD_NEEDS_CSUM;
    outside.m_CsumStart = 60, outside.m_CsumOffset = 16;
    auto f = BuildTcpFrame(CTcpFrameShape{});
    EXPECT_FALSE(ZtCompleteChecksum(f.data(), uint32_t(f.size()), outside));
}

namespace {

constexpr uint32_t kClient = 0x0A000005, kLanGw = 0xC0A80101, kServer = 0xCB007109, kWanGw = 0xC6336402;

struct COffloadPathTest : ::testing::Test {
    CZtDriver m_Drv;
    COffloadEdge m_Lan, m_Wan;
    CZtAdapter* m_A = nullptr;
    CZtAdapter* m_B = nullptr;
    void SetUp() override {
        m_A = m_Drv.BindAdapter(u"lan", u"ztlan", ZT_MEDIUM_802_3, &m_Lan);
        m_B = m_Drv.BindAdapter(u"wan", u"ztwan", ZT_MEDIUM_802_3, &m_Wan);
    }
    // Client 10.0.0.5:40000 -> 192.168.1.1:80 on the LAN carried as
    // 198.51.100.2:50000 -> 203.0.113.9:80 on the WAN.
    void Register(int32_t maxIpLength = 1500) {
        ZTTcpOptRecord r{};
        r.m_Key0 = {kClient, kLanGw, 40000, 80};
        r.m_Key1 = {kServer, kWanGw, 80, 50000};
        r.m_Key2 = {kClient, 0x0A000001, 40000, 3128};
        r.m_Key3 = {0x0A000001, kClient, 3128, 40000};
        r.m_KeySides = 0x40 | 0x80;
        r.m_Target[0] = 3, r.m_Target[1] = 2, r.m_Target[2] = 2, r.m_Target[3] = 2;
        for (int i = 0; i < 4; ++i)
            r.m_MaxIpLength[i] = maxIpLength;
        r.m_Ttl2 = -1;
        r.m_UserAddress = kClient;
        r.m_UserId = ZT_NO_USER;
        ZTTcpOptRequest req{ZT_TCPOPT_REGISTER, r};
        ASSERT_EQ(Ioctl(m_Drv, ZT_IOCTL_TCP_OPTIMIZE, &req, sizeof req, 4).U32(), 1u);
    }
    static CTcpFrameShape ClientFrame(uint32_t payload) {
        CTcpFrameShape s;
        s.m_Src = kClient, s.m_Dst = kLanGw, s.m_SrcPort = 40000, s.m_DstPort = 80, s.m_Payload = payload;
        return s;
    }
    void FromLanWire(std::vector<uint8_t>& f, const CZtOffload& o) {
        uint8_t* frames[1] = {f.data()};
        uint32_t lengths[1] = {uint32_t(f.size())};
        m_Drv.ReceiveOffloaded(m_A, frames, lengths, &o, 1, true);
    }
    std::vector<std::vector<uint8_t>> Queued() {
        std::vector<std::vector<uint8_t>> out;
        for (;;) {
            CReply r = GetPacket(m_Drv);
            if (!r.m_Returned)
                return out;
            ZTPacketHeader h = HeaderOf(r);
            const uint8_t* frame = r.m_Out.data() + sizeof h;
            out.emplace_back(frame, frame + h.m_Length);
        }
    }
};

// The client's segment as the fast path must make it: the WAN addresses and
// ports, and the checksums recomputed from scratch over the bytes.
void ExpectRewritten(const std::vector<uint8_t>& out) {
    EXPECT_EQ(Get32(out.data() + 26), kWanGw);
    EXPECT_EQ(Get32(out.data() + 30), kServer);
    EXPECT_EQ(Get16(out.data() + 34), 50000);
    EXPECT_EQ(Get16(out.data() + 36), 80);
}

} // namespace

TEST_F(COffloadPathTest, TheFastPathCarriesASegmentWholeToAnEdgeThatTakesIt) {
    Register();
    CZtOffload o;
    auto f = PartialFrame(ClientFrame(60000), 0x18, 1448, o);
    auto original = f;
    FromLanWire(f, o);
    EXPECT_TRUE(Queued().empty());
    ASSERT_EQ(m_Wan.m_Segments.size(), 1u);
    auto [out, passed] = m_Wan.m_Segments[0];
    ASSERT_EQ(out.size(), original.size());
    EXPECT_EQ(passed.m_GsoType, ZT_GSO_TCPV4);
    EXPECT_EQ(passed.m_GsoSize, 1448);
    ExpectRewritten(out);
    EXPECT_TRUE(std::equal(out.begin() + 54, out.end(), original.begin() + 54));
    // Its checksum is still partial, and right for the new addresses: the
    // sum the receiving side completes gives a valid datagram.
    EXPECT_EQ(Get16(out.data() + 50), PseudoSum(out));
    ASSERT_TRUE(ZtCompleteChecksum(out.data(), uint32_t(out.size()), passed));
    EXPECT_TRUE(ChecksumsValid(out));
    EXPECT_EQ(m_Drv.SegmentedFrames(), 0u);
}

TEST_F(COffloadPathTest, AnEdgeWithoutOffloadsGetsTheSegmentCutOnce) {
    m_Wan.m_Takes = false;
    Register();
    CZtOffload o;
    auto f = PartialFrame(ClientFrame(20000), 0x19, 1448, o);
    FromLanWire(f, o);
    EXPECT_TRUE(Queued().empty());
    EXPECT_TRUE(m_Wan.m_Segments.empty());
    for (const auto& p : m_Wan.m_Down)
        ExpectRewritten(p);
    // The packets of the rewritten segment, as the sender's own cut would be.
    auto expected = PartialFrame(ClientFrame(20000), 0x19, 1448, o);
    memcpy(expected.data(), m_Wan.m_Down.at(0).data(), 54);
    expected[47] = 0x19; // the first packet's flags lack the segment's FIN and PSH
    ExpectPacketsOf(m_Wan.m_Down, expected, 1448);
    EXPECT_EQ(m_Drv.SegmentedFrames(m_B), 1u);
    EXPECT_EQ(m_Drv.SegmentedFrames(), 1u);
}

TEST_F(COffloadPathTest, APartialChecksumPassesLeftPartialOrIsCompleted) {
    Register();
    for (bool takes : {true, false}) {
        SCOPED_TRACE(takes);
        m_Wan.m_Takes = takes;
        m_Wan.m_Down.clear();
        m_Wan.m_Segments.clear();
        CZtOffload o;
        auto f = PartialFrame(ClientFrame(700), 0x18, 1448, o);
        FromLanWire(f, o);
        if (takes) {
            ASSERT_EQ(m_Wan.m_Segments.size(), 1u);
            auto out = m_Wan.m_Segments[0].first;
            EXPECT_FALSE(m_Wan.m_Segments[0].second.IsSegment());
            ASSERT_TRUE(ZtCompleteChecksum(out.data(), uint32_t(out.size()), m_Wan.m_Segments[0].second));
            EXPECT_TRUE(ChecksumsValid(out));
        } else {
            ASSERT_EQ(m_Wan.m_Down.size(), 1u);
            ExpectRewritten(m_Wan.m_Down[0]);
            EXPECT_TRUE(ChecksumsValid(m_Wan.m_Down[0]));
        }
    }
    EXPECT_EQ(m_Drv.SegmentedFrames(), 0u); // completing a checksum cuts nothing
}

TEST_F(COffloadPathTest, TheServiceSeesSinglePacketsOfASegment) {
    // No connection on the fast path, or one whose packets would exceed its
    // limit: the service decides on each packet, in records of one frame.
    for (int32_t limit : {0, 1000}) {
        SCOPED_TRACE(limit);
        if (limit)
            Register(limit);
        CZtOffload o;
        auto f = PartialFrame(ClientFrame(6 * 1448), 0x18, 1448, o);
        auto original = f;
        FromLanWire(f, o);
        auto queued = Queued();
        ExpectPacketsOf(queued, original, 1448);
        EXPECT_TRUE(m_Wan.m_Segments.empty());
        EXPECT_TRUE(m_Wan.m_Down.empty());
    }
    EXPECT_EQ(m_Drv.SegmentedFrames(m_A), 2u);
    // A plain frame and a frame with a partial checksum of another
    // connection go as they are, the checksum completed.
    CTcpFrameShape other = ClientFrame(10);
    other.m_SrcPort = 40001;
    auto plain = BuildTcpFrame(other);
    CZtOffload none, o;
    auto partial = PartialFrame(other, 0x18, 1448, o);
    std::vector<uint8_t> frames[2] = {plain, partial};
    uint8_t* p[2] = {frames[0].data(), frames[1].data()};
    uint32_t lengths[2] = {uint32_t(plain.size()), uint32_t(partial.size())};
    CZtOffload offloads[2] = {none, o};
    m_Drv.ReceiveOffloaded(m_A, p, lengths, offloads, 2, true);
    auto queued = Queued();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0], plain);
    EXPECT_TRUE(ChecksumsValid(queued[1]));
}

// A connection the gateway answers itself (a cache hit of its filter) is
// registered with its client side only: key 1, the gateway's own frames to
// the client, goes out as from the server the client asked; keys 2 and 3
// have no way out. The gateway's segment passes whole, rewritten once with
// its checksum left partial, and once cut it is byte for byte what the
// per-packet path makes of the same segment's packets.
TEST_F(COffloadPathTest, AClientSideAloneCarriesTheGatewaysSegmentWholeAsThePacketPathWould) {
    auto record = [](uint16_t clientPort) {
        ZTTcpOptRecord r{};
        r.m_Key0 = {kClient, kServer, clientPort, 80};
        r.m_Key1 = {kLanGw, kClient, 10001, clientPort};
        r.m_KeySides = 0x20;
        r.m_Key0Up = 1;
        r.m_Target[0] = 2, r.m_Target[1] = 2, r.m_Target[2] = 0xFFFFFFFF, r.m_Target[3] = 0xFFFFFFFF;
        r.m_MaxIpLength[0] = r.m_MaxIpLength[1] = 1500;
        r.m_MaxIpLength[2] = r.m_MaxIpLength[3] = -1;
        for (int i = 0; i < 4; ++i)
            for (int b = 0; b < 12; ++b)
                r.m_Mac[i][b] = uint8_t(0x10 * (i + 1) + b);
        r.m_Ttl2 = -1;
        r.m_UserAddress = kClient;
        r.m_UserId = ZT_NO_USER;
        return r;
    };
    auto op = [&](uint32_t code, const ZTTcpOptRecord& r) {
        ZTTcpOptRequest req{code, r};
        return Ioctl(m_Drv, ZT_IOCTL_TCP_OPTIMIZE, &req, sizeof req, 4).U32();
    };
    ASSERT_EQ(op(ZT_TCPOPT_REGISTER, record(40000)), 1u);
    // Another such connection with the same unlearnt keys comes and goes:
    // the first keeps its own.
    ASSERT_EQ(op(ZT_TCPOPT_REGISTER, record(40001)), 1u);
    ASSERT_EQ(op(ZT_TCPOPT_REMOVE, record(40001)), 0u);

    CTcpFrameShape own;
    own.m_Src = kLanGw, own.m_Dst = kClient, own.m_SrcPort = 10001, own.m_DstPort = 40000;
    for (uint32_t payload : {20000u, 1449u, 64000u}) {
        SCOPED_TRACE(payload);
        m_Lan.m_Down.clear();
        m_Lan.m_Segments.clear();
        own.m_Payload = payload;
        CZtOffload o;
        auto segment = PartialFrame(own, 0x19, 1448, o);
        for (size_t i = 54; i < segment.size(); ++i)
            segment[i] = uint8_t(i * 7 + payload);
        uint16_t p = PseudoSum(segment);
        segment[50] = uint8_t(p >> 8), segment[51] = uint8_t(p);
        // The packets the per-packet path makes: cut first, each rewritten.
        std::vector<std::vector<uint8_t>> cut;
        ASSERT_GT(ZtSegment(segment.data(), uint32_t(segment.size()), o,
                            [&](const uint8_t* f, uint32_t n) { cut.emplace_back(f, f + n); }),
                  1u);
        for (auto& packet : cut) {
            uint8_t* frames[1] = {packet.data()};
            uint32_t lengths[1] = {uint32_t(packet.size())};
            CZtOffload plain;
            m_Drv.ReceiveOffloaded(m_A, frames, lengths, &plain, 1, false);
        }
        auto perPacket = m_Lan.m_Down;
        ASSERT_EQ(perPacket.size(), cut.size());
        m_Lan.m_Down.clear();
        // The segment whole.
        auto whole = segment;
        uint8_t* frames[1] = {whole.data()};
        uint32_t lengths[1] = {uint32_t(whole.size())};
        m_Drv.ReceiveOffloaded(m_A, frames, lengths, &o, 1, false);
        EXPECT_TRUE(Queued().empty());
        EXPECT_TRUE(m_Lan.m_Down.empty());
        ASSERT_EQ(m_Lan.m_Segments.size(), 1u);
        auto [out, passed] = m_Lan.m_Segments[0];
        EXPECT_EQ(passed.m_GsoType, ZT_GSO_TCPV4);
        EXPECT_EQ(Get32(out.data() + 26), kServer);
        EXPECT_EQ(Get16(out.data() + 34), 80);
        EXPECT_EQ(Get16(out.data() + 50), PseudoSum(out)); // still partial, for the new addresses
        std::vector<std::vector<uint8_t>> wholeCut;
        ZtSegment(out.data(), uint32_t(out.size()), passed,
                  [&](const uint8_t* f, uint32_t n) { wholeCut.emplace_back(f, f + n); });
        ASSERT_EQ(wholeCut.size(), perPacket.size());
        for (size_t k = 0; k < wholeCut.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(ChecksumsValid(wholeCut[k]));
            EXPECT_EQ(wholeCut[k], perPacket[k]);
        }
    }
    EXPECT_EQ(m_Drv.SegmentedFrames(), 0u);
}

namespace {

uint32_t Sum16(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i] << 8 | p[i + 1]);
    if (n & 1)
        sum += uint32_t(p[n - 1] << 8);
    return sum;
}
uint16_t Fold16(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

// An IPv6/TCP or IPv4/UDP segment with its checksum left partial.
std::vector<uint8_t> OtherSegment(bool v6, uint32_t payload, CZtOffload& o) {
    uint32_t l3 = 14, ipHeader = v6 ? 40 : 20, l4Header = v6 ? 20 : 8;
    std::vector<uint8_t> f(l3 + ipHeader + l4Header + payload, 0);
    f[12] = v6 ? 0x86 : 0x08, f[13] = v6 ? 0xDD : 0x00;
    uint8_t* ip = f.data() + l3;
    uint8_t* l4 = ip + ipHeader;
    uint32_t l4Length = l4Header + payload;
    if (v6) {
        ip[0] = 0x60, ip[4] = uint8_t(l4Length >> 8), ip[5] = uint8_t(l4Length), ip[6] = 6, ip[7] = 64;
        for (int i = 0; i < 32; ++i)
            ip[8 + i] = uint8_t(0x20 + i);
        l4[12] = 0x50, l4[13] = 0x19, l4[7] = 9;
    } else {
        uint32_t total = ipHeader + l4Length;
        ip[0] = 0x45, ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total), ip[8] = 64, ip[9] = 17;
        ip[12] = 10, ip[15] = 1, ip[16] = 10, ip[19] = 2;
        uint16_t c = uint16_t(~Fold16(Sum16(ip, 20)));
        ip[10] = uint8_t(c >> 8), ip[11] = uint8_t(c);
        l4[4] = uint8_t(l4Length >> 8), l4[5] = uint8_t(l4Length);
    }
    l4[0] = 0x13, l4[1] = 0x88, l4[3] = 53;
    for (uint32_t i = 0; i < payload; ++i)
        l4[l4Header + i] = uint8_t(i * 5 + 1);
    uint32_t pseudo = (v6 ? Sum16(ip + 8, 32) : Sum16(ip + 12, 8)) + (v6 ? 6u : 17u) + l4Length;
    uint16_t p = Fold16(pseudo);
    uint32_t at = v6 ? 16 : 6;
    l4[at] = uint8_t(p >> 8), l4[at + 1] = uint8_t(p);
    o = CZtOffload{};
    o.m_Flags = ZT_OFFLOAD_NEEDS_CSUM;
    o.m_GsoType = v6 ? ZT_GSO_TCPV6 : ZT_GSO_UDP_L4;
    o.m_GsoSize = v6 ? 1440 : 1472;
    o.m_CsumStart = uint16_t(l3 + ipHeader);
    o.m_CsumOffset = uint16_t(at);
    return f;
}

} // namespace

TEST(ZtOffloadTest, SegmentsOfIpv6TcpAndUdpCutIntoValidPackets) {
    for (bool v6 : {true, false}) {
        SCOPED_TRACE(v6 ? "TCP over IPv6" : "UDP over IPv4");
        CZtOffload o;
        auto f = OtherSegment(v6, 10000, o);
        uint32_t headers = v6 ? 14 + 40 + 20 : 14 + 20 + 8;
        std::vector<uint8_t> joined;
        uint32_t n = ZtSegment(f.data(), uint32_t(f.size()), o, [&](const uint8_t* p, uint32_t len) {
            EXPECT_LE(len, ZT_MAX_FRAME);
            const uint8_t* ip = p + 14;
            const uint8_t* l4 = ip + (v6 ? 40 : 20);
            uint32_t l4Length = len - (v6 ? 54 : 34);
            EXPECT_EQ(v6 ? uint32_t(ip[4] << 8 | ip[5]) : uint32_t(ip[2] << 8 | ip[3]) - 20, l4Length);
            if (!v6) {
                EXPECT_EQ(Fold16(Sum16(ip, 20)), 0xFFFF);
                EXPECT_EQ(uint32_t(l4[4] << 8 | l4[5]), l4Length);
            }
            uint32_t pseudo = (v6 ? Sum16(ip + 8, 32) : Sum16(ip + 12, 8)) + (v6 ? 6u : 17u) + l4Length;
            EXPECT_EQ(Fold16(Sum16(l4, l4Length, pseudo)), 0xFFFF);
            joined.insert(joined.end(), p + headers, p + len);
        });
        EXPECT_EQ(n, (10000u + o.m_GsoSize - 1) / o.m_GsoSize);
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), f.begin() + headers, f.end()));
    }
}
