// The PPTP control-message processor and the GRE path on real gateway-wide
// tables: call ids remapped both ways for two clients that use the same id,
// refused and cleared calls leaving no entry, the limits and malformed
// messages ending the connection, and the GRE checksum kept equal to a full
// recomputation (RFC 1624, with the end-around carry).

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "foundation/net/QelChecksum.h"
#include "foundation/net/QelSocket.h"
#include "service/tcpfilter/pptp/PptpGre.h"
#include "service/tcpfilter/pptp/tests/PptpTestSupport.h"
#include "tests/support/LogLines.h"

namespace {
constexpr uint32_t kServer = 0xCB007109;  // 203.0.113.9
constexpr uint32_t kGateway = 0xC6336401; // 198.51.100.1, the source toward the server

struct Client {
    explicit Client(uint32_t ip) {
        record.m_Side[0].m_Key = {ip, kServer, 40000, 1723};
        record.m_Side[1].m_Key = {kGateway, kServer, 50000, 1723};
        record.m_Rule.RuleName = "vpn";
        record.m_Rule.UserId = 4;
        pair = new CPPTPPairData(&record);
    }
    ~Client() {
        if (pair)
            pair->Release();
    }
    // Runs one message through; answers the message as passed on.
    std::vector<uint8_t> Pass(const std::vector<uint8_t>& m, bool c2s) {
        std::vector<uint8_t> out(m.size() + 16);
        int32_t written = 0;
        int32_t used = PptpProcessControl(*pair, c2s, m.data(), int32_t(m.size()), out.data(),
                                          int32_t(out.size()), &written);
        EXPECT_EQ(used, int32_t(m.size()));
        out.resize(size_t(written));
        return out;
    }
    bool Ends(const std::vector<uint8_t>& m, bool c2s) {
        try {
            Pass(m, c2s);
        } catch (const CQelString&) {
            return true;
        }
        return false;
    }
    CTcpConnInfo2 record;
    CPPTPPairData* pair = nullptr;
};

size_t TableEntries() {
    CPptpTables& t = PptpTables();
    return size_t(t.m_Ids.GetCount() + t.m_CallIdMap.GetCount());
}

class PptpControl : public ::testing::Test {
protected:
    void SetUp() override { CZtLogLines::Start(); }
    void TearDown() override { QelSetLogSink(nullptr); }

    // An outgoing call of the client with its id c; the server answers with s.
    uint16_t Call(Client& client, uint16_t c, uint16_t s) {
        std::vector<uint8_t> request = client.Pass(PptpMessage(ePptpOutgoingCallRequest, c, 0x4242), true);
        const uint16_t g = PptpGet16(request, 12);
        EXPECT_EQ(PptpGet16(request, 14), client.pair->m_Serial)
            << "the connection's serial replaces the client's";
        EXPECT_EQ(client.pair->m_SavedSerial, 0x4242);
        std::vector<uint8_t> reply = client.Pass(PptpMessage(ePptpOutgoingCallReply, s, g), false);
        EXPECT_EQ(PptpGet16(reply, 12), g) << "the client knows the server's side by the gateway id";
        EXPECT_EQ(PptpGet16(reply, 14), c) << "the client gets its own id back";
        return g;
    }

    // A GRE packet through the GRE path; answers the call id it carries then.
    int32_t Gre(uint32_t src, uint32_t dst, uint16_t id, RuleMatchInfo* rule = nullptr) {
        std::vector<uint8_t> p = GrePacket(src, dst, id, true, "payload bytes");
        RuleMatchInfo scratch;
        uint16_t out = 0;
        CTcpHashKey key{src, dst, 0, 0};
        if (!ProcessPptpGreBytes(p.data(), int32_t(p.size()), key, rule ? *rule : scratch, &out))
            return -1;
        EXPECT_EQ(PptpGet16(p, GreCallIdAt(p)), out);
        EXPECT_EQ(PptpFullChecksum(p.data() + 20, p.size() - 20), 0) << "the GRE checksum still checks";
        return out;
    }
};

TEST_F(PptpControl, TwoClientsWithTheSameCallIdAreToldApart) {
    Client a(0x0A000002), b(0x0A000003);
    const uint16_t ga = Call(a, 1, 0x100), gb = Call(b, 1, 0x200);
    EXPECT_NE(ga, gb);
    // server to client: the gateway id becomes the client's own id 1
    EXPECT_EQ(Gre(kServer, kGateway, ga), 1);
    EXPECT_EQ(Gre(kServer, kGateway, gb), 1);
    // client to server: the gateway id becomes the server's own id
    RuleMatchInfo rule;
    EXPECT_EQ(Gre(0x0A000002, kServer, ga, &rule), 0x100);
    EXPECT_EQ(Gre(0x0A000003, kServer, gb), 0x200);
    EXPECT_EQ(rule.Verdict, RuleMatchInfo::eAllow);
    EXPECT_EQ(rule.Filter, "PPTP");
    EXPECT_EQ(rule.ProtocolName, "PPTP-GRE");
    EXPECT_EQ(rule.RedirectIp, kServer);
    EXPECT_EQ(rule.NatIp, kGateway);
    EXPECT_EQ(rule.NatIpValid, 1); // the source is the control connection's, not the adapter's
    EXPECT_EQ(rule.UserId, 4);
    EXPECT_EQ(rule.RuleName, "vpn");
    RuleMatchInfo back;
    EXPECT_EQ(Gre(kServer, kGateway, ga, &back), 1);
    EXPECT_EQ(back.RedirectIp, 0x0A000002u);
    EXPECT_EQ(back.NatIp, kServer);
    EXPECT_EQ(back.NatIpValid, 1); // the client takes GRE only from the server it called
    EXPECT_EQ(back.JournalIfaceNotPrimary, rule.JournalIfaceNotPrimary ? 0 : 1);
    // a packet between other ends is left to the rules
    EXPECT_EQ(Gre(0x0A000009, kServer, ga), -1);
    // the server clears a's call; b's stays
    a.Pass(PptpMessage(ePptpCallDisconnectNotify, 0x100), false);
    EXPECT_EQ(Gre(kServer, kGateway, ga), -1);
    EXPECT_EQ(Gre(kServer, kGateway, gb), 1);
    EXPECT_EQ(a.pair->m_CallCount, 0);
}

TEST_F(PptpControl, TheEngineEntryReadsTheFirstFrame) {
    Client a(0x0A000002);
    const uint16_t g = Call(a, 3, 0x400);
    std::vector<uint8_t> p = GrePacket(kServer, kGateway, g, true, "ppp");
    CZeltrane_Packet frame;
    std::memcpy(frame.Ip(), p.data(), p.size());
    frame.m_Header.m_Length = uint32_t(14 + p.size());
    RuleMatchInfo rule;
    uint16_t id = 0;
    CQelGlobalHold hold("PptpControlTest");
    ASSERT_TRUE(ProcessPptpGre(&frame, nullptr, {kServer, kGateway, 0, 0}, rule, &id));
    EXPECT_EQ(id, 3);
    EXPECT_EQ(frame.Ip()[20 + 10], 0);
    EXPECT_EQ(frame.Ip()[20 + 11], 3);
    EXPECT_EQ(PptpFullChecksum(frame.Ip() + 20, p.size() - 20), 0);
    // a later fragment of a GRE datagram carries no GRE header
    frame.Ip()[7] = 0x10;
    EXPECT_FALSE(ProcessPptpGre(&frame, nullptr, {kServer, kGateway, 0, 0}, rule, &id));
}

TEST_F(PptpControl, IncomingCallsRemapBothWays) {
    Client a(0x0A000002);
    std::vector<uint8_t> request = a.Pass(PptpMessage(ePptpIncomingCallRequest, 0x300, 0x55), false);
    const uint16_t g = PptpGet16(request, 12);
    EXPECT_EQ(PptpGet16(request, 14), 0x55) << "the serial of an incoming call is not changed";
    std::vector<uint8_t> reply = a.Pass(PptpMessage(ePptpIncomingCallReply, 9, g), true);
    EXPECT_EQ(PptpGet16(reply, 12), g);
    EXPECT_EQ(PptpGet16(reply, 14), 0x300);
    EXPECT_EQ(Gre(kServer, kGateway, g), 9);
    EXPECT_EQ(Gre(0x0A000002, kServer, g), 0x300);
    // Set-Link-Info from the server names the client's call by g; from the client by g too
    EXPECT_EQ(PptpGet16(a.Pass(PptpMessage(ePptpSetLinkInfo, g), false), 12), 9);
    EXPECT_EQ(PptpGet16(a.Pass(PptpMessage(ePptpSetLinkInfo, g), true), 12), 0x300);
    // Call-Clear-Request from the client names its own id
    EXPECT_EQ(PptpGet16(a.Pass(PptpMessage(ePptpCallClearRequest, 9), true), 12), g);
    a.Pass(PptpMessage(ePptpCallDisconnectNotify, 9), true);
    EXPECT_EQ(TableEntries(), 0u);
}

TEST_F(PptpControl, RefusedAndUnknownCallsLeaveNoEntries) {
    Client a(0x0A000002);
    std::vector<uint8_t> request = a.Pass(PptpMessage(ePptpOutgoingCallRequest, 5, 1), true);
    EXPECT_EQ(TableEntries(), 2u);
    a.Pass(PptpMessage(ePptpOutgoingCallReply, 0x100, PptpGet16(request, 12), 2), false);
    EXPECT_EQ(TableEntries(), 0u) << "a refused call leaves no entry";
    EXPECT_EQ(a.pair->m_CallCount, 0);
    EXPECT_EQ(a.pair->m_CSMapMy2Real.GetCount(), 0u);
    std::vector<uint8_t> cdn = PptpMessage(ePptpCallDisconnectNotify, 77);
    EXPECT_EQ(a.Pass(cdn, true), cdn) << "an unknown call passes unchanged";
    EXPECT_EQ(TableEntries(), 0u);
    EXPECT_EQ(Gre(kServer, kGateway, 0x1234), -1);
    EXPECT_EQ(CZtLogLines::Count("GRE: error, kk.Id = 1234\n"), 1);
}

TEST_F(PptpControl, PairDataTakesItsEntriesAlong) {
    {
        Client a(0x0A000002);
        for (uint16_t c = 1; c <= 5; c++)
            Call(a, c, uint16_t(0x100 + c));
        EXPECT_EQ(TableEntries(), 15u);
        EXPECT_EQ(PptpTables().m_Serials.GetCount(), 1u);
    }
    EXPECT_EQ(TableEntries(), 0u);
    EXPECT_EQ(PptpTables().m_Serials.GetCount(), 0u);
}

TEST_F(PptpControl, TheHundredAndFirstCallEndsTheConnection) {
    Client a(0x0A000002);
    for (uint16_t c = 0; c < 100; c++)
        a.Pass(PptpMessage(ePptpOutgoingCallRequest, c, 0), true);
    EXPECT_TRUE(a.Ends(PptpMessage(ePptpOutgoingCallRequest, 100, 0), true));
    EXPECT_EQ(CZtLogLines::Count("PPTP C->S: Outgoing-Call-Request: 168, 168\n"), 1) << CZtLogLines::All();
}

TEST_F(PptpControl, FullTablesEndTheConnectionInsteadOfSearchingForEver) {
    Client a(0x0A000002);
    CPptpTables& t = PptpTables();
    auto* other = reinterpret_cast<CPPTPPairData*>(&t); // stands for other connections; never read
    {
        CQelGlobalHold hold("PptpControlTest");
        for (uint32_t id = 0; id < 65536; id++) {
            t.m_Ids.Add(uint16_t(id), other);
            t.m_Serials.Add(uint16_t(id), other, 0);
        }
    }
    EXPECT_TRUE(a.Ends(PptpMessage(ePptpOutgoingCallRequest, 1, 0), true));
    EXPECT_EQ(CZtLogLines::Count("PPTP C->S: Outgoing-Call-Request: no free gateway call id\n"), 1)
        << CZtLogLines::All();
    CTcpConnInfo2 record;
    bool thrown = false;
    try {
        new CPPTPPairData(&record);
    } catch (const CQelString&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown) << "no serial is free";
    EXPECT_EQ(CZtLogLines::Count("PPTP: no free call serial number"), 1);
    CQelGlobalHold hold("PptpControlTest");
    for (uint32_t id = 0; id < 65536; id++) {
        CPPTPPairData* owner = nullptr;
        if (t.m_Ids.Find(uint16_t(id), &owner) == 0 && owner == other)
            t.m_Ids.Remove(uint16_t(id));
        if (t.m_Serials.Find(uint16_t(id), &owner) == 0 && owner == other)
            t.m_Serials.Remove(uint16_t(id));
    }
}

TEST_F(PptpControl, MalformedMessagesEndTheConnection) {
    Client a(0x0A000002);
    struct Bad {
        const char* m_Name;
        std::vector<uint8_t> m_Message;
        bool m_bC2s;
        const char* m_Log;
    };
    std::vector<uint8_t> cookie = PptpMessage(ePptpEchoRequest);
    cookie[7] = 0;
    std::vector<uint8_t> longer = PptpMessage(ePptpOutgoingCallReply);
    longer.resize(40);
    PptpPut16(longer, 0, 40);
    std::vector<uint8_t> management = PptpMessage(ePptpEchoRequest), unknown = PptpMessage(ePptpEchoRequest);
    PptpPut16(management, 2, 2);
    PptpPut16(unknown, 2, 9);
    std::vector<uint8_t> zero(12, 0); // a Length of 0 would never move on
    PptpPut16(zero, 2, 1);
    PptpPut16(zero, 8, 11);
    std::vector<uint8_t> notOurs = PptpMessage(ePptpOutgoingCallReply, 1, 0x7777);
    const Bad bad[] = {
        {"wrong cookie", cookie, true, "PPTP C->S: Echo-Request: 16 16\n"},
        {"wrong size", longer, false, "PPTP S->C: Outgoing-Call-Reply: 40, 32\n"},
        {"management message", management, true,
         "RFC2637:  1.4.: Management messages are currently not defined.\n"},
        {"unknown message type", unknown, false, "unknown ntohs(m->type)=9\n"},
        {"zero length", zero, true, nullptr},
        {"reply for a call of another connection", notOurs, false,
         "PPTP S->C: Outgoing-Call-Reply: not our connection\n"},
        {"link info for an unknown call", PptpMessage(ePptpWanErrorNotify, 3), false,
         "PPTP S->C: WAN-Error-Notify: m_pData->m_CSMapMy2Real.Find(k1.Id, &k1.Id)\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.m_Name);
        EXPECT_TRUE(a.Ends(b.m_Message, b.m_bC2s));
        if (b.m_Log) {
            EXPECT_EQ(CZtLogLines::Count(b.m_Log), 1) << CZtLogLines::All();
        }
    }
}

TEST_F(PptpControl, PartialMessagesWaitAndWholeOnesPass) {
    Client a(0x0A000002);
    std::vector<uint8_t> two = PptpMessage(ePptpStartRequest);
    std::vector<uint8_t> echo = PptpMessage(ePptpEchoRequest);
    two.insert(two.end(), echo.begin(), echo.end());
    std::vector<uint8_t> out(400);
    int32_t written = 0;
    EXPECT_EQ(PptpProcessControl(*a.pair, true, two.data(), 100, out.data(), 400, &written), 0);
    EXPECT_EQ(
        PptpProcessControl(*a.pair, true, two.data(), int32_t(two.size()) - 1, out.data(), 400, &written),
        156);
    EXPECT_EQ(PptpProcessControl(*a.pair, true, two.data(), int32_t(two.size()), out.data(), 160, &written),
              156)
        << "a message that does not fit in the room waits";
    EXPECT_EQ(PptpProcessControl(*a.pair, true, two.data(), int32_t(two.size()), out.data(), 400, &written),
              int32_t(two.size()));
    out.resize(size_t(written));
    EXPECT_EQ(out, two);
}

TEST(PptpGreChecksum, IncrementalUpdateEqualsRecomputation) {
    // RFC 1624 section 4: equation 3 gives 0x0000 where plain arithmetic fails
    EXPECT_EQ(QelChecksumReplace16(0xDD2F, 0x5555, 0x3285), 0x0000);
    std::mt19937 rng(1624);
    int32_t carries = 0;
    for (int i = 0; i < 20000; i++) {
        std::string payload(size_t(rng() % 64), '\0');
        for (char& c : payload)
            c = char(rng());
        std::vector<uint8_t> p = GrePacket(1, 2, uint16_t(rng()), true, payload);
        const size_t at = GreCallIdAt(p);
        const uint16_t old = PptpGet16(p, at), fresh = uint16_t(rng());
        const uint16_t before = PptpGet16(p, 24);
        PptpPut16(p, at, fresh);
        PptpPut16(p, 24, QelChecksumReplace16(before, old, fresh));
        ASSERT_EQ(PptpFullChecksum(p.data() + 20, p.size() - 20), 0) << i;
        carries += uint16_t(before + old - fresh) != PptpGet16(p, 24);
    }
    EXPECT_GT(carries, 0) << "the samples include updates that need the end-around carry";
}
} // namespace
