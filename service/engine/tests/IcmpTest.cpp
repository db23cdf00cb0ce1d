// ICMP through the in-process gateway: ping through NAT and back with the
// sequence restored, the gateway's own "time exceeded" for TTL 1 and the
// forwarding of TTL 2, pings to the gateway itself, an error quoting a
// translated echo, a translated TCP segment or UDP datagram, pings held for
// the next hop's ARP answer, echo replies that run out of TTL, own source
// addresses, timestamp requests as ICMP conversations, silent refusals, the
// 7 s ageing, and a copy of a new conversation's message judged while the
// first is with the rules.
#include "service/engine/ip/Icmp.h"

#include "service/engine/ip/Udp.h"
#include "service/engine/tests/FlowLab.h"

namespace {

using namespace flowlab;

class IcmpPath : public FlowLab {
protected:
    void SetUp() override {
        Start();
        ZeSetProtocolHandler(1, DoIcmp);
    }
    void TearDown() override {
        ZeSetProtocolHandler(1, nullptr);
        FlowLab::TearDown();
    }
    std::vector<CZeltrane_Packet0> Ping(uint32_t to, uint16_t seq, uint8_t ttl = 64) {
        return Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, to, 1, Echo(8, 0x77, seq), ttl));
    }
    static const uint8_t* Icmp(const CZeltrane_Packet0& p) { return p.m_Frame + 34; }
};

TEST_F(IcmpPath, PingThroughNatAndBack) {
    auto out = Ping(kServer, 1);
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& q = out[0];
    EXPECT_EQ(uint32_t(q.m_Header.m_Adapter), kWan);
    EXPECT_EQ(q.m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_EQ(Src(q), kWanIp);
    EXPECT_EQ(Dst(q), kServer);
    EXPECT_EQ(Icmp(q)[0], 8);
    EXPECT_EQ(ZtGet16(Icmp(q) + 4), 0x77); // the identifier stays
    uint16_t natSeq = ZtGet16(Icmp(q) + 6);
    EXPECT_EQ(q.m_Frame[22], 63);
    EXPECT_TRUE(ChecksumsVerify(q));
    EXPECT_TRUE(m_Log.Has("Allow icmp route connection 10.77.1.2:8 --> 10.77.2.2:0"));

    out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 1, Echo(0, 0x77, natSeq)));
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& a = out[0];
    EXPECT_EQ(uint32_t(a.m_Header.m_Adapter), kLan);
    EXPECT_EQ(Src(a), kServer);
    EXPECT_EQ(Dst(a), kClient);
    EXPECT_EQ(Icmp(a)[0], 0);
    EXPECT_EQ(ZtGet16(Icmp(a) + 6), 1); // the client's sequence again
    EXPECT_EQ(memcmp(a.m_Frame, kClientMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(a));

    // An echo reply whose TTL runs out here is dropped without an error.
    out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 1, Echo(0, 0x77, natSeq), 1));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(m_Log.Has("TTL expired in ping transmit, replying time exceed error"));

    // 7 s without traffic: the echo record and its identifier go.
    EXPECT_EQ(g_pFirewall->m_IcmpIdPool.InUse(), 1);
    m_Clock.AdvanceMs(kIcmpAgeMs);
    AgeConnectionRecords(PlatformTickCount());
    EXPECT_EQ(g_IcmpConnInfo1RemoveList.GetCount(), 0u);
    EXPECT_EQ(g_pFirewall->m_IcmpIdPool.InUse(), 0);
}

// Echo requests towards a next hop whose MAC is not known yet wait for the
// ARP answer and then leave, translated.
TEST_F(IcmpPath, PingsWaitForTheNextHopsAnswer) {
    g_ArpTable.erase(kServer);
    g_ArpTimeAndTypeTable.erase(kServer);
    auto asked = Ping(kServer, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(ZtGet16(asked[0].m_Frame + 12), 0x0806);
    EXPECT_TRUE(Ping(kServer, 2).empty()) << "asked already";
    EXPECT_TRUE(m_Log.Has("Ping: Resolving 10.77.2.2..."));
    auto out = Pass(kWan, true, ArpReply(kServerMac, kServer, kWanMac, kWanIp));
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Icmp(out[i])[0], 8);
        EXPECT_EQ(Src(out[i]), kWanIp);
        EXPECT_EQ(memcmp(out[i].m_Frame, kServerMac, 6), 0);
        EXPECT_TRUE(ChecksumsVerify(out[i]));
    }
    EXPECT_NE(ZtGet16(Icmp(out[2]) + 6), ZtGet16(Icmp(out[1]) + 6)) << "two echo records, two identifiers";
    EXPECT_EQ(ZeDropCounter(eZeDropNextHopUnresolved), 0u);
}

// Errors about a translated UDP datagram reach the client with the quote it
// knows: its own address and port, the checksums of the quote and of the
// message right; the error's source stays, unless it is the quoted
// destination; the client's own error about an answer reaches the server
// the same way. An error quoting no flow of the gateway is not translated.
TEST_F(IcmpPath, ErrorsQuotingATranslatedUdpDatagramReachTheClient) {
    ZeSetProtocolHandler(17, DoUdp);
    const auto sent = Frame(kLanMac, kClientMac, kClient, kServer, 17, Udp(40000, 7, "query"));
    auto out = Pass(kLan, true, sent);
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0 q = out[0];
    const uint16_t natPort = Port(q, 0);
    // An error quoting the datagram as it left: its IP header and 8 bytes.
    auto error = [&](uint32_t from, uint8_t type, uint8_t code, uint16_t quotedSource) {
        std::vector<uint8_t> icmp(8 + 28, 0);
        icmp[0] = type;
        icmp[1] = code;
        memcpy(icmp.data() + 8, q.m_Frame + 14, 28);
        ZtPut16(icmp.data() + 8 + 20, quotedSource);
        return Frame(kWanMac, kServerMac, from, kWanIp, 1, icmp);
    };
    struct Case {
        const char* name;
        uint32_t from;
        uint8_t type, code;
        uint32_t expectedSource;
    } cases[] = {
        {"port unreachable from the server", kServer, 3, 3, kServer},
        {"time exceeded from a router on the way", 0x0A4D0209, 11, 0, 0x0A4D0209},
        {"parameter problem", kServer, 12, 0, kServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out = Pass(kWan, true, error(c.from, c.type, c.code, natPort));
        ASSERT_EQ(out.size(), 1u);
        const CZeltrane_Packet0& e = out[0];
        EXPECT_EQ(uint32_t(e.m_Header.m_Adapter), kLan);
        EXPECT_EQ(e.m_Header.m_Status & ZT_PKT_UP, 0u);
        EXPECT_EQ(memcmp(e.m_Frame, kClientMac, 6), 0);
        EXPECT_EQ(memcmp(e.m_Frame + 6, kLanMac, 6), 0);
        EXPECT_EQ(Src(e), c.expectedSource);
        EXPECT_EQ(Dst(e), kClient);
        EXPECT_EQ(e.m_Frame[22], 63);
        EXPECT_EQ(Icmp(e)[0], c.type);
        EXPECT_EQ(Icmp(e)[1], c.code);
        EXPECT_TRUE(ChecksumsVerify(e));
        const uint8_t* inner = Icmp(e) + 8;
        EXPECT_EQ(ZtGet32(inner + 12), kClient);
        EXPECT_EQ(ZtGet32(inner + 16), kServer);
        EXPECT_EQ(ChecksumAdd(inner, 20, 0), 0xFFFF) << "the quoted IP header's checksum";
        EXPECT_EQ(ZtGet16(inner + 20), 40000);
        EXPECT_EQ(ZtGet16(inner + 22), 7);
        // the quoted UDP checksum is the client's own again
        EXPECT_EQ(ZtGet16(inner + 26), ZtGet16(sent.data() + 34 + 6));
    }
    // The other way: the client's own error about an answer it was given
    // goes to the server as the gateway's, quoting the answer as it came.
    const auto answer = Frame(kWanMac, kServerMac, kServer, kWanIp, 17, Udp(7, natPort, "answer"));
    out = Pass(kWan, true, answer);
    ASSERT_EQ(out.size(), 1u);
    std::vector<uint8_t> icmp(8 + 28, 0);
    icmp[0] = 3;
    icmp[1] = 3;
    memcpy(icmp.data() + 8, out[0].m_Frame + 14, 28);
    out = Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 1, icmp));
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& back = out[0];
    EXPECT_EQ(uint32_t(back.m_Header.m_Adapter), kWan);
    EXPECT_EQ(memcmp(back.m_Frame, kServerMac, 6), 0);
    EXPECT_EQ(memcmp(back.m_Frame + 6, kWanMac, 6), 0);
    EXPECT_EQ(Src(back), kWanIp);
    EXPECT_EQ(Dst(back), kServer);
    EXPECT_TRUE(ChecksumsVerify(back));
    const uint8_t* inner = Icmp(back) + 8;
    EXPECT_EQ(ZtGet32(inner + 12), kServer);
    EXPECT_EQ(ZtGet32(inner + 16), kWanIp);
    EXPECT_EQ(ZtGet16(inner + 20), 7);
    EXPECT_EQ(ZtGet16(inner + 22), natPort);
    EXPECT_EQ(ZtGet16(inner + 26), ZtGet16(answer.data() + 34 + 6));

    // A quoted port the gateway never gave: the error is an ICMP message
    // like any other, which no rule here lets through.
    out = Pass(kWan, true, error(kServer, 3, 3, uint16_t(natPort + 1)));
    EXPECT_TRUE(out.empty());
    ZeSetProtocolHandler(17, nullptr);
}

TEST_F(IcmpPath, TtlOneIsAnsweredByTheGatewayAndTtlTwoPasses) {
    auto out = Ping(kServer, 5, 1);
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& e = out[0];
    EXPECT_EQ(uint32_t(e.m_Header.m_Adapter), kLan);
    EXPECT_EQ(e.m_Header.m_Status & ZT_PKT_UP, 0u); // back down to the client
    EXPECT_EQ(Src(e), kLanIp);
    EXPECT_EQ(Dst(e), kClient);
    EXPECT_EQ(Icmp(e)[0], 11);
    EXPECT_EQ(Icmp(e)[1], 0);
    EXPECT_EQ(ZtGet32(Icmp(e) + 8 + 12), kClient); // the quoted header as it came
    EXPECT_EQ(ZtGet32(Icmp(e) + 8 + 16), kServer);
    EXPECT_EQ(Icmp(e)[28], 8); // and the echo's first 8 bytes
    EXPECT_EQ(ZtGet16(Icmp(e) + 34), 5);
    EXPECT_EQ(uint32_t(e.m_Header.m_Length), 14u + 56u);
    EXPECT_EQ(memcmp(e.m_Frame, kClientMac, 6), 0);
    EXPECT_TRUE(ChecksumsVerify(e));
    EXPECT_TRUE(m_Log.Has("TTL expired, reject ping request 10.77.1.2:8 --> 10.77.2.2:0"));

    out = Ping(kServer, 6, 2);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m_Frame[22], 1);
    EXPECT_EQ(Dst(out[0]), kServer);
}

TEST_F(IcmpPath, PingToTheGatewayGoesUpAndTheAnswerComesBack) {
    auto out = Ping(kLanIp, 9);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_EQ(Src(out[0]), kClient);
    EXPECT_EQ(Dst(out[0]), kLanIp);
    EXPECT_EQ(out[0].m_Frame[22], 64); // delivered, not forwarded
    EXPECT_TRUE(ChecksumsVerify(out[0]));
    out = Pass(kLan, false, Frame(kClientMac, kLanMac, kLanIp, kClient, 1, Echo(0, 0x77, 9)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].m_Header.m_Status & ZT_PKT_UP, 0u);
    EXPECT_EQ(Dst(out[0]), kClient);
    EXPECT_EQ(memcmp(out[0].m_Frame, kClientMac, 6), 0);
}

TEST_F(IcmpPath, ErrorQuotingATranslatedEchoReachesTheClient) {
    auto out = Ping(kServer, 3);
    ASSERT_EQ(out.size(), 1u);
    // The translated request as it left, quoted by a router behind the server.
    std::vector<uint8_t> quoted(out[0].m_Frame + 14, out[0].m_Frame + 14 + 28);
    quoted[8] = 1; // the TTL it had when it ran out
    FinishIpChecksum(quoted.data());
    std::vector<uint8_t> err(8, 0);
    err[0] = 11;
    err.insert(err.end(), quoted.begin(), quoted.end());
    out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 1, err));
    ASSERT_EQ(out.size(), 1u);
    const CZeltrane_Packet0& e = out[0];
    EXPECT_EQ(uint32_t(e.m_Header.m_Adapter), kLan);
    EXPECT_EQ(Dst(e), kClient);
    EXPECT_EQ(Src(e), kServer);
    EXPECT_EQ(Icmp(e)[0], 11);
    EXPECT_EQ(ZtGet32(Icmp(e) + 8 + 12), kClient); // the inner header as the client sent it
    EXPECT_EQ(ZtGet32(Icmp(e) + 8 + 16), kServer);
    EXPECT_EQ(ZtGet16(Icmp(e) + 28 + 6), 3); // its sequence
    EXPECT_EQ(ChecksumAdd(Icmp(e) + 8, 20, 0), 0xFFFF);
    EXPECT_TRUE(ChecksumsVerify(e));
}

TEST_F(IcmpPath, ErrorQuotingATranslatedTcpSegment) {
    // A routed TCP connection translated to the WAN address: its server side
    // sends (10.77.2.1:30005 --> 10.77.2.2:80) for the client's 10.77.1.2:40000.
    auto* r = new CTcpConnInfo2;
    r->m_Side2.k0 = {kClient, kServer, 40000, 80};
    r->m_Side2.k1 = {kServer, kWanIp, 80, 30005};
    ASSERT_EQ(r->AddToHashes(false), 0);
    // The rules must let the error in: an allowing rule for type 3.
    std::vector<uint8_t> seg(20, 0);
    ZtPut16(seg.data(), 30005);
    ZtPut16(seg.data() + 2, 80);
    auto sent = Frame(kServerMac, kWanMac, kWanIp, kServer, 6, seg);
    std::vector<uint8_t> err(8, 0);
    err[0] = 3;
    err[1] = 1;
    err.insert(err.end(), sent.begin() + 14, sent.begin() + 14 + 28);
    // Only the translation is checked here, through a record of the error's
    // own conversation that forwards it to the client.
    auto* e = new CIcmpConnInfo1(false);
    e->k0 = {kServer, kWanIp, 3, 1};
    e->k1 = {kClient, kServer, 3, 1};
    e->m_DstAdapter = kLan;
    e->m_Match.Verdict = 0;
    e->m_Match.Bidirectional = 0;
    ASSERT_EQ(e->AddToHashes(), 0);
    g_IcmpConnInfo1RemoveList.AddTail(e);
    auto out = Pass(kWan, true, Frame(kWanMac, kServerMac, kServer, kWanIp, 1, err));
    ASSERT_EQ(out.size(), 1u);
    const uint8_t* inner = Icmp(out[0]) + 8;
    EXPECT_EQ(ZtGet32(inner + 12), kClient);
    EXPECT_EQ(ZtGet32(inner + 16), kServer);
    EXPECT_EQ(ZtGet16(inner + 20), 40000);
    EXPECT_EQ(ZtGet16(inner + 22), 80);
    EXPECT_EQ(ChecksumAdd(inner, 20, 0), 0xFFFF);
    EXPECT_TRUE(ChecksumsVerify(out[0]));
    EXPECT_FALSE(m_Log.Has("DU: ")) << "no debugging lines for every error";
    delete r;
}

// The quote of an error holds the quoted IP header and at least 8 bytes of
// TCP, often no more: the rewrite changes only what the quote holds, and the
// TCP checksum only when it lies inside.
TEST(IcmpQuote, RewriteStaysInsideTheQuote) {
    const uint32_t oldSrc = 0x0A4D0201, oldDst = 0x0A4D0202, newSrc = 0x0A4D0202, newDst = 0x0A4D0102;
    std::vector<uint8_t> seg(40, 0);
    seg[0] = 0x45;
    ZtPut16(seg.data() + 2, 40);
    seg[8] = 64;
    seg[9] = 6;
    ZtPut32(seg.data() + 12, oldSrc);
    ZtPut32(seg.data() + 16, oldDst);
    FinishIpChecksum(seg.data());
    uint8_t* tcp = seg.data() + 20;
    ZtPut16(tcp, 30005);
    ZtPut16(tcp + 2, 80);
    ZtPut32(tcp + 4, 0x01020304);
    tcp[12] = 0x50;
    tcp[13] = 0x12;
    auto tcpSum = [](const uint8_t* ip) {
        uint8_t pseudo[12] = {};
        memcpy(pseudo, ip + 12, 8);
        pseudo[9] = 6;
        ZtPut16(pseudo + 10, 20);
        return ChecksumAdd(ip + 20, 20, ChecksumAdd(pseudo, 12, 0));
    };
    ZtPut16(tcp + 16, uint16_t(~tcpSum(seg.data())));
    ASSERT_EQ(tcpSum(seg.data()), 0xFFFF);
    const CTcpHashKey o{oldSrc, oldDst, 30005, 80}, n{newDst, newSrc, 40000, 80};
    for (int32_t quoted : {28, 36, 37, 38, 40}) {
        SCOPED_TRACE(quoted);
        std::vector<uint8_t> q(64, 0xEE);
        memcpy(q.data(), seg.data(), size_t(quoted));
        ZeRewriteTcpQuote(q.data(), quoted, o, n);
        for (int32_t i = quoted; i < 64; ++i)
            ASSERT_EQ(q[size_t(i)], 0xEE) << "byte " << i << " past the quote";
        EXPECT_EQ(ZtGet32(q.data() + 12), newSrc);
        EXPECT_EQ(ZtGet32(q.data() + 16), newDst);
        EXPECT_EQ(ZtGet16(q.data() + 20), 80);
        EXPECT_EQ(ZtGet16(q.data() + 22), 40000);
        EXPECT_EQ(ChecksumAdd(q.data(), 20, 0), 0xFFFF) << "the quoted IP header's checksum";
        if (quoted >= 38) {
            std::vector<uint8_t> whole = q;
            memcpy(whole.data() + quoted, seg.data() + quoted, size_t(40 - quoted));
            EXPECT_EQ(tcpSum(whole.data()), 0xFFFF) << "the TCP checksum, kept right";
        } else if (quoted > 36) {
            EXPECT_EQ(q[36], seg[36]) << "half a checksum stays as it came";
        }
    }
}

TEST_F(IcmpPath, RefusedAndOwnSourceMessagesDropSilently) {
    const uint8_t all[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // A broadcast with one of the router's addresses as source.
    EXPECT_TRUE(Pass(kLan, true, Frame(all, kClientMac, kLanIp, 0xFFFFFFFF, 1, Echo(8, 1, 1))).empty());
    EXPECT_TRUE(m_Log.Has("Deny incoming icmp packet with source Ip=10.77.1.1(our local Ip)"));
    // An address mask request that no rule allows: no error is sent back.
    std::vector<uint8_t> mask(12, 0);
    mask[0] = 17;
    EXPECT_TRUE(Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 1, mask)).empty());
    EXPECT_TRUE(m_Log.Has("Reject icmp route connection 10.77.1.2:17 --> 10.77.2.2:0"));
    EXPECT_TRUE(m_Log.Has("deny/reject icmp: 10.77.1.2:17 --> 10.77.2.2:0"));
    EXPECT_EQ(ZeDropCounter(eZeDropIcmpRefused), 1u);
    // A ping to a destination without a route: refused before any rule.
    EXPECT_TRUE(Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, 0x0A630001, 1, Echo(8, 1, 1))).empty());
    EXPECT_TRUE(m_Log.Has("icmp: No route to host 10.99.0.1"));
    EXPECT_EQ(ZeDropCounter(eZeDropIcmpRefused), 2u);
    EXPECT_EQ(g_IcmpConnInfo1RemoveList.GetCount(), 0u);
}

TEST_F(IcmpPath, TimestampIsAnIcmpConversation) {
    std::vector<uint8_t> ts(20, 0);
    ts[0] = 13;
    auto out = Pass(kLan, true, Frame(kLanMac, kClientMac, kClient, kServer, 1, ts));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(Src(out[0]), kWanIp);
    EXPECT_EQ(g_hIcmpRRedirs.Find(CTcpHashKey{kClient, kServer, 13, 0}), 0);
    EXPECT_EQ(g_hPingRRedirs.GetCount(), 0u);
    EXPECT_TRUE(ChecksumsVerify(out[0]));
}

// The rules judge a new conversation without the global lock. A copy of its
// message judged in that while opens it; the first one then follows that
// conversation (the same translation, one record), as it would have, had the
// two been judged in turn: for an echo, whose record is keyed by its
// identifier and sequence, and for another kind (a timestamp request).
TEST_F(IcmpPath, ACopyJudgedMeanwhileFollowsTheConversationItOpened) {
    std::vector<uint8_t> ts(20, 0);
    ts[0] = 13;
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        bool echo;
    } cases[] = {{"echo request", Echo(8, 0x77, 5), true}, {"timestamp request", ts, false}};
    const std::string doc = WithAlwaysActiveRule(Document(kRules), "out");
    ASSERT_TRUE(g_pConfig->SetConfig(CQelString(doc.c_str()), nullptr, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearConnectionRecords();
        m_Log.Clear();
        const auto frame = Frame(kLanMac, kClientMac, kClient, kServer, 1, c.message);
        CClockWithStep clock(m_Clock);
        PlatformSetClock(&clock);
        int copies = 0;
        // another packet thread, while this one waits for the rules
        clock.StepOnAnotherThread([&] {
            ++copies;
            Pass(kLan, true, frame);
        });
        auto out = Pass(kLan, true, frame);
        PlatformSetClock(&m_Clock);
        EXPECT_EQ(copies, 1);
        ASSERT_EQ(out.size(), 2u);
        for (const auto& q : out) {
            EXPECT_EQ(Src(q), kWanIp);
            EXPECT_EQ(Dst(q), kServer);
            EXPECT_EQ(Icmp(q)[0], c.message[0]);
            EXPECT_TRUE(ChecksumsVerify(q));
        }
        EXPECT_EQ(memcmp(Icmp(out[0]) + 4, Icmp(out[1]) + 4, 4), 0) << "one translation";
        EXPECT_FALSE(m_Log.Has("Error adding hash"));
        EXPECT_EQ(g_IcmpConnInfo1RemoveList.GetCount(), 1u);
        EXPECT_EQ(ZeDropCounter(eZeDropIcmpRefused), 0u);
        if (c.echo) {
            EXPECT_EQ(g_pFirewall->m_IcmpIdPool.InUse(), 1);
        }
    }
}

} // namespace
