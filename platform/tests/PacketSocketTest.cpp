#include "platform/PacketSocket.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/LinkControl.h"
#include "platform/tests/FrameLab.h"

namespace {

constexpr uint16_t kTestType = 0x88B5; // local experimental EtherType

// A frame of the given length whose payload carries its number.
std::vector<uint8_t> MakeFrame(uint32_t number, uint32_t length) {
    std::vector<uint8_t> f(length);
    const uint8_t dst[6] = {0x02, 0x5A, 0, 0, 0, 1}, src[6] = {0x02, 0x5A, 0, 0, 0, 2};
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = uint8_t(kTestType >> 8), f[13] = uint8_t(kTestType);
    memcpy(f.data() + 14, &number, sizeof number);
    for (uint32_t i = 18; i < length; ++i)
        f[i] = uint8_t(number + i);
    return f;
}

// Packet sockets on the loopback interface of a namespace of the test's own.
class PacketSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string skip = m_Netns.Enter(); !skip.empty())
            GTEST_SKIP() << skip;
        std::string error;
        PlatformLinkState lo;
        ASSERT_TRUE(PlatformLinkSetUp("lo", true, &error)) << error;
        ASSERT_TRUE(PlatformLinkQuery("lo", lo, &error)) << error;
        ASSERT_TRUE(m_Receiver.Open(lo.m_Index, &error)) << error;
        ASSERT_TRUE(m_Sender.Open(lo.m_Index, &error)) << error;
    }
    void TearDown() override {
        m_Receiver.Close();
        m_Sender.Close();
    }

    // Receives until count frames of the test's type came (at most 2 s),
    // handing each to check(frame, length).
    template <typename FCheck> uint32_t Receive(uint32_t count, FCheck check) {
        return ReceiveFrames(m_Receiver, count, [&](const uint8_t* f, uint32_t length) {
            if (length < 14 || (f[12] << 8 | f[13]) == 0x0806 || (f[12] << 8 | f[13]) == 0x86DD)
                return false;
            check(f, length);
            return true;
        });
    }

    CTestNetns m_Netns; // made first, left last
    CPlatformPacketSocket m_Receiver, m_Sender;
};

} // namespace

// Frames come through the receive ring in order and byte for byte, also
// after the ring's slots have been used many times over.
TEST_F(PacketSocketTest, RingKeepsOrderAndBytesAcrossWrapAround) {
    EXPECT_TRUE(m_Receiver.HasRing());
    constexpr uint32_t kBurst = 400, kBursts = 30; // 12000 frames, the ring holds 4080
    uint32_t next = 0;
    for (uint32_t b = 0; b < kBursts; ++b) {
        for (uint32_t i = 0; i < kBurst; ++i) {
            uint32_t number = b * kBurst + i;
            std::vector<uint8_t> f = MakeFrame(number, 60 + number % 1455);
            ASSERT_TRUE(m_Sender.SendNow(f.data(), uint32_t(f.size()))) << number;
        }
        uint32_t got = Receive(kBurst, [&](const uint8_t* f, uint32_t length) {
            std::vector<uint8_t> want = MakeFrame(next, 60 + next % 1455);
            ASSERT_EQ(length, want.size()) << next;
            ASSERT_EQ(memcmp(f, want.data(), length), 0) << next;
            ++next;
        });
        ASSERT_EQ(got, kBurst) << "burst " << b;
    }
    EXPECT_EQ(next, kBurst * kBursts);
}

// A VLAN tag the kernel took off is back in its place; a frame longer than
// the room for one keeps its true length, so it reads as too long.
TEST_F(PacketSocketTest, TagPutBackAndLongFrameMarked) {
    std::vector<uint8_t> tagged = MakeFrame(7, 200);
    const uint8_t tag[4] = {0x81, 0x00, 0x01, 0x23};
    tagged.insert(tagged.begin() + 12, tag, tag + 4);
    std::vector<uint8_t> jumbo = MakeFrame(8, CPlatformPacketSocket::kFrameRoom + 500);
    ASSERT_TRUE(m_Sender.SendNow(tagged.data(), uint32_t(tagged.size())));
    ASSERT_TRUE(m_Sender.SendNow(jumbo.data(), uint32_t(jumbo.size())));
    std::vector<std::vector<uint8_t>> seen;
    std::vector<uint32_t> lengths;
    Receive(2, [&](const uint8_t* f, uint32_t length) {
        lengths.push_back(length);
        seen.emplace_back(f, f + std::min(length, CPlatformPacketSocket::kFrameRoom));
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], tagged);
    EXPECT_EQ(lengths[1], jumbo.size());
    EXPECT_EQ(memcmp(seen[1].data(), jumbo.data(), 64), 0);
}

// Each frame says whether it was unicast to another host's MAC: the
// loopback interface's own address is all zeros, so a frame to it is the
// interface's, one to any other unicast MAC is another host's, broadcast and
// multicast are everyone's.
TEST_F(PacketSocketTest, FramesForAnotherHostAreMarked) {
    struct Case {
        uint8_t dst[6];
        bool other;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, false},
        {{0x02, 0x5A, 0, 0, 0, 1}, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, false},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, true},
    };
    const uint32_t count = sizeof cases / sizeof cases[0];
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<uint8_t> f = MakeFrame(k, 80);
        memcpy(f.data(), cases[k].dst, 6);
        ASSERT_TRUE(m_Sender.SendNow(f.data(), uint32_t(f.size())));
    }
    std::vector<int> seen(count, -1);
    uint32_t got = 0;
    const int64_t until = PlatformMicroseconds() + 2'000'000;
    while (got < count && PlatformMicroseconds() < until) {
        int fd = m_Receiver.Fd();
        bool ready = false;
        PlatformWaitReadable(&fd, 1, 20, &ready);
        const int n = m_Receiver.ReceiveBatch();
        for (int i = 0; i < n; ++i) {
            const uint8_t* frame = m_Receiver.Frame(i);
            uint32_t number = 0;
            if (m_Receiver.Length(i) < 18 || (frame[12] << 8 | frame[13]) != kTestType)
                continue;
            memcpy(&number, frame + 14, sizeof number);
            if (number < count && seen[number] < 0) {
                seen[number] = m_Receiver.ForOtherHost(i) ? 1 : 0;
                ++got;
            }
        }
        m_Receiver.ReleaseBatch();
    }
    ASSERT_EQ(got, count);
    for (uint32_t k = 0; k < count; ++k)
        EXPECT_EQ(seen[k], cases[k].other ? 1 : 0) << "frame " << k;
}

// With offloads, a TCP segment of 64 KB with its checksum left partial
// crosses whole, its header telling the packet size and the checksum's
// place; a plain frame comes with a header that says it is plain.
TEST_F(PacketSocketTest, OffloadsCarryASegmentWhole) {
    PlatformLinkState lo;
    std::string error;
    ASSERT_TRUE(PlatformLinkQuery("lo", lo, &error)) << error;
    CPlatformPacketSocket sender, receiver;
    ASSERT_TRUE(receiver.Open(lo.m_Index, &error, true)) << error;
    ASSERT_TRUE(sender.Open(lo.m_Index, &error, true)) << error;
    ASSERT_TRUE(receiver.HasOffloads() && sender.HasOffloads());
    EXPECT_FALSE(receiver.HasRing());
    constexpr uint32_t kPayload = 64000;
    std::vector<uint8_t> f(14 + 20 + 20 + kPayload);
    const uint8_t mac[12] = {0x02, 0x5A, 0, 0, 0, 1, 0x02, 0x5A, 0, 0, 0, 2};
    memcpy(f.data(), mac, 12);
    f[12] = 0x08;
    uint8_t* ip = f.data() + 14;
    uint32_t total = 40 + kPayload;
    const uint8_t ipHeader[20] = {
        0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 1, 0x40, 0, 64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    memcpy(ip, ipHeader, 20);
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += uint32_t(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8), ip[11] = uint8_t(~sum);
    uint8_t* tcp = ip + 20;
    tcp[0] = 0x9C, tcp[1] = 0x40, tcp[3] = 80, tcp[7] = 1, tcp[12] = 0x50, tcp[13] = 0x18, tcp[14] = 0xFF;
    for (uint32_t i = 0; i < kPayload; ++i)
        tcp[20 + i] = uint8_t(i * 31);
    // flags NEEDS_CSUM, TCP over IPv4, headers 54, packets of 1448, checksum at 34 + 16
    const uint8_t head[10] = {1, 1, 54, 0, 0xA8, 0x05, 34, 0, 16, 0};
    ASSERT_TRUE(sender.SendNow(f.data(), uint32_t(f.size()), head));
    std::vector<uint8_t> plain = MakeFrame(3, 100);
    ASSERT_TRUE(sender.SendNow(plain.data(), uint32_t(plain.size())));
    std::vector<std::vector<uint8_t>> seen, heads;
    ReceiveFrames(receiver, 2, [&](const uint8_t* frame, uint32_t length) {
        uint16_t type = uint16_t(frame[12] << 8 | frame[13]);
        if (type != 0x0800 && type != kTestType)
            return false;
        seen.emplace_back(frame, frame + length);
        int i = 0;
        while (i < CPlatformPacketSocket::kBatch && receiver.Frame(i) != frame)
            ++i;
        if (i == CPlatformPacketSocket::kBatch)
            return false;
        heads.emplace_back(receiver.Offload(i), receiver.Offload(i) + 10);
        return true;
    });
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].size(), f.size());
    EXPECT_EQ(memcmp(seen[0].data() + 14, f.data() + 14, f.size() - 14), 0);
    EXPECT_EQ(heads[0][1], 1);                       // TCP over IPv4
    EXPECT_EQ(heads[0][4] | heads[0][5] << 8, 1448); // the packet size
    EXPECT_EQ(heads[0][0] & 1, 1);                   // the checksum is left partial
    EXPECT_EQ(heads[0][6] | heads[0][7] << 8, 34);
    EXPECT_EQ(seen[1], plain);
    EXPECT_EQ(heads[1], std::vector<uint8_t>(10, 0));
}

// A received frame's buffer handed over keeps the frame where it lies, and
// the buffer given in its place takes the next frames, so the frame taken
// is never written over.
TEST_F(PacketSocketTest, AHandedOverBufferKeepsItsFrame) {
    PlatformLinkState lo;
    std::string error;
    ASSERT_TRUE(PlatformLinkQuery("lo", lo, &error)) << error;
    CPlatformPacketSocket sender, receiver;
    ASSERT_TRUE(receiver.Open(lo.m_Index, &error, true)) << error;
    ASSERT_TRUE(sender.Open(lo.m_Index, &error, true)) << error;
    auto* fresh = new uint8_t[CPlatformPacketSocket::kBufferRoom];
    uint8_t* taken = nullptr;
    const uint8_t* kept = nullptr;
    for (uint32_t number : {5u, 6u}) {
        std::vector<uint8_t> f = MakeFrame(number, 1400);
        ASSERT_TRUE(sender.SendNow(f.data(), uint32_t(f.size())));
        uint32_t got = ReceiveFrames(receiver, 1, [&](const uint8_t* frame, uint32_t length) {
            if (length != f.size() || memcmp(frame, f.data(), length) != 0)
                return false;
            int i = receiver.BufferOf(frame);
            EXPECT_GE(i, 0);
            if (number == 5 && i >= 0) {
                taken = receiver.SwapBuffer(i, fresh);
                kept = frame;
                EXPECT_TRUE(frame >= taken && frame < taken + CPlatformPacketSocket::kBufferRoom);
                EXPECT_EQ(receiver.BufferOf(frame), -1);
            }
            return true;
        });
        ASSERT_EQ(got, 1u) << "frame " << number;
        ASSERT_NE(taken, nullptr);
    }
    std::vector<uint8_t> first = MakeFrame(5, 1400);
    EXPECT_EQ(memcmp(kept, first.data(), first.size()), 0);
    delete[] taken;
}
