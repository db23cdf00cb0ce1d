// A mutation loop over the PPTP control-message processor for a fixed time:
// the messages of a recorded session in both directions (start, echo,
// outgoing and incoming calls with their replies, link info, clear and
// disconnect) are damaged and fed in pieces of random size with random room.
// Run under the sanitizer build it finds reads out of bounds; here it checks
// the bounds of what is consumed and written, that the call count stays in
// its range, and that the connection's going leaves no table entry behind.

#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "service/tcpfilter/pptp/tests/PptpTestSupport.h"

namespace {
struct Piece {
    std::vector<uint8_t> m_Bytes;
    bool m_bC2s;
};

// The session the peer test runs, and an incoming call after it.
std::vector<Piece> Session() {
    return {
        {PptpMessage(ePptpStartRequest), true},
        {PptpMessage(ePptpStartReply), false},
        {PptpMessage(ePptpEchoRequest), false},
        {PptpMessage(ePptpEchoReply), true},
        {PptpMessage(ePptpOutgoingCallRequest, 1, 0x4242), true},
        {PptpMessage(ePptpOutgoingCallReply, 0x5000, 1), false},
        {PptpMessage(ePptpSetLinkInfo, 0x5000), true},
        {PptpMessage(ePptpIncomingCallRequest, 0x6000, 3), false},
        {PptpMessage(ePptpIncomingCallReply, 2, 0x6000), true},
        {PptpMessage(ePptpWanErrorNotify, 2), false},
        {PptpMessage(ePptpCallClearRequest, 1), true},
        {PptpMessage(ePptpCallDisconnectNotify, 0x5000), false},
        {PptpMessage(ePptpCallDisconnectNotify, 2), true},
        {PptpMessage(ePptpStopRequest), true},
    };
}

void Mutate(std::vector<uint8_t>& s, std::mt19937& rng) {
    int32_t steps = int32_t(rng() % 4);
    for (int32_t i = 0; i < steps && !s.empty(); i++) {
        size_t at = rng() % s.size();
        switch (rng() % 4) {
        case 0:
            s[at] = uint8_t(s[at] ^ (1 << (rng() % 8)));
            break;
        case 1:
            s[at] = uint8_t(rng());
            break;
        case 2:
            s.erase(s.begin() + long(at), s.begin() + long(std::min(s.size(), at + 1 + rng() % 8)));
            break;
        default:
            s.insert(s.begin() + long(at), uint8_t(rng()));
            break;
        }
    }
}

TEST(PptpFuzz, ProcessorStaysInBounds) {
    std::mt19937 rng(2637);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int64_t runs = 0;
    std::vector<uint8_t> out(65536 + 64);
    const std::vector<Piece> session = Session();
    while (std::chrono::steady_clock::now() < end) {
        CTcpConnInfo2 record;
        record.m_Side[0].m_Key = {0x0A000002, 0xCB007109, 1, 1723};
        record.m_Side[1].m_Key = {0xC6336401, 0xCB007109, 2, 1723};
        auto* pair = new CPPTPPairData(&record);
        std::vector<uint8_t> input[2];
        for (int32_t round = 0; round < 3; round++) {
            for (const Piece& p : session) {
                std::vector<uint8_t> m = p.m_Bytes;
                if (rng() % 3 == 0)
                    Mutate(m, rng);
                std::vector<uint8_t>& in = input[p.m_bC2s ? 1 : 0];
                in.insert(in.end(), m.begin(), m.end());
                const int32_t room = int32_t(rng() % 400);
                std::memset(out.data() + room, 0x5A, 64);
                int32_t written = 0, used = 0;
                try {
                    used = PptpProcessControl(*pair, p.m_bC2s, in.data(), int32_t(in.size()), out.data(),
                                              room, &written);
                } catch (const CQelString&) {
                    in.clear(); // the connection would end here; go on with a clean stream
                    continue;
                }
                ASSERT_LE(used, int32_t(in.size()));
                ASSERT_LE(written, room);
                for (int32_t i = 0; i < 64; i++)
                    ASSERT_EQ(out[size_t(room + i)], 0x5A) << "written past the room";
                ASSERT_GE(pair->m_CallCount, 0);
                ASSERT_LE(pair->m_CallCount, CPPTPPairData::kMaxCalls);
                in.erase(in.begin(), in.begin() + used);
            }
        }
        pair->Release();
        ASSERT_EQ(PptpTables().m_Ids.GetCount(), 0u);
        ASSERT_EQ(PptpTables().m_CallIdMap.GetCount(), 0u);
        ASSERT_EQ(PptpTables().m_Serials.GetCount(), 0u);
        runs++;
    }
    EXPECT_GT(runs, 100);
}
} // namespace
