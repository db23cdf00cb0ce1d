// The log texts and the frame counters' summaries.
#include "service/engine/core/PacketLog.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "service/records/base/DropCounters.h"

namespace {

TEST(PacketLogTest, Texts) {
    uint8_t tcp[20] = {};
    tcp[13] = 0x12;
    EXPECT_STREQ(TcpFlagsText(tcp).CStr(), "syn+ack");
    tcp[13] = 0;
    EXPECT_STREQ(TcpFlagsText(tcp).CStr(), "(NoFlags)");
    tcp[13] = 0xFF;
    EXPECT_STREQ(TcpFlagsText(tcp).CStr(), "syn+ack+fin+rst+psh+urg+0x40+0x80");

    CTcpHashKey k{0x0A000001, 0xC0A80102, 1025, 80};
    EXPECT_STREQ(FormatConnText(k, false).CStr(), "10.0.0.1:1025 --> 192.168.1.2:80");
    EXPECT_STREQ(FormatConnText(k, true).CStr(), "192.168.1.2:80 --> 10.0.0.1:1025");

    struct {
        uint32_t type, code;
        const char* text;
    } icmp[] = {{0, 0, "Echo Reply"},
                {3, 4, "Fragmentation Needed and Don't Fragment was Set"},
                {3, 12, "Destination Host Unreachable for Type of Service"},
                {3, 13, ""},
                {5, 0, ""},
                {11, 1, "Fragment Reassembly Time Exceeded"},
                {12, 2, "Bad Length"},
                {30, 7, "Traceroute"},
                {8, 1, ""}};
    for (auto& c : icmp)
        EXPECT_STREQ(IcmpTypeText(c.type, c.code), c.text) << c.type << "/" << c.code;

    CTcpHashKey echo{0x0A000001, 0x08080808, 8, 0};
    EXPECT_STREQ(FormatIcmpText(echo, false).CStr(), "10.0.0.1:8 --> 8.8.8.8:0 (Echo Request)");
    CTcpHashKey redirect{0x0A000001, 0x08080808, 5, 0};
    EXPECT_STREQ(FormatIcmpText(redirect, false).CStr(), "10.0.0.1:5 --> 8.8.8.8:0");
    CQelString lan("LAN"), wan("WAN"), none("");
    EXPECT_STREQ(FormatIcmpConnText(echo, &lan, &wan, false).CStr(),
                 "10.0.0.1:8 --> 8.8.8.8:0 (Echo Request), source adapter = LAN, destination adapter = WAN");
    EXPECT_STREQ(FormatIcmpConnText(echo, &lan, &none, true).CStr(),
                 "8.8.8.8:0 --> 10.0.0.1:8 (Echo Request), source adapter = LAN");
    EXPECT_STREQ(FormatIcmpConnText(echo, nullptr, nullptr, false).CStr(), "10.0.0.1:8 --> 8.8.8.8:0");
}

TEST(PacketLogTest, RuleAndAdapterTexts) {
    RuleMatchInfo m;
    m.RuleName = CQelString("Web");
    m.ProtocolName = CQelString("HTTP");
    EXPECT_STREQ(FormatRuleText(m).CStr(), "rule: Web, protocol: HTTP");
    m.SplitterIndex = 2;
    m.HasFilter = 1;
    m.Filter = CQelString("HTTP filter");
    EXPECT_STREQ(FormatRuleText(m).CStr(), "rule: Web#2 , protocol: HTTP, filter: HTTP filter");
    CTcpHashKey k{0x0A000001, 0xC0A80102, 1025, 80};
    m.SourceAdapterName = CQelString("LAN");
    EXPECT_STREQ(FormatConnTextWithAdapters(k, &m, false).CStr(),
                 "10.0.0.1:1025 --> 192.168.1.2:80, source adapter = LAN");
    m.DestinationAdapterName = CQelString("WAN");
    EXPECT_STREQ(FormatConnTextWithAdapters(k, &m, true).CStr(),
                 "192.168.1.2:80 --> 10.0.0.1:1025, source adapter = LAN, destination adapter = WAN");
    EXPECT_STREQ(FormatConnTextWithAdapters(k, nullptr, false).CStr(), "10.0.0.1:1025 --> 192.168.1.2:80");
}

TEST(PacketLogTest, CountersSummariseOncePerInterval) {
    CPlatformFakeClock clock;
    PlatformSetClock(&clock);
    PacketCounters c;
    c.Init("IPv6", 60000, 60000);
    for (int i = 0; i < 5; ++i)
        c.Count(i % 2 == 0, true);
    EXPECT_STREQ(c.LastSummary().CStr(), "") << "no summary before the interval";
    clock.AdvanceMs(60000);
    c.Count(true, true);
    EXPECT_STREQ(c.LastSummary().CStr(), "Processing IPv6 packets: s/r: 2/4, delta: 2/4\n");
    c.Count(false, true);
    clock.AdvanceMs(59999);
    c.Count(false, true);
    EXPECT_STREQ(c.LastSummary().CStr(), "Processing IPv6 packets: s/r: 2/4, delta: 2/4\n");
    clock.AdvanceMs(1);
    c.Count(true, true);
    EXPECT_STREQ(c.LastSummary().CStr(), "Processing IPv6 packets: s/r: 4/5, delta: 2/1\n");
    clock.AdvanceMs(60000);
    c.Count(true, false);
    EXPECT_STREQ(c.LastSummary().CStr(), "Blocked IPv6 packets: s/r: 0/1, delta: 0/1\n");

    PacketCounters all;
    all.Init("", 60000, 60000);
    all.SetProcessedText("packets: s/r: %1/%2, delta: %3/%4\n");
    clock.AdvanceMs(60000);
    all.Count(false, true);
    EXPECT_STREQ(all.LastSummary().CStr(), "packets: s/r: 1/0, delta: 1/0\n");
    PlatformSetClock(nullptr);
}

TEST(PacketLogTest, DropsCountedByReason) {
    ZeDropResetAll();
    ZeDrop(eZeDropIpBadChecksum);
    ZeDrop(eZeDropIpBadChecksum, 2);
    EXPECT_EQ(ZeDropCounter(eZeDropIpBadChecksum), 3u);
    EXPECT_EQ(ZeDropCounter(eZeDropNoFreeBuffer), 0u);
    EXPECT_STREQ(ZeDropText(eZeDropIpBadChecksum), "bad IPv4 header checksum");
    ZeDropReport();
}

} // namespace
