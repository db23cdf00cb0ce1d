// The rules wizard's generation as a function of its answers and the
// configuration document: five answer sets against golden documents, and the
// cases where one attribute or one rule's place matters.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/rulepages/ZWizardRuleGenerator.h"

namespace {

CQelString S(const std::string& s) {
    return CQelString(s.data(), static_cast<int32_t>(s.size()));
}
std::string Str(const CQelString& s) {
    return std::string(s.CStr() == nullptr ? "" : s.CStr(), s.Length());
}

// A configuration as the administrator left it: lists of their own, an "Any"
// list with one address, a DNS protocol on other ports, a journal ADSL and
// rules and a splitter the wizard must remove.
const char* const kAdminConfig = R"(<?xml version="1.0" encoding="utf-8"?>
<ZeltraneConfig>
 <AdaptersLists>
  <List Name="LANs"><Adapter Name="A"/><Adapter Name="B"/></List>
  <List Name="Mine"><Adapter Name="eth9"/></List>
 </AdaptersLists>
 <IpAddressesLists>
  <List name="Any"><Ip value="10.0.0.1"/></List>
  <List name="Office"><Ip value="10.0.0.2"/></List>
 </IpAddressesLists>
 <NetworkProtocols>
  <Protocol Name="DNS" Type="UDP" SourcePorts="0-65535" DestinationPorts="5353"/>
  <Protocol Name="HTTP" Type="TCP" SourcePorts="0-65535" DestinationPorts="80"/>
 </NetworkProtocols>
 <Journals>
  <Journal Name="ADSL" Period="15"/>
 </Journals>
 <Rules>
  <Rule Name="old one" Action="Allow"/>
  <Rule Splitter="true" Name="----"/>
  <Rule Name="old two" Action="Deny"/>
 </Rules>
</ZeltraneConfig>
)";

const char* const kEmptyConfig = R"(<ZeltraneConfig>
 <AdaptersLists/>
 <IpAddressesLists/>
 <NetworkProtocols/>
 <Journals/>
 <Rules/>
</ZeltraneConfig>
)";

CQelXmlDocument Parse(const char* text) {
    CQelXmlDocument doc;
    CQelString message;
    EXPECT_TRUE(doc.Parse(CQelString(text), &message)) << Str(message);
    return doc;
}

void Rows(CZWizardAnswers& a, int32_t step, std::vector<std::vector<std::string>> rows) {
    for (auto& r : rows)
        a.Step(step)->rows.push_back({S(r[0]), r.size() > 1 ? S(r[1]) : CQelString(), CQelString()});
}

CZWizardEnvironment Env() {
    setenv("TZ", "UTC0", 1);
    tzset();
    CZWizardEnvironment env;
    env.now = 1781942706; // 20.06.2026 08:05:06 UTC
    return env;
}

// Nothing chosen anywhere, no option.
CZWizardAnswers Bare() {
    return CZWizardAnswers();
}

// One LAN and one Internet adapter, services each way, a port map and routes.
CZWizardAnswers Office() {
    CZWizardAnswers a;
    Rows(a, 2, {{"eth0"}});
    Rows(a, 3, {{"ppp0"}});
    Rows(a, 6, {{"HTTP"}, {"DNS"}});
    Rows(a, 8, {{"DNS"}});
    Rows(a, 10, {{"DNS"}, {"Zeltrane http authentification"}});
    Rows(a, 11, {{"Zeltrane VPN"}});
    Rows(a, 12, {{"HTTP", "192.168.0.10:8080"}, {"DNS", "192.168.0.11"}});
    Rows(a, 13, {{"netbios"}, {"netbios-ns"}});
    a.Step(13)->dnsRedir = true;
    a.Step(13)->dnsNat = false;
    return a;
}

// Separate rules for ADSL and 3G, a satellite card and VPN connection, every
// option and both specific routes.
CZWizardAnswers Everything() {
    CZWizardAnswers a;
    Rows(a, 2, {{"eth0"}, {"eth1"}});
    Rows(a, 3, {{"ADSL"}, {"3G"}});
    a.Step(3)->check1 = true;
    a.Step(3)->natBox = true;
    Rows(a, 4, {{"dvb0"}});
    Rows(a, 5, {{"SatVpn1"}});
    Rows(a, 6, {{"HTTP"}});
    a.Step(6)->check1 = true;
    Rows(a, 7, {{"DNS"}});
    a.Step(7)->combo = S("3G");
    Rows(a, 8, {{"DNS"}});
    a.Step(8)->check1 = true;
    a.Step(9)->combo = S("wlan5");
    Rows(a, 11, {{"Zeltrane VPN"}});
    Rows(a, 12, {{"HTTP", "192.168.0.10:8080:1"}});
    Rows(a, 13, {{"netbios-dgm"}});
    a.Step(13)->check1 = true;
    a.Step(13)->natBox = true;
    a.Step(13)->dnsRedir = true;
    a.m_iptv = a.m_captivePortal = a.m_skyDns = true;
    return a;
}

// Satellite card alone (no VPN connection), three Internet adapters without
// the separate-rules check, captive portal only.
CZWizardAnswers SatCardOnly() {
    CZWizardAnswers a;
    Rows(a, 2, {{"eth0"}});
    Rows(a, 3, {{"ADSL"}, {"3G"}, {"WAN"}});
    Rows(a, 4, {{"dvb0"}});
    Rows(a, 6, {{"HTTP"}});
    Rows(a, 8, {{"DNS"}});
    a.m_captivePortal = true;
    return a;
}

struct CGoldenCase {
    const char* name;
    CZWizardAnswers (*answers)();
    const char* config;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Generate(const CZWizardAnswers& a, const char* config, CZWizardEnvironment env = Env()) {
    CQelXmlDocument doc = Parse(config);
    ZWizardGenerateRules(a, doc, env);
    return Str(doc.Write());
}

TEST(ZWizardRuleGenerator, GoldenDocuments) {
    const CGoldenCase cases[] = {
        {"bare", Bare, kEmptyConfig},
        {"office", Office, kEmptyConfig},
        {"everything", Everything, kEmptyConfig},
        {"satcard", SatCardOnly, kEmptyConfig},
        {"admin", Office, kAdminConfig},
    };
    for (const CGoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = Generate(c.answers(), c.config);
        const std::string path = std::string(ZT_WIZARD_GOLDEN_DIR) + "/" + c.name + ".xml";
        if (std::getenv("ZT_UPDATE_GOLDEN") != nullptr)
            std::ofstream(path, std::ios::binary) << got;
        EXPECT_EQ(got, ReadFile(path)) << "golden " << path;
    }
}

// The rules' names in order.
std::vector<std::string> RuleNames(const CQelXmlDocument& doc) {
    std::vector<std::string> names;
    CQelXmlNode rules = doc.GetRootElement().FindChild(CQelString("Rules"));
    for (CQelXmlNode r = rules.GetFirstChild(); !r.IsNull(); r = r.GetNextSibling())
        names.push_back(Str(r.GetAttribute(CQelString("Name"))));
    return names;
}

CQelXmlNode RuleNamed(const CQelXmlDocument& doc, const char* name, int32_t skip = 0) {
    CQelXmlNode r = doc.GetRootElement()
                        .FindChild(CQelString("Rules"))
                        .FindChildByAttribute(CQelString("Rule"), CQelString("Name"), CQelString(name));
    while (skip-- > 0 && !r.IsNull())
        r = r.NextWithSameName();
    return r.IsNull() || Str(r.GetAttribute(CQelString("Name"))) == name ? r : CQelXmlNode();
}

std::string Attr(const CQelXmlNode& n, const char* name) {
    bool found = false;
    const CQelString v = n.GetAttribute(CQelString(name), &found);
    return found ? Str(v) : std::string("(absent)");
}

TEST(ZWizardRuleGenerator, BareAnswersWriteTheFixedRulesOnly) {
    CQelXmlDocument doc = Parse(kEmptyConfig);
    ZWizardGenerateRules(Bare(), doc, Env());
    const std::vector<std::string> want = {"Wizard generated rules config 20.06.2026 08:05:06",
                                           "all block",
                                           "Black list",
                                           "Black list",
                                           "GRE send",
                                           "GRE recv",
                                           "ICMP Destination Unreachable",
                                           "[Lan DNS redirect]",
                                           "Lan 2 firewall post processing restriction",
                                           "Firewall 2 Lan template service",
                                           "Firewall 2 Lan post processing",
                                           "[Netbios broadcasts]"};
    EXPECT_EQ(RuleNames(doc), want);
    CQelXmlNode dns = RuleNamed(doc, "[Lan DNS redirect]");
    EXPECT_EQ(Attr(dns, "RedirectToIp"), "dns");
    EXPECT_EQ(Attr(dns, "Disabled"), "true");
    EXPECT_EQ(Attr(dns, "NAT"), "true"); // the DNS-with-NAT box is ticked unless saved clear
    EXPECT_EQ(Attr(dns, "Comment"), "(absent)");
}

TEST(ZWizardRuleGenerator, InternetGroupsNameTheirRules) {
    struct {
        const char* what;
        bool separate;
        std::vector<std::string> names, lists, journals, keeps;
    } cases[] = {
        {"separate",
         true,
         {"11.0", "11.1", "11.2"},
         {"Sat_Card+VPN", "ADSL", "3G"},
         {"Sat", "ADSL", "3G"},
         {"VPN1", "ADSL", "3G"}},
        {"one Internet group",
         false,
         {"11.0", "11.1"},
         {"Sat_Card+VPN", "Internet"},
         {"Sat", "Internet"},
         {"VPN1", "(absent)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CZWizardAnswers a;
        Rows(a, 3, {{"ADSL"}, {"3G"}});
        a.Step(3)->check1 = c.separate;
        Rows(a, 5, {{"VPN1"}});
        Rows(a, 11, {{"Zeltrane VPN"}});
        CQelXmlDocument doc = Parse(kEmptyConfig);
        ZWizardGenerateRules(a, doc, Env());
        for (size_t i = 0; i < c.names.size(); ++i) {
            CQelXmlNode r = RuleNamed(doc, c.names[i].c_str());
            ASSERT_FALSE(r.IsNull()) << c.names[i];
            EXPECT_EQ(Attr(r, "SourceAdapter"), c.lists[i]);
            EXPECT_EQ(Attr(r, "DestinationAdapter"), c.lists[i]);
            EXPECT_EQ(Attr(r, "Journal"), c.journals[i]);
            EXPECT_EQ(Attr(r, "KeepAdapter"), c.keeps[i]);
        }
        EXPECT_TRUE(RuleNamed(doc, ("11." + std::to_string(c.names.size())).c_str()).IsNull());
    }
}

TEST(ZWizardRuleGenerator, PortMapTargetsSplitAtTheFirstColon) {
    CZWizardAnswers a;
    Rows(a, 3, {{"ppp0"}});
    Rows(a, 12, {{"HTTP", "192.168.0.10:8080"}, {"DNS", "192.168.0.11"}, {"FTP", "10.0.0.1:21:x"}});
    CQelXmlDocument doc = Parse(kEmptyConfig);
    ZWizardGenerateRules(a, doc, Env());
    const char* want[][3] = {
        {"192.168.0.10", "8080", "HTTP"}, {"192.168.0.11", "(absent)", "DNS"}, {"10.0.0.1", "21:x", "FTP"}};
    for (int i = 0; i < 3; ++i) {
        CQelXmlNode r = RuleNamed(doc, "12.1", i);
        ASSERT_FALSE(r.IsNull()) << i;
        EXPECT_EQ(Attr(r, "RedirectToIp"), want[i][0]);
        EXPECT_EQ(Attr(r, "RedirectToPort"), want[i][1]);
        EXPECT_EQ(Attr(r, "ReverseNat"), "true");
        CQelXmlNode p = r.GetFirstChild();
        EXPECT_EQ(Attr(p, "Name"), want[i][2]);
        EXPECT_EQ(Attr(p, "ShaperLevel"), "(absent)");
    }
}

TEST(ZWizardRuleGenerator, NoGroupLeavesOutThePerGroupRules) {
    CZWizardAnswers a;
    Rows(a, 4, {{"dvb0"}}); // a satellite card alone makes no group
    Rows(a, 6, {{"HTTP"}});
    Rows(a, 8, {{"DNS"}});
    Rows(a, 11, {{"DNS"}});
    Rows(a, 12, {{"HTTP", "10.0.0.1"}});
    Rows(a, 13, {{"netbios"}});
    a.m_captivePortal = true;
    CQelXmlDocument doc = Parse(kEmptyConfig);
    ZWizardGenerateRules(a, doc, Env());
    const std::vector<std::string> names = RuleNames(doc);
    for (size_t i = 1; i < names.size(); ++i) // the header's date has points
        EXPECT_EQ(names[i].find('.'), std::string::npos) << names[i];
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "[Netbios broadcasts]");
    EXPECT_EQ(names.back(), "13");
    CQelXmlNode routes = RuleNamed(doc, "13");
    EXPECT_EQ(Attr(routes, "NAT"), "(absent)");
    EXPECT_EQ(Attr(routes, "BroadcastRetranslateTo"), "(absent)");
}

TEST(ZWizardRuleGenerator, SpecificRouteJournalFollowsTheChosenAdapter) {
    CZWizardAnswers a;
    a.Step(8)->check1 = true;
    a.Step(9)->combo = S("ADSL");
    a.Step(6)->check1 = true;
    a.Step(7)->combo = S("3G");
    Rows(a, 7, {{"HTTP"}});
    CQelXmlDocument doc = Parse(kAdminConfig); // holds the journal ADSL
    ZWizardGenerateRules(a, doc, Env());
    CQelXmlNode fw = RuleNamed(doc, "9"), lan = RuleNamed(doc, "7");
    ASSERT_FALSE(fw.IsNull());
    ASSERT_FALSE(lan.IsNull());
    EXPECT_EQ(Attr(fw, "Journal"), "ADSL");
    EXPECT_EQ(Attr(fw, "XmitToAdapter"), "ADSL");
    EXPECT_TRUE(fw.GetFirstChild().IsNull()); // step 9 has no rows
    EXPECT_EQ(Attr(lan, "Journal"), "Internet");
    EXPECT_EQ(Attr(lan, "SourceAdapter"), "LANs");
    EXPECT_EQ(Attr(lan.GetFirstChild(), "ShaperLevel"), "Secondary");
}

TEST(ZWizardRuleGenerator, ListsKeepTheAdministratorsAndMoveTheWizardsToTheEnd) {
    CZWizardAnswers a;
    Rows(a, 2, {{"C"}});
    CQelXmlDocument doc = Parse(kAdminConfig);
    ZWizardGenerateRules(a, doc, Env());
    CQelXmlNode lists = doc.GetRootElement().FindChild(CQelString("AdaptersLists"));
    std::vector<std::string> names;
    for (CQelXmlNode l = lists.GetFirstChild(); !l.IsNull(); l = l.GetNextSibling())
        names.push_back(Attr(l, "Name"));
    const std::vector<std::string> want = {"Mine",    "LANs",         "Internet",     "DVB_Card",
                                           "Sat_VPN", "Sat_Card+VPN", "All Internet", "All adapters"};
    EXPECT_EQ(names, want);
    CQelXmlNode lans = lists.FindChildByAttribute(CQelString("List"), CQelString("Name"), CQelString("LANs"));
    EXPECT_EQ(Attr(lans.GetFirstChild(), "Name"), "C");
    EXPECT_TRUE(lans.GetFirstChild().GetNextSibling().IsNull());
    // "Any" keeps the administrator's address; "DNS" keeps its port.
    CQelXmlNode any = doc.GetRootElement().FindChild(CQelString("IpAddressesLists")).GetFirstChild();
    EXPECT_EQ(Attr(any.GetFirstChild(), "value"), "10.0.0.1");
    CQelXmlNode dns = doc.GetRootElement().FindChild(CQelString("NetworkProtocols")).GetFirstChild();
    EXPECT_EQ(Attr(dns, "DestinationPorts"), "5353");
    EXPECT_TRUE(RuleNamed(doc, "old one").IsNull());
}

TEST(ZWizardRuleGenerator, MissingSectionsAreNotCreated) {
    CQelXmlDocument doc = Parse("<ZeltraneConfig><Rules/></ZeltraneConfig>");
    ZWizardGenerateRules(Everything(), doc, Env());
    CQelXmlNode root = doc.GetRootElement();
    for (const char* section : {"AdaptersLists", "IpAddressesLists", "NetworkProtocols", "Journals"})
        EXPECT_TRUE(root.FindChild(CQelString(section)).IsNull()) << section;
    EXPECT_GT(RuleNames(doc).size(), 20u);
    EXPECT_EQ(ZWizardAddBuiltInProtocols(doc), 0);
}

TEST(ZWizardRuleGenerator, BuiltInProtocolsAreAddedOnlyWhenAbsent) {
    CQelXmlDocument empty = Parse(kEmptyConfig);
    EXPECT_EQ(ZWizardAddBuiltInProtocols(empty), 15);
    EXPECT_TRUE(empty.GetRootElement().FindChild(CQelString("Rules")).GetFirstChild().IsNull());
    CQelXmlDocument doc = Parse(kAdminConfig);
    EXPECT_EQ(ZWizardAddBuiltInProtocols(doc), 14); // "DNS" is there already
    EXPECT_EQ(ZWizardAddBuiltInProtocols(doc), 0);
    CQelXmlNode protocols = doc.GetRootElement().FindChild(CQelString("NetworkProtocols"));
    std::vector<std::string> names;
    for (CQelXmlNode p = protocols.GetFirstChild(); !p.IsNull(); p = p.GetNextSibling())
        names.push_back(Attr(p, "Name"));
    ASSERT_EQ(names.size(), 16u);
    EXPECT_EQ(names[0], "DNS");
    EXPECT_EQ(names[2], "Zeltrane http authentification");
    EXPECT_EQ(names.back(), "IPTV");
    CQelXmlNode cp = protocols.FindChildByAttribute(CQelString("Protocol"), CQelString("Name"),
                                                    CQelString("HTTP captive portal"));
    EXPECT_EQ(Str(cp.Write(CQelString(""), CQelString(""), CQelString(""), 0)),
              "<Protocol Name=\"HTTP captive portal\" Type=\"TCP\" SourcePorts=\"0-65535\" "
              "DestinationPorts=\"80-88\" Filter=\"HTTP\" FilterData=\"captive portal\" />");
}

TEST(ZWizardRuleGenerator, SavedAnswersLoadBackTheSame) {
    CQelXmlDocument doc = Parse(kEmptyConfig);
    const CZWizardAnswers first = Everything();
    ZWizardGenerateRules(first, doc, Env());
    const std::string once = Str(doc.Write());
    CZWizardAnswers again;
    again.Load(doc);
    EXPECT_EQ(again.Page(12).rows.at(0).param1, first.Page(12).rows.at(0).param1);
    EXPECT_EQ(again.Page(9).combo, S("wlan5"));
    EXPECT_TRUE(again.Page(13).natBox);
    EXPECT_TRUE(again.Page(3).natBox);
    EXPECT_FALSE(again.Page(6).natBox);
    EXPECT_TRUE(again.m_skyDns);
    ZWizardGenerateRules(again, doc, Env());
    EXPECT_EQ(Str(doc.Write()), once);
}

TEST(ZWizardRuleGenerator, DeveloperMarkerNeedsAnSAsItsSecondByte) {
    const struct {
        const char* bytes;
        size_t size;
        bool sample;
    } cases[] = {{"xs", 2, true}, {"xsz", 3, true}, {"sx", 2, false}, {"", 0, false}, {"s", 1, false}};
    const std::string path = testing::TempDir() + "developer_machine.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::ofstream(path, std::ios::binary).write(c.bytes, static_cast<std::streamsize>(c.size));
        EXPECT_EQ(ZWizardSampleMarker(S(path)), c.sample);
    }
    std::remove(path.c_str());
    EXPECT_FALSE(ZWizardSampleMarker(S(path)));
    CZWizardEnvironment env = Env();
    env.sampleHeader = true;
    CQelXmlDocument doc = Parse(kEmptyConfig);
    ZWizardGenerateRules(Bare(), doc, env);
    CQelXmlNode header = doc.GetRootElement().FindChild(CQelString("Rules")).GetFirstChild();
    EXPECT_EQ(Attr(header, "Name").rfind("Wizard generated rules config SAMPLE.", 0), 0u);
    EXPECT_EQ(Attr(header, "Comment"), "Wizard generated rules config 20.06.2026 08:05:06");
}

TEST(ZWizardRuleGenerator, TranslatedTextsAndUntranslatedNames) {
    CZWizardEnvironment env = Env();
    env.tr = [](const char* english) { return CQelString(("<" + std::string(english) + ">").c_str()); };
    CZWizardAnswers a;
    Rows(a, 3, {{"ppp0"}});
    Rows(a, 6, {{"HTTP"}});
    a.m_captivePortal = true;
    CQelXmlDocument doc = Parse(kEmptyConfig);
    ZWizardGenerateRules(a, doc, env);
    const std::vector<std::string> names = RuleNames(doc);
    const std::vector<std::string> want = {"<Wizard generated rules config 20.06.2026 08:05:06>",
                                           "all block",
                                           "Black list",
                                           "Black list",
                                           "GRE send",
                                           "GRE recv",
                                           "ICMP Destination Unreachable",
                                           "<[Lan DNS redirect]>",
                                           "<8.1-captive portal for firewall>",
                                           "Lan 2 firewall post processing restriction",
                                           "<Firewall 2 Lan template service>",
                                           "<Firewall 2 Lan post processing>",
                                           "<6.1-captive portal for LAN>",
                                           "6.1",
                                           "<[Netbios broadcasts]>"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(Attr(RuleNamed(doc, "6.1"), "Comment"),
              "<Step 6 - Select services for access LANs to the Internet>");
}

} // namespace
