// Damaged control conversations and ConnectToHeaders against the relay in
// this process, for a fixed time each (ZT_FUZZ_SECONDS, 2 s by default):
// mutated port requests and block streams in pieces of random size, and
// random headers whose destinations stay on loopback. Afterwards the relay
// still answers, and every relayed connection has ended. Whole inputs of
// 1 MB and 10 MB go through the control link (refused at once) and through
// a relayed connection (back byte-exact), also a byte per call.

#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "relay/tests/RelayHarness.h"
#include "tests/support/Mutator.h"

namespace {

double FuzzSeconds() {
    const char* s = std::getenv("ZT_FUZZ_SECONDS");
    return s ? std::atof(s) : 2.0;
}

class RelayFuzzTest : public RelayHarness {
protected:
    void SetUp() override {
        RelayHarness::SetUp();
        ZtCongestion::SetAvailableReader([] { return std::string("reno"); });
        ASSERT_TRUE(FlowPacingList::WriteDefault(nullptr));
        ZtControlStallMicros() = 300000;
        StartRelay();
        m_nBase = FreeRange(16);
    }
    // The relay still serves: a fresh control link gets its keep-alive echo.
    void ExpectServing() {
        int fd = Control();
        ZrBlockRead b;
        ASSERT_TRUE(ZrSendAll(fd, ZrBlock(7, "")));
        ASSERT_TRUE(ZrReadBlock(fd, &b, 5000));
        EXPECT_EQ(b.m_Number, 7u);
    }
    void SendInPieces(int fd, const std::string& data, std::mt19937& rng) {
        size_t done = 0;
        while (done < data.size()) {
            size_t n = std::min<size_t>(data.size() - done, 1 + rng() % 700);
            if (::send(fd, data.data() + done, n, MSG_NOSIGNAL) <= 0)
                return;
            done += n;
        }
    }
    int m_nBase = 0;
};

TEST_F(RelayFuzzTest, MutatedControlConversationsNeverHurtTheRelay) {
    CEchoServer echo;
    const std::string request = PortRequest(m_nBase, m_nBase + 15, {"default", "reno", "cubic", "reno", "x"},
                                            "127.0.0.1:" + std::to_string(echo.m_nPort));
    const std::vector<std::string> seeds = {request, ZrBlock(0, ""), ZrBlock(7, ""), ZrBlock(1, request)};
    const ZtMutator mutate{.delimiters = "<>=\" -:",
                           .seeds = &seeds,
                           .runBytes = "<a\xff",
                           .longestRun = 5000,
                           .numberLimit = 70000,
                           .tokens = {"PortRange", "cIp", "FlowPacing", "ccName", "<!DOCTYPE x>", "&#0;"}};
    std::mt19937 rng(43);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(FuzzSeconds());
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++rounds;
        int fd = ZtConnectFrom(kLoop, kLoop, m_nControlPort, 2);
        ASSERT_GE(fd, 0);
        std::string stream = ZrBlock(0, "");
        for (int i = 0, n = 1 + int(rng() % 4); i < n; ++i) {
            std::string body = mutate(request, rng);
            uint32_t number = rng() % 4 == 0 ? rng() % 10 : 1;
            stream += ZrBlock(number, body);
        }
        if (rng() % 3 == 0)
            stream = mutate(stream, rng); // the framing itself damaged
        SendInPieces(fd, stream, rng);
        ZrClosedWithin(fd, 30); // read what comes for a moment
        ::close(fd);
    }
    EXPECT_GT(rounds, 0);
    ExpectServing();
}

TEST_F(RelayFuzzTest, RandomHeadersOnLoopbackAreRelayedRefusedOrClosed) {
    CEchoServer echo;
    int fd = Control();
    CQelXmlDocument answer;
    ASSERT_TRUE(
        Request(fd, PortRequest(m_nBase, m_nBase + 15, {"reno"}, "127.0.0.1:" + std::to_string(echo.m_nPort)),
                &answer));
    const auto ports = Ports(answer, "reno");
    ASSERT_GT(ports.second, 0);
    std::mt19937 rng(12);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(FuzzSeconds());
    std::vector<int> open;
    while (std::chrono::steady_clock::now() < end) {
        int c = ZtConnectFrom(kLoop, kLoop, rng() % 2 ? ports.second : ports.first, 2);
        ASSERT_GE(c, 0);
        uint8_t h[12];
        for (auto& b : h)
            b = uint8_t(rng());
        // Destinations stay on this host: 127/8, or the zero address.
        const uint32_t kind = rng() % 4;
        const uint32_t dst = kind == 0 ? 0 : 0x7F000000 | (rng() & 0xFFFF);
        const uint16_t port = kind == 1 ? uint16_t(echo.m_nPort) : kind == 2 ? 0 : uint16_t(rng());
        ZtPutConnectToHeader(h, uint32_t(rng()), uint16_t(rng()), dst, port);
        std::string bytes(reinterpret_cast<const char*>(h), 12);
        bytes.resize(rng() % 14); // cut short, whole, or with one byte more
        bytes += std::string(rng() % 100, 'q');
        SendInPieces(c, bytes, rng);
        if (rng() % 2)
            open.push_back(c);
        else
            ::close(c);
        if (open.size() > 40) {
            for (int x : open)
                ::close(x);
            open.clear();
        }
    }
    for (int x : open)
        ::close(x);
    // Every relayed connection ends once its peers are gone.
    for (int i = 0; i < 500 && ZtConnectionsFrom(kLoop) > 0; ++i)
        ::usleep(20000);
    EXPECT_EQ(ZtConnectionsFrom(kLoop), 0);
    ExpectServing();
}

TEST_F(RelayFuzzTest, LargeInputsAreRefusedOnTheControlLinkAndRelayedWhole) {
    CEchoServer echo;
    std::mt19937 rng(5);
    int fd = Control();
    CQelXmlDocument answer;
    ASSERT_TRUE(
        Request(fd, PortRequest(m_nBase, m_nBase + 15, {"reno"}, "127.0.0.1:" + std::to_string(echo.m_nPort)),
                &answer));
    const auto ports = Ports(answer, "reno");
    std::vector<std::string> inputs;
    for (size_t size : {size_t(1) << 20, size_t(10) << 20}) {
        std::string data(size, '\0');
        for (auto& c : data)
            c = char(rng());
        inputs.push_back(std::move(data));
    }
    // A relayed connection carries them back byte for byte.
    for (const std::string& data : inputs) {
        SCOPED_TRACE(data.size());
        int c = Dial(ports.second);
        ASSERT_TRUE(ZrSendAll(c, ZrConnectTo(kLoop, uint16_t(echo.m_nPort))));
        ASSERT_EQ(ZrReadN(c, 4), std::string(4, '\0'));
        std::thread writer([&] { ZrSendAll(c, data); });
        std::string back = ZrReadN(c, data.size(), 20000);
        writer.join();
        EXPECT_TRUE(back == data);
    }
    // A header and a small stream a byte per call.
    int c = Dial(ports.second);
    const std::string all = ZrConnectTo(kLoop, uint16_t(echo.m_nPort)) + "bytewise";
    for (char ch : all)
        ASSERT_TRUE(ZrSendAll(c, std::string(1, ch)));
    EXPECT_EQ(ZrReadN(c, 12), std::string(4, '\0') + "bytewise");
    // A whole control conversation a byte per call is answered block by block.
    {
        int control = ZtConnectFrom(kLoop, kLoop, m_nControlPort, 5);
        const std::string talk = ZrBlock(0, "") + ZrBlock(7, "") +
                                 ZrBlock(1, PortRequest(m_nBase, m_nBase + 15, {"reno"}, "127.0.0.1:9"));
        for (char ch : talk)
            ASSERT_TRUE(ZrSendAll(control, std::string(1, ch)));
        ZrBlockRead b;
        for (uint32_t want : {0u, 7u, 1u}) {
            ASSERT_TRUE(ZrReadBlock(control, &b));
            EXPECT_EQ(b.m_Number, want);
        }
        EXPECT_NE(b.m_Body.find("ConnectServerPort"), std::string::npos);
        ::close(control);
    }
    // The control link (a newer one, which replaces the link above): random
    // bytes are a huge block or bad XML at once.
    for (const std::string& data : inputs) {
        SCOPED_TRACE(data.size());
        int control = ZtConnectFrom(kLoop, kLoop, m_nControlPort, 5);
        std::thread feed([&] { ZrSendAll(control, data); });
        EXPECT_TRUE(ZrClosedWithin(control, 10000));
        feed.join();
        ::close(control);
    }
    ExpectServing();
}

} // namespace
