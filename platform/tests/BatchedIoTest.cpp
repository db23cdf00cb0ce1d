#include "platform/BatchedIo.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/LinkControl.h"
#include "platform/PacketSocket.h"
#include "platform/TapDevice.h"
#include "platform/tests/FrameLab.h"

namespace {

constexpr uint16_t kTestType = 0x88B5; // local experimental EtherType
const uint8_t kTapMac[6] = {0x02, 0x5A, 0, 0, 0, 9};

// A frame to the TAP's own address whose payload carries its number.
std::vector<uint8_t> MakeFrame(uint32_t number, uint32_t length) {
    std::vector<uint8_t> f(length);
    const uint8_t src[6] = {0x02, 0x5A, 0, 0, 0, 2};
    memcpy(f.data(), kTapMac, 6);
    memcpy(f.data() + 6, src, 6);
    f[12] = uint8_t(kTestType >> 8), f[13] = uint8_t(kTestType);
    memcpy(f.data() + 14, &number, sizeof number);
    for (uint32_t i = 18; i < length; ++i)
        f[i] = uint8_t(number * 7 + i);
    return f;
}

uint32_t LengthOf(uint32_t number) {
    return 60 + (number * 97) % 1455; // 60 to 1514 bytes
}

// A TAP in a namespace of the test's own, and a packet socket on it: what is
// written to the TAP the socket receives, what the socket sends the TAP reads.
// Each case runs with the ring and with one call per frame.
class BatchedIoTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (std::string skip = m_Netns.Enter(); !skip.empty())
            GTEST_SKIP() << skip;
        std::string error;
        ASSERT_TRUE(m_Tap.Open("zbio0", kTapMac, 1500, &error)) << error;
        PlatformLinkDisableIpv6("zbio0"); // no router solicitations among the frames
        PlatformLinkState state;
        ASSERT_TRUE(PlatformLinkQuery("zbio0", state, &error)) << error;
        ASSERT_TRUE(m_Socket.Open(state.m_Index, &error)) << error;
        m_Io = std::make_unique<CPlatformBatchedIo>(GetParam());
        if (GetParam() && !m_Io->HasRing())
            GTEST_SKIP() << "the kernel offers no io_uring here";
    }
    void TearDown() override {
        m_Io.reset();
        m_Socket.Close();
        m_Tap.Close();
    }

    // The numbers of the test frames the socket receives within 2 s, until
    // count came, each checked against the frame of that number.
    std::vector<uint32_t> ReceiveOnSocket(uint32_t count) {
        std::vector<uint32_t> numbers;
        ReceiveFrames(m_Socket, count, [&](const uint8_t* f, uint32_t length) {
            if (length < 18 || (f[12] << 8 | f[13]) != kTestType)
                return false;
            uint32_t number;
            memcpy(&number, f + 14, sizeof number);
            std::vector<uint8_t> want = MakeFrame(number, LengthOf(number));
            EXPECT_EQ(length, want.size()) << "frame " << number;
            EXPECT_EQ(0, memcmp(f, want.data(), std::min<size_t>(length, want.size()))) << "frame " << number;
            numbers.push_back(number);
            return true;
        });
        return numbers;
    }

    CTestNetns m_Netns; // made first, left last
    CPlatformTapDevice m_Tap;
    CPlatformPacketSocket m_Socket;
    std::unique_ptr<CPlatformBatchedIo> m_Io;
};

TEST_P(BatchedIoTest, QueuedWritesArriveWholeAndInOrder) {
    // More than a batch, so that a full queue hands its frames over by itself.
    constexpr uint32_t kFrames = CPlatformBatchedIo::kSlots * 2 + 7;
    uint64_t failed = 0;
    for (uint32_t i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> f = MakeFrame(i, LengthOf(i));
        m_Io->QueueWrite(m_Tap.Fd(), f.data(), uint32_t(f.size()), &failed);
    }
    m_Io->Flush();
    EXPECT_EQ(0u, failed);
    std::vector<uint32_t> numbers = ReceiveOnSocket(kFrames);
    ASSERT_EQ(kFrames, numbers.size());
    for (uint32_t i = 0; i < kFrames; ++i)
        EXPECT_EQ(i, numbers[i]);
}

TEST_P(BatchedIoTest, FailedWritesAreCountedAgainstTheirOwnCounter) {
    int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    uint64_t good = 0, bad = 0;
    std::vector<uint8_t> f0 = MakeFrame(0, LengthOf(0)), f1 = MakeFrame(1, LengthOf(1));
    std::vector<uint8_t> tooLong(CPlatformBatchedIo::kFrameRoom + 1);
    m_Io->QueueWrite(m_Tap.Fd(), f0.data(), uint32_t(f0.size()), &good);
    m_Io->QueueWrite(readOnly, f0.data(), uint32_t(f0.size()), &bad);
    m_Io->QueueWrite(m_Tap.Fd(), tooLong.data(), uint32_t(tooLong.size()), &bad);
    m_Io->QueueWrite(m_Tap.Fd(), f1.data(), uint32_t(f1.size()), &good);
    m_Io->Flush();
    close(readOnly);
    EXPECT_EQ(0u, good);
    EXPECT_EQ(2u, bad);
    EXPECT_EQ((std::vector<uint32_t>{0, 1}), ReceiveOnSocket(2));
}

// One read of up to 8 frames from the TAP; the numbers of the test frames
// among them are added to numbers, each checked against the frame of its
// number. Other frames are the kernel's own (a report sent in the moment
// between the link coming up and IPv6 going off) and are passed over.
int ReadTestFrames(CPlatformBatchedIo& io, int fd, std::vector<uint32_t>& numbers) {
    static uint8_t buffers[CPlatformBatchedIo::kSlots][CPlatformBatchedIo::kFrameRoom];
    uint32_t lengths[CPlatformBatchedIo::kSlots];
    int n = io.ReadFrames(fd, buffers, lengths, 8);
    for (int i = 0; i < n; ++i) {
        if (lengths[i] < 18 || (buffers[i][12] << 8 | buffers[i][13]) != kTestType)
            continue;
        uint32_t number;
        memcpy(&number, buffers[i] + 14, sizeof number);
        std::vector<uint8_t> want = MakeFrame(number, LengthOf(number));
        EXPECT_EQ(want.size(), lengths[i]) << "frame " << number;
        EXPECT_EQ(0, memcmp(buffers[i], want.data(), std::min<size_t>(lengths[i], want.size())))
            << "frame " << number;
        numbers.push_back(number);
    }
    return n;
}

TEST_P(BatchedIoTest, ReadsTakeWhatWaitsInOrderAndFindNothingAfter) {
    // Whatever the kernel sent on its own is read away first; then a read
    // finds nothing and says so without waiting.
    std::vector<uint32_t> numbers;
    int n = 0;
    for (int round = 0; round < 16 && (n = ReadTestFrames(*m_Io, m_Tap.Fd(), numbers)) > 0; ++round) {
    }
    ASSERT_EQ(0, n) << "nothing waits yet";
    ASSERT_TRUE(numbers.empty());

    constexpr uint32_t kFrames = 20;
    for (uint32_t i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> f = MakeFrame(i, LengthOf(i));
        ASSERT_TRUE(m_Socket.SendNow(f.data(), uint32_t(f.size())));
    }
    // Reads of 8 at a time: two full rounds, then the last 4 and nothing.
    int64_t until = PlatformMicroseconds() + 2'000'000;
    while (numbers.size() < kFrames && PlatformMicroseconds() < until)
        ASSERT_GE(ReadTestFrames(*m_Io, m_Tap.Fd(), numbers), 0);
    ASSERT_EQ(kFrames, numbers.size());
    for (uint32_t i = 0; i < kFrames; ++i)
        EXPECT_EQ(i, numbers[i]);
    EXPECT_EQ(0, ReadTestFrames(*m_Io, m_Tap.Fd(), numbers));
    uint8_t buffers[CPlatformBatchedIo::kSlots][CPlatformBatchedIo::kFrameRoom];
    uint32_t lengths[CPlatformBatchedIo::kSlots];
    EXPECT_EQ(-1, m_Io->ReadFrames(-1, buffers, lengths, 8)) << "a descriptor that fails";
}

INSTANTIATE_TEST_SUITE_P(RingAndCalls, BatchedIoTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Ring" : "OneCallEach";
                         });

} // namespace
