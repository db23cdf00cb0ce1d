// Rule matching as one table: each case is a set of rules inside a common
// document, a connection, and the rule that each successive match must give
// (times of the fake clock per step, in Berlin time).
#include "service/config/Config.h"

#include <functional>

#include "foundation/core/QelIp.h"
#include "service/config/EngineSwitches.h"
#include "service/config/OwnAddresses.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

const char kDocument[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Config>
 <IpAddressesLists>
  <List name="lan"><Range from="192.168.1.0" to="192.168.1.255"/></List>
  <List name="host"><Ip value="8.8.8.8"/></List>
  <List name="net10"><Mask value="10.0.0.0" mask="255.0.0.0"/></List>
  <List name="fw"><FirewallIP/></List>
  <List name="named"><Name value="example.org"><Ip value="93.184.216.34"/></Name></List>
  <List name="nested"><List value="nested"/><List value="host"/><Ip value="1.1.1.1"/></List>
  <List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>
 </IpAddressesLists>
 <AdaptersLists>
  <List Name="inside"><Adapter Name="eth1"/></List>
  <List Name="outside"><Adapter Name="eth0"/></List>
  <List Name="all"><Adapter Name="eth0"/><Adapter Name="eth1"/></List>
 </AdaptersLists>
 <NetworkProtocols>
  <Protocol Name="web" Type="TCP" SourcePorts="0-65535" DestinationPorts="80, 443 ,8000 - 8080" Bidirectional="true"
            Filter="HTTP 1.8.x" FilterData="d1"/>
  <Protocol Name="anytcp" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
  <Protocol Name="dns" Type="UDP" SourcePorts="0-65535" DestinationPorts="53" Bidirectional="false"/>
  <Protocol Name="bcastT" Type="UDP" SourcePorts="0-65535" DestinationPorts="67" Broadcast="true"/>
  <Protocol Name="bcastI" Type="UDP" SourcePorts="0-65535" DestinationPorts="137" Broadcast="indeterminate"/>
  <Protocol Name="bcastF" Type="UDP" SourcePorts="0-65535" DestinationPorts="138" Broadcast="false"/>
  <Protocol Name="ping" Type="ICMP" SourcePorts="8" DestinationPorts="0"/>
  <Protocol Name="gre" Type="IP" SourcePorts="47"/>
 </NetworkProtocols>
 <TimeTable>
  <Item Name="night">
   <Rec Second="*" Minute="*" Mour="22-23" Day="*" Month="*" DayOfWeek="*"/>
   <Rec Second="*" Minute="*" Mour="0-5" Day="*" Month="*" DayOfWeek="*"/>
  </Item>
  <Item Name="firsthalf"><Rec Second="*" Minute="0-29" Mour="*" Day="*" Month="*" DayOfWeek="1-5"/></Item>
  <Item Name="three"><Rec Second="*" Minute="*" Mour="3" Day="31" Month="3" DayOfWeek="*"/></Item>
  <Item Name="sunday"><Rec Second="*" Minute="*" Mour="*" Day="*" Month="*" DayOfWeek="7"/></Item>
  <Item Name="even"><Rec Second="*/2" Minute="*" Mour="*" Day="*" Month="*" DayOfWeek="*"/></Item>
  <Item Name="empty"><Rec Second="" Minute="*" Mour="*" Day="*" Month="*" DayOfWeek="*"/></Item>
 </TimeTable>
 <FiltersData><Filter Name="HTTP"><Data Name="d1" RecordTraffic="true"/></Filter></FiltersData>
 <UsersLists><User Login="alice" Id="5"/><User Login="bob" Id="6"/></UsersLists>
 <Settings DefaultCCAlgoritm="cubic"/>
 <Rules>
%RULES%
 </Rules>
</Config>
)";

// Shorthands for a rule that takes every TCP connection.
#define ANY_TCP "SourceIp=\"any\" DestinationIp=\"any\" Users=\"None,All\""
#define P_ANYTCP "<Protocol Name=\"anytcp\"/>"

struct Step {
    int64_t m_When;     // wall time; 0 keeps the previous one
    const char* m_Rule; // the expected RuleName
    int32_t m_Splitter = -1;
};

struct MatchCase {
    const char* m_Name;
    const char* m_Rules;
    int32_t m_Protocol;
    const char* m_Src;
    const char* m_Dst;
    uint16_t m_SrcPort, m_DstPort;
    int32_t m_User;
    std::vector<Step> m_Steps;
    const char* m_SrcAdapter = "eth1";
    const char* m_DstAdapter = "eth0";
    std::function<void(const RuleMatchInfo&)> m_Check = nullptr;
};

constexpr int64_t kNoon = 1710327600;           // Wed 13.03.2024 12:00:00 CET
constexpr int64_t kBeforeMidnight = 1710370799; // Wed 13.03.2024 23:59:59
constexpr int64_t kMorning = 1710392400;        // Thu 14.03.2024 06:00:00
constexpr int64_t kBeforeDst = 1711846799;      // Sun 31.03.2024 01:59:59 CET; one second later 03:00:00 CEST
constexpr int64_t kSundayNoon = 1710673200;     // Sun 17.03.2024 12:00:00
constexpr int64_t kTwelveForty = 1710330000;    // Wed 13.03.2024 12:40:00
constexpr const char* kDefault = "Default blocking rule";

const std::vector<MatchCase>& Cases() {
    static const std::vector<MatchCase> cases = {
        {"no rules: the default blocking rule",
         "",
         6,
         "192.168.1.2",
         "8.8.8.8",
         1000,
         80,
         -1,
         {{kNoon, kDefault}},
         "eth1",
         "eth0",
         [](const RuleMatchInfo& m) {
             EXPECT_EQ(m.Verdict, 2);
             EXPECT_EQ(m.ProtocolName, "Unknown (not matched by any rule)");
         }},
        {"source range and destination address",
         R"(<Rule Name="a" SourceIp="lan" DestinationIp="host" Users="None" Action="Allow"><Protocol Name="web"/></Rule>)",
         6,
         "192.168.1.77",
         "8.8.8.8",
         40000,
         443,
         -1,
         {{kNoon, "a"}}},
        {"source outside the range",
         R"(<Rule Name="a" SourceIp="lan" DestinationIp="host" Users="None"><Protocol Name="web"/></Rule>)",
         6,
         "192.168.2.1",
         "8.8.8.8",
         40000,
         443,
         -1,
         {{kNoon, kDefault}}},
        {"mask list and a later rule",
         R"(<Rule Name="a" SourceIp="net10" DestinationIp="host" Users="None">)" P_ANYTCP
         R"(</Rule><Rule Name="b" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "11.0.0.1",
         "8.8.8.8",
         1,
         2,
         -1,
         {{kNoon, "b"}}},
        {"firewall's own address",
         R"(<Rule Name="fw" SourceIp="lan" DestinationIp="fw" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "192.168.1.5",
         "10.0.0.1",
         1,
         2,
         -1,
         {{kNoon, "fw"}}},
        {"loopback is not the firewall for rules",
         R"(<Rule Name="fw" SourceIp="lan" DestinationIp="fw" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "192.168.1.5",
         "127.0.0.1",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
        {"resolved host name",
         R"(<Rule Name="n" SourceIp="any" DestinationIp="named" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "93.184.216.34",
         1,
         2,
         -1,
         {{kNoon, "n"}}},
        {"list that refers to itself ends, matches through its other items",
         R"(<Rule Name="n" SourceIp="any" DestinationIp="nested" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "8.8.8.8",
         1,
         2,
         -1,
         {{kNoon, "n"}}},
        {"list that refers to itself: no item holds it",
         R"(<Rule Name="n" SourceIp="any" DestinationIp="nested" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "9.9.9.9",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
        {"unknown list",
         R"(<Rule Name="n" SourceIp="nosuch" DestinationIp="any" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "9.9.9.9",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
        {"adapters",
         R"(<Rule Name="ad" SourceAdapter="inside" DestinationAdapter="outside" )" ANY_TCP ">" P_ANYTCP
         "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, "ad"}}},
        {"wrong source adapter",
         R"(<Rule Name="ad" SourceAdapter="outside" DestinationAdapter="outside" )" ANY_TCP ">" P_ANYTCP
         "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
        {"port list with blanks and a range",
         R"(<Rule Name="w" )" ANY_TCP R"(><Protocol Name="web"/></Rule>)",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         8080,
         -1,
         {{kNoon, "w"}}},
        {"port outside the list",
         R"(<Rule Name="w" )" ANY_TCP R"(><Protocol Name="web"/></Rule>)",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         8081,
         -1,
         {{kNoon, kDefault}}},
        {"UDP does not match a TCP definition",
         R"(<Rule Name="w" )" ANY_TCP R"(><Protocol Name="web"/></Rule>)",
         17,
         "1.2.3.4",
         "5.6.7.8",
         1,
         80,
         -1,
         {{kNoon, kDefault}}},
        {"second protocol child matches",
         R"(<Rule Name="d" )" ANY_TCP R"(><Protocol Name="web"/><Protocol Name="dns" Shaper="slow"/></Rule>)",
         17,
         "1.2.3.4",
         "5.6.7.8",
         5353,
         53,
         -1,
         {{kNoon, "d"}},
         "eth1",
         "eth0",
         [](const RuleMatchInfo& m) {
             EXPECT_EQ(m.ProtocolName, "dns");
             EXPECT_EQ(m.Shaper, "slow");
             EXPECT_EQ(m.Bidirectional, 0); // "false"
             EXPECT_EQ(m.HasFilter, 0);
         }},
        {"ICMP type and code in the port places",
         R"(<Rule Name="p" )" ANY_TCP R"(><Protocol Name="ping"/></Rule>)",
         1,
         "1.2.3.4",
         "5.6.7.8",
         8,
         0,
         -1,
         {{kNoon, "p"}}},
        {"other IP protocol by number",
         R"(<Rule Name="g" )" ANY_TCP R"(><Protocol Name="gre"/></Rule>)",
         47,
         "1.2.3.4",
         "5.6.7.8",
         0,
         0,
         -1,
         {{kNoon, "g"}}},
        {"broadcast with Broadcast true",
         R"(<Rule Name="b" )" ANY_TCP R"(><Protocol Name="bcastT"/></Rule>)",
         int32_t(0x80000000u | 17),
         "0.0.0.0",
         "255.255.255.255",
         68,
         67,
         -1,
         {{kNoon, "b"}},
         "eth1",
         "eth0",
         [](const RuleMatchInfo& m) { EXPECT_EQ(m.Bidirectional, 0); }},
        {"broadcast with Broadcast indeterminate",
         R"(<Rule Name="b" )" ANY_TCP R"(><Protocol Name="bcastI"/></Rule>)",
         int32_t(0x80000000u | 17),
         "192.168.1.2",
         "192.168.1.255",
         137,
         137,
         -1,
         {{kNoon, "b"}}},
        {"broadcast with Broadcast false",
         R"(<Rule Name="b" )" ANY_TCP R"(><Protocol Name="bcastF"/></Rule>)",
         int32_t(0x80000000u | 17),
         "192.168.1.2",
         "192.168.1.255",
         138,
         138,
         -1,
         {{kNoon, kDefault}}},
        {"broadcast without the attribute",
         R"(<Rule Name="b" )" ANY_TCP R"(><Protocol Name="dns"/></Rule>)",
         int32_t(0x80000000u | 17),
         "192.168.1.2",
         "192.168.1.255",
         53,
         53,
         -1,
         {{kNoon, kDefault}}},
        {"unicast against Broadcast true",
         R"(<Rule Name="b" )" ANY_TCP R"(><Protocol Name="bcastT"/></Rule>)",
         17,
         "192.168.1.2",
         "192.168.1.1",
         68,
         67,
         -1,
         {{kNoon, kDefault}}},
        {"Users None: only without a user",
         R"(<Rule Name="u" SourceIp="any" DestinationIp="any" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         5,
         {{kNoon, kDefault}}},
        {"Users All: any logged-on user",
         R"(<Rule Name="u" SourceIp="any" DestinationIp="any" Users="All">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         6,
         {{kNoon, "u"}}},
        {"Users All: not without a user",
         R"(<Rule Name="u" SourceIp="any" DestinationIp="any" Users="All">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
        {"named user",
         R"(<Rule Name="u" SourceIp="any" DestinationIp="any"><User Name="bob"/><User Name="alice"/>)" P_ANYTCP
         "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         5,
         {{kNoon, "u"}}},
        {"another user",
         R"(<Rule Name="u" SourceIp="any" DestinationIp="any"><User Name="bob"/>)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         5,
         {{kNoon, kDefault}}},
        {"disabled rule and splitter row never match",
         R"(<Rule Name="x" Disabled="true" )" ANY_TCP ">" P_ANYTCP
         R"(</Rule><Rule Name="y" Splitter="true" )" ANY_TCP ">" P_ANYTCP R"(</Rule><Rule Name="z" )" ANY_TCP
         ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, "z"}}},
        {"time table across midnight",
         R"(<Rule Name="t" TimeTable="night" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, kDefault},
          {kBeforeMidnight, "t"},
          {kBeforeMidnight + 1, "t"},
          {kMorning - 1, "t"},
          {kMorning, kDefault}}},
        {"time table over the change to summer time",
         R"(<Rule Name="t" TimeTable="three" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kBeforeDst, kDefault}, {kBeforeDst + 1, "t"}, {kBeforeDst + 3601, kDefault}}},
        {"first half of every hour, weekdays",
         R"(<Rule Name="t" TimeTable="firsthalf" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, "t"}, {kTwelveForty, kDefault}, {kSundayNoon, kDefault}}},
        {"day of week 7 is Sunday",
         R"(<Rule Name="t" TimeTable="sunday" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, kDefault}, {kSundayNoon, "t"}}},
        {"stepped field",
         R"(<Rule Name="t" TimeTable="even" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, "t"}, {kNoon + 1, kDefault}, {kNoon + 2, "t"}}},
        {"empty field and unknown table never active",
         R"(<Rule Name="t" TimeTable="empty" )" ANY_TCP ">" P_ANYTCP
         R"(</Rule><Rule Name="u" TimeTable="nosuch" )" ANY_TCP ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
        {"splitter group takes its members in turn",
         R"(<Rule Name="s" )" ANY_TCP R"( NAT="1.1.1.1">)" P_ANYTCP
         R"(</Rule><Rule Name="s" Splitter="true"/>)"
         R"(<Rule Name="s" NAT="2.2.2.2"/><Rule Name="s" Splitter="true"/><Rule Name="s" NAT="3.3.3.3"/>)"
         R"(<Rule Name="other" NAT="4.4.4.4"/>)",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, "s", 0}, {0, "s", 1}, {0, "s", 2}, {0, "s", 0}, {0, "s", 1}}},
        {"Counter15 lets the rule match from the fourth time on",
         R"(<Rule Name="c" Counter15="3" )" ANY_TCP ">" P_ANYTCP R"(</Rule><Rule Name="rest" )" ANY_TCP
         ">" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, "rest"}, {0, "rest"}, {0, "rest"}, {0, "c"}, {0, "c"}, {kNoon + 900, "rest"}}},
        {"the default rule after every rule failed",
         R"(<Rule Name="a" SourceIp="lan" DestinationIp="any" Users="None">)" P_ANYTCP
         R"(</Rule><Rule Name="b" SourceIp="any" DestinationIp="lan" Users="None">)" P_ANYTCP "</Rule>",
         6,
         "1.2.3.4",
         "5.6.7.8",
         1,
         2,
         -1,
         {{kNoon, kDefault}}},
    };
    return cases;
}

// The gateway's own address, as the adapter table answers and publishes it
// for the compiled table.
class CFirewallAddress : public IZtAdapterTable {
public:
    CFirewallAddress() { ZtPublishOwnAddresses({0x0A000001}); }
    ~CFirewallAddress() override { ZtPublishOwnAddresses({}); }
    bool FindAdapter(const CQelString&, ZtNamedAdapter&) override { return false; }
    bool IsOwnAddress(uint32_t ip) override { return ip == 0x0A000001; }
};

// Each test runs against the compiled rule table and against the walk over
// the document that it must equal.
using Matcher = void (CConfig::*)(int32_t, const CTcpHashKey&, RuleMatchInfo&);

class RuleMatchTest : public CConfigTest, public ::testing::WithParamInterface<Matcher> {
protected:
    void Match(CConfig& config, int32_t protocol, const CTcpHashKey& key, RuleMatchInfo& m) {
        (config.*GetParam())(protocol, key, m);
    }
};

INSTANTIATE_TEST_SUITE_P(Matchers, RuleMatchTest,
                         ::testing::Values(&CConfig::MatchRules, &CConfig::MatchRulesInDocument),
                         [](const ::testing::TestParamInfo<Matcher>& info) {
                             return info.param == &CConfig::MatchRules ? "Table" : "Walk";
                         });

RuleMatchInfo Connection() {
    RuleMatchInfo m;
    m.SourceAdapterName = "eth1";
    m.DestinationAdapterName = "eth0";
    return m;
}

uint32_t Ip(const char* text) {
    uint32_t ip = 0;
    EXPECT_EQ(QelParseIp(text, ip), 0) << text;
    return ip;
}

// Every rule names its adapters (a rule without an adapter list matches
// nothing): those that do not get the list of all adapters.
std::string Document(const char* rules) {
    std::string r(rules);
    for (size_t at = r.find("<Rule "); at != std::string::npos; at = r.find("<Rule ", at + 1)) {
        size_t end = r.find('>', at);
        if (r.substr(at, end - at).find(" SourceAdapter=") == std::string::npos)
            r.insert(at + 6, "SourceAdapter=\"all\" DestinationAdapter=\"all\" ");
    }
    std::string text(kDocument);
    text.replace(text.find("%RULES%"), 7, r);
    return text;
}

TEST_P(RuleMatchTest, TableOfCases) {
    CFirewallAddress adapters;
    ZtConfigHooks().m_pAdapters = &adapters;
    for (const MatchCase& c : Cases()) {
        SCOPED_TRACE(c.m_Name);
        m_Clock.m_Wall = c.m_Steps.front().m_When;
        auto config = Apply(Document(c.m_Rules));
        CTcpHashKey key{Ip(c.m_Src), Ip(c.m_Dst), c.m_SrcPort, c.m_DstPort};
        int step = 0;
        for (const Step& s : c.m_Steps) {
            SCOPED_TRACE(step++);
            if (s.m_When)
                m_Clock.m_Wall = s.m_When;
            RuleMatchInfo m;
            m.UserId = c.m_User;
            m.SourceAdapterName = c.m_SrcAdapter;
            m.DestinationAdapterName = c.m_DstAdapter;
            Match(*config, c.m_Protocol, key, m);
            EXPECT_EQ(m.RuleName, s.m_Rule);
            if (std::string(s.m_Rule) != kDefault) {
                EXPECT_EQ(m.SplitterIndex, s.m_Splitter);
            }
            if (c.m_Check)
                c.m_Check(m);
        }
    }
}

// Every field the matcher writes, from one rule that sets them all.
TEST_P(RuleMatchTest, RecordFilledFromTheRuleAndItsProtocol) {
    WriteFile("resolv.conf", "nameserver 9.9.9.9\n");
    auto config = Apply(Document(
        R"(<Rule Name="full" )" ANY_TCP
        R"( Action="Allow" Journal="j1" JournalIface="Primary" NAT="7.7.7.7" )"
        R"(KeepSourceAdapter="yes" KeepAdapter="eth1" RedirectToIp="dns2" RedirectToPort="3128" XmitToAdapter="eth2" )"
        R"(Gateway="192.168.1.1" VpnBroadcastDupOption="LAN" BroadcastRetranslateTo="eth3" UserOnFinalIp="true" )"
        R"(ReverseNat="true" AntiSynFlood="true" SecondaryCCAlgoritm="vegas" NewTTL="33" DefaultShaper="def" )"
        R"(DefaultShaperLevel="Primary"><Protocol Name="web"/></Rule>)"));
    ASSERT_EQ(g_DnsServersCount, 1);
    RuleMatchInfo m = Connection();
    Match(*config, 6, CTcpHashKey{Ip("1.2.3.4"), Ip("5.6.7.8"), 1000, 80}, m);
    EXPECT_EQ(m.RuleName, "full");
    EXPECT_EQ(m.Verdict, 0);
    EXPECT_EQ(m.ProtocolName, "web");
    EXPECT_EQ(m.HasJournal, 1);
    EXPECT_EQ(m.JournalName, "j1");
    EXPECT_EQ(m.JournalIfaceNotPrimary, 0);
    EXPECT_EQ(m.NatSet, 1);
    EXPECT_EQ(m.NatIpValid, 1);
    EXPECT_EQ(m.NatIp, Ip("7.7.7.7"));
    EXPECT_EQ(m.KeepSourceAdapter, 1);
    EXPECT_EQ(m.KeepAdapter, "eth1");
    // dns2 with one known server takes the first.
    EXPECT_EQ(m.RedirectIpSet, 1);
    EXPECT_EQ(m.RedirectIp, Ip("9.9.9.9"));
    EXPECT_EQ(m.RedirectPortSet, 1);
    EXPECT_EQ(m.RedirectPort, 3128);
    EXPECT_EQ(m.XmitToAdapterSet, 1);
    EXPECT_EQ(m.XmitToAdapter, "eth2");
    EXPECT_EQ(m.GatewayIp, Ip("192.168.1.1"));
    EXPECT_EQ(m.VpnBroadcastDup, 0x200u);
    EXPECT_EQ(m.BroadcastRetranslateTo, "eth3");
    EXPECT_EQ(m.UserOnFinalIp, 1);
    EXPECT_EQ(m.ValidUserOnFinalIp, 0);
    EXPECT_EQ(m.ReverseNat, 1);
    EXPECT_EQ(m.Bidirectional, 1);
    EXPECT_EQ(m.HasFilter, 1);
    EXPECT_EQ(m.Filter, "HTTP 1.8.x");
    ASSERT_FALSE(m.FilterData.IsNull()); // found under "HTTP"
    EXPECT_EQ(m.FilterData.GetAttribute("RecordTraffic"), "true");
    EXPECT_EQ(m.Shaper, "def");
    EXPECT_EQ(m.ShaperLevelNotPrimary, 0);
    EXPECT_EQ(m.AntiSynFlood, 1);
    EXPECT_EQ(m.CCPrimary.Algorithm, "cubic"); // the Settings default
    EXPECT_EQ(m.CCSecondary.Algorithm, "vegas");
    EXPECT_EQ(m.NewTtl, 33);
    EXPECT_EQ(m.SplitterIndex, -1);
}

class CAutoLogin : public IZtAccounts {
public:
    int32_t TryToAutoLoginByIp(uint32_t ip) override {
        m_Asked = ip;
        m_AskedUnderLock += g_QelGlobalLock->HeldByCaller() ? 1 : 0;
        return ip == 0x05060708 ? 9 : -1;
    }
    void AddNewUser(int32_t, double, double) override {}
    bool SetIdleTimeout(int32_t, int32_t) override { return true; }
    bool GetBalance(int32_t, double*, double*) override { return false; }
    bool AddBalance(int32_t, double) override { return false; }
    void ClearMacUsers() override {}
    void AddMacUser(const uint8_t*, int32_t) override {}
    uint32_t m_Asked = 0;
    int32_t m_AskedUnderLock = 0;
};

TEST_P(RuleMatchTest, ValidUserOnFinalIpAsksForTheRedirectedAddress) {
    CAutoLogin accounts;
    ZtConfigHooks().m_pAccounts = &accounts;
    auto config = Apply(Document(R"(<Rule Name="v" ValidUserOnFinalIp="true" RedirectToIp="5.6.7.8" )" ANY_TCP
                                 ">" P_ANYTCP "</Rule>"));
    RuleMatchInfo m = Connection();
    Match(*config, 6, CTcpHashKey{Ip("1.2.3.4"), Ip("9.9.9.9"), 1, 2}, m);
    EXPECT_EQ(m.RuleName, "v");
    EXPECT_EQ(m.RedirectIp, Ip("5.6.7.8"));
    // Without a redirect the destination is asked, and no user there fails the rule.
    RuleMatchInfo n = Connection();
    Match(*config, 6, CTcpHashKey{Ip("1.2.3.4"), Ip("9.9.9.9"), 1, 2}, n);
    EXPECT_EQ(n.RuleName, "v");
    ZtConfigHooks().m_pAccounts = &accounts;
    auto second =
        Apply(Document(R"(<Rule Name="w" ValidUserOnFinalIp="true" )" ANY_TCP ">" P_ANYTCP "</Rule>"));
    RuleMatchInfo o = Connection();
    Match(*second, 6, CTcpHashKey{Ip("1.2.3.4"), Ip("9.9.9.9"), 1, 2}, o);
    EXPECT_EQ(accounts.m_Asked, Ip("9.9.9.9"));
    EXPECT_EQ(o.RuleName, kDefault);
    // The compiled table asks without the global lock; the walk runs under it.
    if (GetParam() == &CConfig::MatchRules) {
        EXPECT_EQ(accounts.m_AskedUnderLock, 0);
    }
}

TEST(PortListContains, Entries) {
    struct Case {
        const char* list;
        int32_t value;
        bool in;
    } cases[] = {
        {"80", 80, true},     {"80", 81, false},        {" 1 - 5 , 9", 9, true}, {"1-5,9", 6, false},
        {"7-", 7, true},      {"7-", 8, false},         {"", 0, false},          {"x,80", 80, false},
        {"0-65535", 0, true}, {"0-65535", 65535, true}, {"10,20-30", 25, true},  {"10 ,x", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(PortListContains(c.value, CQelString(c.list)), c.in) << c.value;
    }
}

} // namespace

namespace {

// The per-address counters of a counting rule are bounded: once they hold
// the most address pairs, a new pair counts as over the rule's count (the
// rule matches at once) and the known pairs count on as before.
TEST_P(RuleMatchTest, Counter15PerAddressTableIsBounded) {
    CFirewallAddress adapters;
    ZtConfigHooks().m_pAdapters = &adapters;
    m_Clock.m_Wall = kNoon;
    auto config = Apply(Document(R"(<Rule Name="c" Counter15="1/ip" )" ANY_TCP ">" P_ANYTCP
                                 R"(</Rule><Rule Name="rest" )" ANY_TCP ">" P_ANYTCP "</Rule>"));
    auto match = [&](uint32_t src) {
        RuleMatchInfo m = Connection();
        Match(*config, 6, CTcpHashKey{src, Ip("5.6.7.8"), 1000, 80}, m);
        return std::string(m.RuleName.CStr());
    };
    for (uint32_t i = 0; i < CConfig::kCount15MaxKeys; ++i)
        ASSERT_EQ(match(0x0A000000 + i), "rest") << i;
    EXPECT_EQ(match(0x0B000000), "c"); // no room to count it
    EXPECT_EQ(match(0x0A000007), "c"); // its second time
    m_Clock.m_Wall += 900;             // a new window empties the counters
    EXPECT_EQ(match(0x0B000000), "rest");
}

} // namespace

namespace {

// A new configuration takes the splitter positions over by rule name.
TEST_P(RuleMatchTest, SplitterPositionCarriesOverAnApply) {
    std::string text = Document(R"(<Rule Name="s" )" ANY_TCP R"( NAT="1.1.1.1">)" P_ANYTCP
                                R"(</Rule><Rule Name="s" Splitter="true"/><Rule Name="s" NAT="2.2.2.2"/>)"
                                R"(<Rule Name="s" Splitter="true"/><Rule Name="s" NAT="3.3.3.3"/>)");
    auto config = Apply(text);
    auto match = [&] {
        RuleMatchInfo m = Connection();
        Match(*config, 6, CTcpHashKey{Ip("1.2.3.4"), Ip("5.6.7.8"), 1, 2}, m);
        return m.SplitterIndex;
    };
    EXPECT_EQ(match(), 0);
    EXPECT_EQ(match(), 1);
    ASSERT_TRUE(config->SetConfig(CQelString(text.c_str()), nullptr, true));
    EXPECT_EQ(match(), 2);
    EXPECT_EQ(match(), 0);
}

} // namespace
