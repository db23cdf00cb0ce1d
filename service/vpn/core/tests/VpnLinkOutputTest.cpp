// The links' output: order and the forced/unforced rules between the buffer
// and the overflow, the greeting first, and a peer that never reads: the
// control records it is sent fill the socket, the buffer and the overflow up
// to the cap, and then the link is told to close instead of growing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service/vpn/core/VpnLinkOutput.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Record(uint8_t kind, size_t payload, uint8_t mark) {
    Bytes r(25 + payload, mark);
    r[0] = kind;
    VpnRecord(r.data()).SetLength(int32_t(payload));
    return r;
}

// Everything the output would send, drained by a reader that takes all.
std::string DrainAll(CVpnLinkOutput& out) {
    std::string all;
    while (!out.Empty()) {
        std::string_view p = out.Pending();
        all += p;
        out.Sent(p.size());
    }
    return all;
}

TEST(VpnLinkOutput, ForcedRecordsWaitInOrderAndDataNeverOvertakesThem) {
    CVpnLinkOutput out(VpnGreeting(true));
    const Bytes big = Record(eVpnLoggedInUsers, 60000, 'a');
    const Bytes second = Record(eVpnUpdateKeys, 20000, 'b'); // fits an empty buffer, not the rest
    const Bytes data = Record(eVpnData, 100, 'c');
    const Bytes third = Record(eVpnChangeKeys, 2, 'd');
    EXPECT_EQ(out.Queue(big.data(), big.data() + big.size(), true), CVpnLinkOutput::eQueued);
    EXPECT_EQ(out.Queue(second.data(), second.data() + second.size(), false), CVpnLinkOutput::eDropped);
    EXPECT_EQ(out.Queue(second.data(), second.data() + second.size(), true), CVpnLinkOutput::eQueued);
    EXPECT_EQ(out.OverflowSize(), second.size());
    // the buffer has room for it, but the overflow waits: an unforced record is dropped
    EXPECT_EQ(out.Queue(data.data(), data.data() + data.size(), false), CVpnLinkOutput::eDropped);
    EXPECT_EQ(out.Queue(third.data(), third.data() + third.size(), true), CVpnLinkOutput::eQueued);
    EXPECT_EQ(out.Queue(data.data(), data.data(), true), CVpnLinkOutput::eDropped); // empty range

    const std::string all = DrainAll(out);
    const std::string greeting = VpnGreeting(true);
    std::string expect = greeting;
    for (const Bytes* b : {&big, &second, &third})
        expect.append(b->begin(), b->end());
    EXPECT_EQ(all.size(), expect.size());
    EXPECT_TRUE(all == expect);
    // with everything out, data records fit again
    EXPECT_EQ(out.Queue(data.data(), data.data() + data.size(), false), CVpnLinkOutput::eQueued);
}

TEST(VpnLinkOutput, PartialSendsAndCompactionKeepTheBytes) {
    CVpnLinkOutput out;
    const Bytes a = Record(eVpnData, 1000, 'x');
    out.Queue(a.data(), a.data() + a.size(), false);
    std::string got(out.Pending().substr(0, 10));
    out.Sent(10);
    out.Compact();
    const Bytes b = Record(eVpnData, 70000, 'y');
    EXPECT_EQ(out.Queue(b.data(), b.data() + b.size(), false), CVpnLinkOutput::eQueued);
    got += DrainAll(out);
    std::string expect(a.begin(), a.end());
    expect.append(b.begin(), b.end());
    EXPECT_TRUE(got == expect);
}

TEST(VpnLinkOutput, APeerThatNeverReadsGetsItsLinkClosedAtTheCap) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    CVpnLinkOutput out(VpnGreeting(true));
    const Bytes notice = Record(eVpnLoggedInUsers, 30000, 'n');
    size_t queued = 0;
    CVpnLinkOutput::EQueued last = CVpnLinkOutput::eQueued;
    for (int i = 0; i < 10000 && last == CVpnLinkOutput::eQueued; i++) {
        last = out.Queue(notice.data(), notice.data() + notice.size(), true);
        if (last == CVpnLinkOutput::eQueued)
            queued += notice.size();
        // the link's drain: as much as the socket takes
        for (;;) {
            std::string_view p = out.Pending();
            if (p.empty())
                break;
            ssize_t n = send(fds[0], p.data(), p.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            out.Sent(size_t(n));
        }
        out.Compact();
    }
    EXPECT_EQ(last, CVpnLinkOutput::eOverflowFull);
    EXPECT_LE(out.OverflowSize(), CVpnLinkOutput::kOverflowMost);
    EXPECT_LE(out.Waiting(), CVpnLinkOutput::kOverflowMost + size_t(kVpnLinkBufferSize));
    EXPECT_GT(queued, CVpnLinkOutput::kOverflowMost);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
