// The compiled rule table against the walk over the document: random
// configurations and random connections must give the same record from both;
// the index judges only the rules that can take a connection; matching from
// several threads at once keeps splitter groups and counters whole.
#include "service/config/RuleTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/QelIp.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ConfigValues.h"
#include "service/config/OwnAddresses.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

// The gateway's own addresses, as the adapter table answers and publishes
// them for the compiled table.
class CFakeAdapters : public IZtAdapterTable {
public:
    CFakeAdapters() { ZtPublishOwnAddresses({0x0A000001, 0xC0A80101}); }
    ~CFakeAdapters() override { ZtPublishOwnAddresses({}); }
    bool FindAdapter(const CQelString&, ZtNamedAdapter&) override { return false; }
    bool IsOwnAddress(uint32_t ip) override { return ip == 0x0A000001 || ip == 0xC0A80101; }
};

// Logs a user on at some addresses only, the same answer every time.
class CFakeAccounts : public IZtAccounts {
public:
    int32_t TryToAutoLoginByIp(uint32_t ip) override { return (ip & 3) == 1 ? 7 : -1; }
    void AddNewUser(int32_t, double, double) override {}
    bool SetIdleTimeout(int32_t, int32_t) override { return true; }
    bool GetBalance(int32_t, double*, double*) override { return false; }
    bool AddBalance(int32_t, double) override { return false; }
    void ClearMacUsers() override {}
    void AddMacUser(const uint8_t*, int32_t) override {}
};

// A random configuration over a small world of addresses, ports, adapters
// and users, so that most connections meet several rules that nearly match.
class CRandomConfig {
public:
    explicit CRandomConfig(uint32_t seed) : m_Random(seed) {}

    std::string Document() {
        std::string d = "<?xml version=\"1.0\"?>\n<Config>\n<IpAddressesLists>\n";
        int lists = Between(1, 8);
        for (int l = 0; l < lists; ++l) {
            d += "<List name=\"" + ListName(l) + "\">";
            int items = Between(0, 4);
            for (int i = 0; i < items; ++i)
                d += IpItem(lists);
            d += "</List>\n";
        }
        d += "<List name=\"all\"><Range from=\"0.0.0.0\" to=\"255.255.255.255\"/></List>\n"
             "</IpAddressesLists>\n<AdaptersLists>\n<List Name=\"every\"><Adapter Name=\"eth0\"/>"
             "<Adapter Name=\"eth1\"/><Adapter Name=\"eth2\"/><Adapter Name=\"eth3\"/></List>\n";
        for (int l = 0; l < 4; ++l) {
            d += "<List Name=\"a" + std::to_string(Between(0, 3)) + "\">";
            for (int a = 0; a < 4; ++a)
                if (Chance(50))
                    d += "<Adapter Name=\"eth" + std::to_string(a) + "\"/>";
            d += "</List>\n";
        }
        d += "</AdaptersLists>\n<NetworkProtocols>\n";
        for (int p = 0; p < 8; ++p)
            d += Protocol(p);
        d += "<Protocol Name=\"wide\" Type=\"IP\" SourcePorts=\"0-255\"/>\n";
        d += "</NetworkProtocols>\n<TimeTable>\n";
        for (int t = 0; t < 3; ++t) {
            d += "<Item Name=\"t" + std::to_string(Between(0, 3)) + "\">";
            int records = Between(0, 2);
            for (int r = 0; r < records; ++r)
                d += "<Rec Second=\"" + Cron(60) + "\" Minute=\"" + Cron(60) + "\" Mour=\"" + Cron(24) +
                     "\" Day=\"" + Cron(31) + "\" Month=\"" + Cron(12) + "\" DayOfWeek=\"" + Cron(8) + "\"/>";
            d += "</Item>\n";
        }
        d +=
            "</TimeTable>\n<FiltersData><Filter Name=\"HTTP\"><Data Name=\"d1\"/><Data Name=\"d2\"/></Filter>"
            "</FiltersData>\n<UsersLists><User Login=\"u0\" Id=\"5\"/><User Login=\"u1\" Id=\"6\"/>"
            "<User Login=\"u2\" Id=\"7\"/><User Login=\"u1\" Id=\"8\"/></UsersLists>\n";
        if (Chance(70))
            d += "<Settings DefaultCCAlgoritm=\"cubic\"/>\n";
        d += "<Rules>\n";
        int rules = Between(0, 30);
        for (int r = 0; r < rules; ++r)
            d += Rule(lists);
        if (Chance(40)) // a rule near the end that takes most connections
            d += "<Rule Name=\"tail\" SourceAdapter=\"every\" DestinationAdapter=\"every\" SourceIp=\"all\" "
                 "DestinationIp=\"all\" Users=\"None,All\"><Protocol Name=\"p1\"/><Protocol Name=\"wide\"/>"
                 "</Rule>\n" +
                 Rule(lists);
        d += "</Rules>\n</Config>\n";
        return d;
    }

    int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_Random); }
    bool Chance(int percent) { return Between(0, 99) < percent; }
    template <class T, size_t N> T Pick(const T (&values)[N]) {
        return values[size_t(Between(0, int(N) - 1))];
    }

    uint32_t Address() {
        static const uint32_t pool[] = {0x0A000001, 0x0A000002, 0x0A0000FE, 0x0A000101, 0xC0A80101,
                                        0xC0A80105, 0x08080808, 0x7F000001, 0x00000000, 0xFFFFFFFF};
        return Pick(pool);
    }
    uint16_t Port() {
        static const uint16_t pool[] = {0, 1, 7, 8, 53, 67, 80, 443, 1000, 8080, 65535};
        return Pick(pool);
    }

private:
    static std::string ListName(int l) { return "l" + std::to_string(l % 6); }
    static std::string Ip(uint32_t a) {
        char text[kQelIpTextSize];
        return QelIpToString(text, a);
    }

    std::string IpItem(int lists) {
        switch (Between(0, 7)) {
        case 0:
            return "<Ip value=\"" + Ip(Address()) + "\"/>";
        case 1:
            return "<FirewallIP/>";
        case 2:
            return "<Range from=\"" + Ip(Address()) + "\" to=\"" + Ip(Address()) + "\"/>";
        case 3: {
            static const char* masks[] = {"255.255.255.0",   "255.0.0.0",   "0.0.0.0",
                                          "255.255.255.255", "255.0.255.0", "255.255.255.252"};
            return "<Mask value=\"" + Ip(Address()) + "\" mask=\"" + Pick(masks) + "\"/>";
        }
        case 4:
            return "<Name value=\"h\"><Ip value=\"" + Ip(Address()) + "\"/><Ip value=\"bad\"/></Name>";
        case 5:
        case 6:
            return "<List value=\"" + ListName(Between(0, lists)) + "\"/>";
        default:
            return "<Ip value=\"not an address\"/>";
        }
    }

    std::string Ports() {
        static const char* lists[] = {"0-65535", "80", "1-8",   " 7 - 80 , 443", "53,67",
                                      "",        "x",  "1000-", "100-50",        "8080, 0"};
        return Pick(lists);
    }

    std::string Protocol(int p) {
        static const char* types[] = {"TCP", "TCP", "TCP", "UDP", "UDP", "ICMP", "IP", "tcp"};
        static const char* broadcast[] = {"", " Broadcast=\"true\"", " Broadcast=\"false\"",
                                          " Broadcast=\"indeterminate\""};
        static const char* bidi[] = {"", " Bidirectional=\"true\"", " Bidirectional=\"false\""};
        static const char* filters[] = {"", " Filter=\"HTTP 1.8.x\" FilterData=\"d1\"",
                                        " Filter=\"HTTP\" FilterData=\"d2\"", " Filter=\"FTP\""};
        std::string type = Pick(types);
        static const char* numbers[] = {"6", "1,17", "47", "0-255", "x"};
        std::string source = type == "IP" ? std::string(Pick(numbers)) : Chance(60) ? "0-65535" : Ports();
        return "<Protocol Name=\"p" + std::to_string(p % 7) + "\" Type=\"" + type + "\" SourcePorts=\"" +
               source + "\" DestinationPorts=\"" + Ports() + "\"" + Pick(broadcast) + Pick(bidi) +
               Pick(filters) + "/>\n";
    }

    std::string Cron(int range) {
        switch (Between(0, 8)) {
        case 0:
        case 1:
        case 7:
        case 8:
            return "*";
        case 2:
            return std::to_string(Between(0, range));
        case 3:
            return std::to_string(Between(0, range / 2)) + "-" + std::to_string(Between(0, range));
        case 4:
            return "*/" + std::to_string(Between(1, 3));
        case 5:
            return std::to_string(Between(0, range)) + "," + std::to_string(Between(0, range));
        default:
            return Chance(50) ? "" : "x";
        }
    }

    std::string Attribute(const char* name, int percent, std::initializer_list<const char*> values) {
        if (!Chance(percent))
            return "";
        std::vector<const char*> v(values);
        return std::string(" ") + name + "=\"" + v[size_t(Between(0, int(v.size()) - 1))] + "\"";
    }

    std::string Rule(int lists) {
        std::string r = "<Rule Name=\"r" + std::to_string(Between(0, 3)) + "\"";
        r += Attribute("Disabled", 10, {"true", "false"});
        r += Attribute("Splitter", 15, {"true"});
        r +=
            Attribute("SourceAdapter", 95,
                      {"every", "every", "every", "every", "every", "every", "a0", "a1", "a2", "a3", "none"});
        r += Attribute("DestinationAdapter", 95,
                       {"every", "every", "every", "every", "every", "every", "a0", "a1", "a2", "a3"});
        std::string list1 = ListName(Between(0, lists)), list2 = ListName(Between(0, lists));
        r += Attribute("SourceIp", 95, {list1.c_str(), list2.c_str(), "all", "all", "all", "nosuch"});
        r += Attribute("DestinationIp", 95, {list1.c_str(), list2.c_str(), "all", "all", "all"});
        r += Attribute("Users", 85, {"None", "All", "None,All", "None,All", "None,All", "Nobody"});
        r += Attribute("TimeTable", 20, {"t0", "t1", "t2", "t3"});
        r += Attribute("Action", 90, {"Allow", "Deny", "Other"});
        r += Attribute("Counter15", 15, {"1", "2/ip", "0", "x", "1/IP"});
        r += Attribute("RedirectToIp", 20, {"dns1", "DNS3", "dns", "dnsx", "1.2.3.4", "bad"});
        r += Attribute("RedirectToPort", 20, {"3128", "x"});
        r += Attribute("ValidUserOnFinalIp", 8, {"true"});
        r += Attribute("UserOnFinalIp", 20, {"true", "false"});
        r += Attribute("ReverseNat", 20, {"true"});
        r += Attribute("NAT", 20, {"7.7.7.7", "bad", ""});
        r += Attribute("Journal", 20, {"j", ""});
        r += Attribute("JournalIface", 20, {"Primary", "Secondary"});
        r += Attribute("KeepSourceAdapter", 20, {"yes", ""});
        r += Attribute("KeepAdapter", 20, {"eth1"});
        r += Attribute("XmitToAdapter", 20, {"eth2"});
        r += Attribute("Gateway", 20, {"192.168.1.1", "bad"});
        r += Attribute("VpnBroadcastDupOption", 20, {"VPN", "LAN", "x"});
        r += Attribute("BroadcastRetranslateTo", 20, {"eth3"});
        r += Attribute("DefaultShaper", 20, {"def", "\x05"});
        r += Attribute("DefaultShaperLevel", 20, {"Primary", "Other"});
        r += Attribute("AntiSynFlood", 20, {"true"});
        r += Attribute("PrimaryCCAlgoritm", 20, {"vegas", ""});
        r += Attribute("SecondaryCCAlgoritm", 20, {"reno"});
        r += Attribute("NewTTL", 20, {"33", "x"});
        r += ">";
        int users = Between(0, 2);
        for (int u = 0; u < users; ++u)
            r += "<User Name=\"u" + std::to_string(Between(0, 3)) + "\"/>";
        int protocols = Between(0, 4);
        for (int p = 0; p < protocols; ++p)
            r += "<Protocol Name=\"p" + std::to_string(Between(0, 7)) + "\"" +
                 Attribute("Shaper", 30, {"s1", "", "\x05"}) +
                 Attribute("ShaperLevel", 30, {"Primary", "x"}) + "/>";
        return r + "</Rule>\n";
    }

    std::mt19937 m_Random;
};

std::string Describe(const RuleMatchInfo& m) {
    std::ostringstream o;
    auto text = [&](const CQelString& v) { o << '[' << std::string(v.View()) << ']'; };
    o << m.Verdict << ' ';
    text(m.RuleName);
    text(m.ProtocolName);
    o << " split=" << m.SplitterIndex << " flags=" << int(m.HasJournal) << int(m.JournalIfaceNotPrimary)
      << int(m.RedirectIpSet) << int(m.RedirectPortSet) << int(m.NatSet) << int(m.NatIpValid)
      << int(m.XmitToAdapterSet) << int(m.KeepSourceAdapter) << int(m.HasFilter)
      << int(m.ShaperLevelNotPrimary) << int(m.Bidirectional) << int(m.UserOnFinalIp)
      << int(m.ValidUserOnFinalIp) << int(m.ReverseNat) << int(m.AntiSynFlood) << " nat=" << m.NatIp
      << " redirect=" << m.RedirectIp << ':' << m.RedirectPort << " gw=" << m.GatewayIp
      << " dup=" << m.VpnBroadcastDup << " ttl=" << m.NewTtl << ' ';
    for (const CQelString* v : {&m.JournalName, &m.XmitToAdapter, &m.KeepAdapter, &m.BroadcastRetranslateTo,
                                &m.Filter, &m.Shaper, &m.CCPrimary.Algorithm, &m.CCSecondary.Algorithm})
        text(*v);
    o << " data="
      << (m.FilterData.IsNull() ? std::string("none")
                                : std::string(m.FilterData.GetAttribute("Name").View()));
    return o.str();
}

class RuleTableTest : public CConfigTest {};

int64_t Connections() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    int64_t count = 20000;
#else
    int64_t count = 100000;
#endif
    if (const char* text = std::getenv("ZT_RULES_DIFF_CONNECTIONS"))
        count = std::atoll(text);
    return count;
}

TEST_F(RuleTableTest, SameRecordsAsTheDocumentWalk) {
    WriteFile("resolv.conf", "nameserver 9.9.9.9\nnameserver 8.8.4.4\n");
    CFakeAdapters adapters;
    CFakeAccounts accounts;
    const int64_t total = Connections();
    const int perConfig = 500;
    int64_t done = 0, matched = 0;
    for (uint32_t seed = 1; done < total; ++seed) {
        CRandomConfig random(seed);
        std::string text = random.Document();
        SCOPED_TRACE(text);
        ZtConfigHooks().m_pAdapters = &adapters;
        ZtConfigHooks().m_pAccounts = &accounts;
        m_Clock.m_Wall = kNoon + random.Between(0, 7 * 86400);
        auto table = Apply(text);
        auto walk = Apply(text);
        ASSERT_NE(table->RuleTable(), nullptr);
        for (int i = 0; i < perConfig && done < total; ++i, ++done) {
            static const int32_t protocols[] = {
                6, 6, 17, 17, 1, 47, 50, int32_t(0x80000011), int32_t(0x80000006), int32_t(0x80000001)};
            static const char* adapterNames[] = {"eth0", "eth1", "eth2", "eth3", "eth0", "eth1", "eth9", ""};
            static const int32_t users[] = {-1, -1, 5, 6, 7, 8, 99};
            int32_t protocol = random.Pick(protocols);
            CTcpHashKey key{random.Address(), random.Address(), random.Port(), random.Port()};
            RuleMatchInfo a, b;
            a.SourceAdapterName = b.SourceAdapterName = random.Pick(adapterNames);
            a.DestinationAdapterName = b.DestinationAdapterName = random.Pick(adapterNames);
            a.UserId = b.UserId = random.Pick(users);
            // Now and then the clock moves on, across time-table fields and
            // 15-minute windows.
            if (random.Chance(20))
                m_Clock.m_Wall += random.Chance(90) ? random.Between(1, 90) : random.Between(900, 90000);
            table->MatchRules(protocol, key, a);
            walk->MatchRulesInDocument(protocol, key, b);
            matched += a.RuleName != kZtDefaultRuleName;
            std::string da = Describe(a), db = Describe(b);
            if (da != db) {
                ADD_FAILURE() << "connection " << i << " of configuration " << seed << ": protocol "
                              << protocol << " " << key.ip_a << ":" << key.port_a << " -> " << key.ip_b << ":"
                              << key.port_b << " " << a.SourceAdapterName.CStr() << "/"
                              << a.DestinationAdapterName.CStr() << " user " << a.UserId << "\n table: " << da
                              << "\n walk:  " << db;
                return;
            }
        }
    }
    // The world is small enough that rules take a good share of the connections.
    EXPECT_GT(matched, total / 20);
}

// Rules that cannot take a connection's protocol and port are not judged:
// among 2,000 rules of distinct ports, a connection meets its own rule and
// those that take every port.
TEST_F(RuleTableTest, IndexJudgesOnlyTheRulesOfTheProtocolAndPort) {
    std::string d =
        "<Config><AdaptersLists><List Name=\"all\"><Adapter Name=\"eth0\"/></List></AdaptersLists>"
        "<IpAddressesLists><List name=\"any\"><Range from=\"0.0.0.0\" to=\"255.255.255.255\"/></List>"
        "</IpAddressesLists><NetworkProtocols>"
        "<Protocol Name=\"anytcp\" Type=\"TCP\" SourcePorts=\"0-65535\" DestinationPorts=\"0-65535\"/>"
        "<Protocol Name=\"gre\" Type=\"IP\" SourcePorts=\"47\"/>";
    const int kRules = 2000;
    for (int i = 0; i < kRules; ++i)
        d += "<Protocol Name=\"p" + std::to_string(i) + "\" Type=\"" + (i % 2 ? "UDP" : "TCP") +
             "\" SourcePorts=\"0-65535\" DestinationPorts=\"" + std::to_string(1000 + i) + "\"/>";
    d += "</NetworkProtocols><Rules>";
    auto rule = [](const std::string& name, const std::string& protocol) {
        return "<Rule Name=\"" + name +
               "\" SourceAdapter=\"all\" DestinationAdapter=\"all\" SourceIp=\"any\" DestinationIp=\"any\" "
               "Users=\"None,All\" Action=\"Allow\"><Protocol Name=\"" +
               protocol + "\"/></Rule>";
    };
    for (int i = 0; i < kRules; ++i)
        d += rule("r" + std::to_string(i), "p" + std::to_string(i));
    d += rule("gre", "gre") + rule("last", "anytcp") +
         "<Rule Name=\"off\" Disabled=\"true\"/></Rules></Config>";
    auto config = Apply(d);
    auto table = config->RuleTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->RuleCount(), size_t(kRules + 2)); // the disabled rule can never match
    EXPECT_EQ(table->CandidateCount(6, 1000), 2u);     // r0 and last
    EXPECT_EQ(table->CandidateCount(6, 1001), 1u);     // r1 is UDP
    EXPECT_EQ(table->CandidateCount(17, 1001), 1u);
    EXPECT_EQ(table->CandidateCount(6, 9), 1u);
    EXPECT_EQ(table->CandidateCount(47, 0), 1u);
    EXPECT_EQ(table->CandidateCount(50, 0), 0u);
    RuleMatchInfo m;
    m.SourceAdapterName = m.DestinationAdapterName = "eth0";
    config->MatchRules(6, CTcpHashKey{1, 2, 3, 2998}, m);
    EXPECT_EQ(m.RuleName, "r1998");
    RuleMatchInfo n;
    n.SourceAdapterName = n.DestinationAdapterName = "eth0";
    config->MatchRules(6, CTcpHashKey{1, 2, 3, 2999}, n);
    EXPECT_EQ(n.RuleName, "last");
}

namespace {

// A configuration of the adapter list "all" (eth0), the address list "any"
// and the protocol "t" (any TCP), with more address lists and the rules.
std::string AnyTcp(const char* lists, const char* rules) {
    return std::string(
               R"(<Config><AdaptersLists><List Name="all"><Adapter Name="eth0"/></List></AdaptersLists>
        <IpAddressesLists><List name="any"><Range from="0.0.0.0" to="255.255.255.255"/></List>)") +
           lists + R"(</IpAddressesLists>
        <NetworkProtocols><Protocol Name="t" Type="TCP" SourcePorts="0-65535" DestinationPorts="0-65535"/>
        </NetworkProtocols><Rules>)" +
           rules + "</Rules></Config>";
}

} // namespace

// A rule on the gateway's own addresses ("FirewallIP") matches from the list
// the adapter table published, without the global lock: a match made while
// another thread holds the lock would otherwise wait for it (and hang here).
TEST_F(RuleTableTest, TheGatewaysOwnAddressesMatchWithoutTheGlobalLock) {
    CFakeAdapters adapters;
    ZtConfigHooks().m_pAdapters = &adapters;
    auto config = Apply(AnyTcp(R"(<List name="gateway"><FirewallIP/></List>)", R"(
        <Rule Name="to the gateway" SourceAdapter="all" DestinationAdapter="all" SourceIp="any"
              DestinationIp="gateway" Users="None"><Protocol Name="t"/></Rule>
        <Rule Name="rest" SourceAdapter="all" DestinationAdapter="all" SourceIp="any" DestinationIp="any"
              Users="None"><Protocol Name="t"/></Rule>)"));
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        CZtGlobalHold hold(CQelString("RuleTableTest holder"));
        held = true;
        while (!done)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    auto match = [&](uint32_t destination) {
        RuleMatchInfo m;
        m.SourceAdapterName = m.DestinationAdapterName = "eth0";
        config->MatchRules(6, CTcpHashKey{0x01010101, destination, 3, 4}, m);
        return std::string(m.RuleName.CStr());
    };
    EXPECT_EQ(match(0xC0A80101), "to the gateway");
    EXPECT_EQ(match(0x0A000002), "rest");
    ZtPublishOwnAddresses({0x0A000002}); // the adapters changed
    EXPECT_EQ(match(0xC0A80101), "rest");
    EXPECT_EQ(match(0x0A000002), "to the gateway");
    done = true;
    holder.join();
}

// Threads matching at once: a splitter group hands out its members in turn
// (each the same number of times), and a counting rule lets exactly its
// count of matches through to the next rule.
TEST_F(RuleTableTest, ThreadsShareSplitterGroupsAndCounters) {
    CFakeAdapters adapters;
    ZtConfigHooks().m_pAdapters = &adapters;
    auto config = Apply(AnyTcp(R"(<List name="one"><Ip value="1.1.1.1"/></List>)", R"(
        <Rule Name="c" Counter15="1000" SourceAdapter="all" DestinationAdapter="all" SourceIp="one"
              DestinationIp="any" Users="None"><Protocol Name="t"/></Rule>
        <Rule Name="s" SourceAdapter="all" DestinationAdapter="all" SourceIp="any" DestinationIp="any"
              Users="None"><Protocol Name="t"/></Rule><Rule Name="s" Splitter="true"/><Rule Name="s"/>
        <Rule Name="s" Splitter="true"/><Rule Name="s"/>)"));
    const int kThreads = 4, kEach = 3000;
    std::vector<std::array<int, 4>> counts(kThreads, std::array<int, 4>{});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                RuleMatchInfo m;
                m.SourceAdapterName = m.DestinationAdapterName = "eth0";
                config->MatchRules(6, CTcpHashKey{0x01010101, 2, 3, 4}, m);
                if (m.RuleName == "c")
                    ++counts[size_t(t)][3];
                else if (m.SplitterIndex >= 0 && m.SplitterIndex < 3)
                    ++counts[size_t(t)][size_t(m.SplitterIndex)];
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::array<int, 4> sum{};
    for (const auto& c : counts)
        for (size_t i = 0; i < 4; ++i)
            sum[i] += c[i];
    EXPECT_EQ(sum[3], kThreads * kEach - 1000);
    EXPECT_EQ(sum[0] + sum[1] + sum[2], 1000);
    EXPECT_LE(std::max({sum[0], sum[1], sum[2]}) - std::min({sum[0], sum[1], sum[2]}), 1);
}

// A new configuration replaces the table whole while threads match: each
// match sees the old table or the new one, never a mixture or a freed one.
TEST_F(RuleTableTest, ApplyReplacesTheTableUnderMatchingThreads) {
    auto document = [](const char* name, const char* port) {
        return std::string("<Config><AdaptersLists><List Name=\"all\"><Adapter Name=\"eth0\"/></List>"
                           "</AdaptersLists><IpAddressesLists><List name=\"any\"><Range from=\"0.0.0.0\" "
                           "to=\"255.255.255.255\"/></List></IpAddressesLists><NetworkProtocols>"
                           "<Protocol Name=\"t\" Type=\"TCP\" SourcePorts=\"0-65535\" DestinationPorts=\"") +
               port + "\"/></NetworkProtocols><Rules><Rule Name=\"" + name +
               "\" SourceAdapter=\"all\" DestinationAdapter=\"all\" SourceIp=\"any\" DestinationIp=\"any\" "
               "Users=\"None\" Action=\"Allow\"><Protocol Name=\"t\"/></Rule></Rules></Config>";
    };
    const std::string a = document("a", "80"), b = document("b", "0-65535");
    auto config = Apply(a);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, seenA{0}, seenB{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop.load()) {
                RuleMatchInfo m;
                m.SourceAdapterName = m.DestinationAdapterName = "eth0";
                config->MatchRules(6, CTcpHashKey{1, 2, 3, 80}, m);
                if (m.RuleName == "a")
                    ++seenA;
                else if (m.RuleName == "b")
                    ++seenB;
                else
                    ++wrong;
            }
        });
    // each apply waits for a few matches, so that the threads run between
    // the swaps however busy the machine is (at most 5 s in all)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto matches = [&] { return seenA.load() + seenB.load() + wrong.load(); };
    for (int i = 0; i < 20; ++i) {
        const int before = matches();
        while (matches() < before + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(config->SetConfig(CQelString((i % 2 ? a : b).c_str()), nullptr, true));
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(seenA.load() + seenB.load(), 0);
}

} // namespace
