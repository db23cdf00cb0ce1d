// Checksum arithmetic against the RFC 1071 and RFC 1624 vectors, and the
// header rewrites against a full recomputation of every checksum.
#include "service/engine/frame/Checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "service/records/base/ZeltranePacket.h"

namespace {

TEST(ChecksumTest, ArithmeticVectors) {
    const uint8_t rfc1071[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(ChecksumAdd(rfc1071, 8, 0), 0xddf2); // RFC 1071 section 3
    // Any grouping gives the same sum.
    EXPECT_EQ(ChecksumAdd(rfc1071 + 4, 4, ChecksumAdd(rfc1071, 4, 0)), 0xddf2);
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(ChecksumAdd(abc, 3, 0), 0xC462);
    const uint8_t one[] = {0x00, 0x01};
    EXPECT_EQ(ChecksumSub(one, 2, 0), 0xFFFE);
    EXPECT_EQ(ChecksumSub(abc, 3, 0x6162), 0); // the odd byte is ignored

    // RFC 1624 section 4: m = 0x5555 -> 0x3285 with the rest summing to
    // 0xCD7A: HC 0xDD2F becomes 0x0000 (not RFC 1141's 0xFFFF).
    const uint8_t m[] = {0x55, 0x55}, m2[] = {0x32, 0x85};
    int32_t s = ChecksumSub(m, 2, ~0xDD2F & 0xFFFF);
    EXPECT_EQ(s, 0xCD7A);
    EXPECT_EQ(~ChecksumAdd(m2, 2, s) & 0xFFFF, 0x0000);
}

// A frame with valid checksums: IPv4 (options when asked) and a payload of
// the protocol.
struct Frame {
    std::vector<uint8_t> b;
    int ihl;
    uint8_t* ip() { return b.data(); }
    uint8_t* l4() { return b.data() + ihl; }
};

Frame MakeFrame(uint8_t protocol, int payload, bool options = false) {
    Frame f;
    f.ihl = options ? 24 : 20;
    f.b.assign(size_t(f.ihl + payload), 0);
    uint8_t* ip = f.ip();
    ip[0] = uint8_t(0x40 | f.ihl / 4);
    ZtPut16(ip + 2, uint16_t(f.b.size()));
    ZtPut16(ip + 4, 0x1234);
    ip[8] = 64;
    ip[9] = protocol;
    ZtPut32(ip + 12, 0x0A4D0102);
    ZtPut32(ip + 16, 0x0A4D0202);
    for (int i = 0; i < payload; ++i)
        f.l4()[i] = uint8_t(i * 37 + 11);
    if (protocol == 6) {
        ZtPut16(f.l4(), 40123);
        ZtPut16(f.l4() + 2, 80);
        f.l4()[12] = 0x50;
        FinishTcpChecksums(ip, f.l4());
    } else if (protocol == 17) {
        ZtPut16(f.l4(), 5353);
        ZtPut16(f.l4() + 2, 53);
        FinishUdpChecksums(ip, f.l4(), uint16_t(payload));
    } else {
        f.l4()[0] = 8;
        f.l4()[1] = 0;
        ZtPut16(f.l4() + 4, 0x77);
        ZtPut16(f.l4() + 6, 3);
        f.l4()[2] = f.l4()[3] = 0;
        ZtPut16(f.l4() + 2, uint16_t(~ChecksumAdd(f.l4(), payload, 0)));
        FinishIpChecksum(ip);
    }
    return f;
}

// Every checksum of the frame verifies.
void ExpectValid(Frame& f) {
    uint8_t* ip = f.ip();
    EXPECT_EQ(ChecksumAdd(ip, f.ihl, 0), 0xFFFF) << "IP header";
    uint16_t len = uint16_t(f.b.size() - size_t(f.ihl));
    if (ip[9] == 6 || ip[9] == 17) {
        int32_t s = ChecksumAdd(ip + 12, 8, 0);
        s = ChecksumAdd(f.l4(), len, s + ip[9] + len);
        EXPECT_EQ(s, 0xFFFF) << "L4 checksum";
    } else {
        EXPECT_EQ(ChecksumAdd(f.l4(), len, 0), 0xFFFF) << "ICMP checksum";
    }
}

TEST(ChecksumTest, RewritesKeepEveryChecksumValid) {
    struct Case {
        uint8_t protocol;
        int payload;
        bool options;
        int32_t ttl;
    } cases[] = {{6, 20, false, -1},  {6, 101, true, 63}, {17, 8, false, 1},
                 {17, 333, true, -1}, {1, 64, false, 10}, {1, 9, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "protocol " << int(c.protocol) << " payload " << c.payload);
        Frame f = MakeFrame(c.protocol, c.payload, c.options);
        ExpectValid(f);
        uint16_t p0 = c.protocol == 1 ? 0x77 : ZtGet16(f.l4()),
                 p1 = c.protocol == 1 ? 3 : ZtGet16(f.l4() + 2);
        CTcpHashKey old{0x0A4D0102, 0x0A4D0202, p0, p1};
        // New key names the partner direction: source = ip_b, destination = ip_a.
        CTcpHashKey next{0xC0A80001, 0x0A4D0201, 7777, 30001};
        if (c.protocol == 6)
            RewriteTcpAddresses(f.ip(), f.l4(), old, next, c.ttl);
        else if (c.protocol == 17)
            RewriteUdpAddresses(f.ip(), f.l4(), old, next, c.ttl);
        else
            RewriteIcmpAddresses(f.ip(), f.l4(), old, next, c.ttl);
        EXPECT_EQ(ZtGet32(f.ip() + 12), next.ip_b);
        EXPECT_EQ(ZtGet32(f.ip() + 16), next.ip_a);
        if (c.ttl >= 0) {
            EXPECT_EQ(f.ip()[8], c.ttl);
        }
        ExpectValid(f);
        // Rewriting to the same key changes no checksum.
        std::vector<uint8_t> before = f.b;
        CTcpHashKey same{next.ip_b, next.ip_a, c.protocol == 1 ? next.port_a : next.port_b,
                         c.protocol == 1 ? next.port_b : next.port_a};
        CTcpHashKey sameNew{next.ip_a, next.ip_b, same.port_b, same.port_a};
        if (c.protocol == 1)
            sameNew = CTcpHashKey{next.ip_a, next.ip_b, next.port_a, next.port_b};
        if (c.protocol == 6)
            RewriteTcpAddresses(f.ip(), f.l4(), same, sameNew, -1);
        else if (c.protocol == 17)
            RewriteUdpAddresses(f.ip(), f.l4(), same, sameNew, -1);
        else
            RewriteIcmpAddresses(f.ip(), f.l4(), same, sameNew, -1);
        EXPECT_EQ(f.b, before);
    }
}

TEST(ChecksumTest, UdpWithoutChecksumStaysWithout) {
    Frame f = MakeFrame(17, 12);
    f.l4()[6] = f.l4()[7] = 0;
    RewriteUdpAddresses(f.ip(), f.l4(), {0x0A4D0102, 0x0A4D0202, 5353, 53}, {1, 2, 3, 4}, -1);
    EXPECT_EQ(ZtGet16(f.l4() + 6), 0);
    EXPECT_EQ(ChecksumAdd(f.ip(), 20, 0), 0xFFFF);
}

TEST(ChecksumTest, UdpRewriteNeverWritesNoChecksum) {
    // Some new port makes the updated sum come out as 0: it must be sent as
    // 0xFFFF, since 0 in the field means "no checksum".
    Frame f = MakeFrame(17, 12);
    CTcpHashKey old{0x0A4D0102, 0x0A4D0202, 5353, 53};
    int allOnes = 0;
    for (uint32_t port = 0; port < 65536; ++port) {
        Frame g = f;
        RewriteUdpAddresses(g.ip(), g.l4(), old, {0x0A4D0202, 0x0A4D0102, 53, uint16_t(port)}, -1);
        ASSERT_NE(ZtGet16(g.l4() + 6), 0) << port;
        allOnes += ZtGet16(g.l4() + 6) == 0xFFFF;
        if (ZtGet16(g.l4() + 6) == 0xFFFF)
            ExpectValid(g);
    }
    EXPECT_GE(allOnes, 1);
}

TEST(ChecksumTest, IcmpErrorEmbeddingEchoIsRewrittenOthersNot) {
    // Outer IP + ICMP 3/1 + inner IP + inner echo request (8 bytes).
    std::vector<uint8_t> b(20 + 8 + 20 + 8, 0);
    uint8_t *ip = b.data(), *icmp = ip + 20, *inner = icmp + 8, *echo = inner + 20;
    ip[0] = 0x45;
    ZtPut16(ip + 2, uint16_t(b.size()));
    ip[8] = 64;
    ip[9] = 1;
    ZtPut32(ip + 12, 0x08080808);
    ZtPut32(ip + 16, 0x0A000001);
    icmp[0] = 3;
    icmp[1] = 1;
    inner[0] = 0x45;
    ZtPut16(inner + 2, 28);
    inner[8] = 1;
    inner[9] = 1;
    ZtPut32(inner + 12, 0x0A000001);
    ZtPut32(inner + 16, 0x08080808);
    FinishIpChecksum(inner);
    echo[0] = 8;
    ZtPut16(echo + 4, 0x4444);
    ZtPut16(echo + 6, 9);
    ZtPut16(echo + 2, uint16_t(~ChecksumAdd(echo, 8, 0)));
    ZtPut16(icmp + 2, uint16_t(~ChecksumAdd(icmp, 36, 0)));
    FinishIpChecksum(ip);
    CTcpHashKey old{0x0A000001, 0x08080808, 0x4444, 9};
    CTcpHashKey next{0xC0A80102, 0x08080808, 0x1111, 9};
    RewriteIcmpAddresses(ip, icmp, old, next, -1);
    EXPECT_EQ(ZtGet32(ip + 16), next.ip_a); // outer destination only
    EXPECT_EQ(ZtGet32(ip + 12), 0x08080808u);
    EXPECT_EQ(ZtGet32(inner + 12), next.ip_a); // embedded source
    EXPECT_EQ(ZtGet16(echo + 4), 0x1111);
    EXPECT_EQ(ChecksumAdd(ip, 20, 0), 0xFFFF);
    EXPECT_EQ(ChecksumAdd(inner, 20, 0), 0xFFFF);
    EXPECT_EQ(ChecksumAdd(echo, 8, 0), 0xFFFF);
    EXPECT_EQ(ChecksumAdd(icmp, 36, 0), 0xFFFF); // outer sum needs no change

    inner[9] = 6; // an error embedding TCP is left alone
    std::vector<uint8_t> before = b;
    RewriteIcmpAddresses(ip, icmp, old, next, 5);
    EXPECT_EQ(b, before);
}

TEST(ChecksumTest, MssOption) {
    struct Case {
        std::vector<uint8_t> options;
        int32_t mss;
        int offset; // of the value, -1 none
    } cases[] = {
        {{1, 1, 2, 4, 0x05, 0xB4}, 1460, 4},
        {{2, 4, 0x01, 0x2C}, 400, 2},  // 300
        {{2, 4, 0x23, 0x28}, 1460, 2}, // 9000
        {{1, 1}, 1000, -1},
        {{3, 1, 2, 4, 5, 0xB4}, 1000, -1}, // length byte 1 ends the walk
        {{0, 2, 4, 5, 0xB4}, 1000, -1},
        {{8, 10, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 0x02, 0x18}, 536, 12},
        {{2, 4, 5}, 1000, -1}, // option beyond the end
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.offset);
        int32_t mss = 1000;
        uint8_t* p = FindMssOption(c.options.data(), c.options.data() + c.options.size(), &mss);
        EXPECT_EQ(mss, c.mss);
        EXPECT_EQ(p, c.offset < 0 ? nullptr : c.options.data() + c.offset);
    }
}

TEST(ChecksumTest, SynCopyKeepsHeadersOnly) {
    CZeltrane_Packet p;
    memset(p.m_Frame, 0xAB, sizeof p.m_Frame);
    Frame f = MakeFrame(6, 60);
    memcpy(p.m_Frame + 14, f.b.data(), f.b.size());
    p.m_Header.m_Length = uint32_t(14 + f.b.size());
    p.m_Header.m_Adapter = 7;
    CZeltrane_Packet copy;
    CopySynPacket(p, f.l4(), copy);
    EXPECT_EQ(copy.m_Header.m_Length, 14u + 20 + 20);
    EXPECT_EQ(copy.m_Header.m_Adapter, 7u);
    EXPECT_EQ(ZtGet16(copy.Ip() + 2), 40);
    EXPECT_EQ(ChecksumAdd(copy.Ip(), 20, 0), 0xFFFF);
}

} // namespace
