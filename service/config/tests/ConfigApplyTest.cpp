// Applying a configuration while the store is read: the new tables are made
// without the global lock and swapped in whole, so that a reader under the
// lock sees one document with its tables, a match without it meets a whole
// rule table, a step that fails in the swap leaves the old configuration
// whole, and the scheduler's state that moves on while the new tables are
// made still carries over.
#include "service/config/Config.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/XVRKError.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/RuleTable.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ConfigApplyTest : public CConfigTest {};

// One of two configurations that differ in every table a reader may look at:
// the user and its login, the address list "L", the protocol's port, the
// time table, the adapter list, the rule's verdict and limit, a switch.
std::string Document(bool a) {
    const std::string login = a ? "alice" : "bob", id = a ? "5" : "6", ip = a ? "10.0.0.1" : "10.0.0.2";
    return "<Config>\n"
           "<IpAddressesLists><List name=\"L\"><Ip value=\"" +
           ip +
           "\"/></List>"
           "<List name=\"any\"><Range from=\"0.0.0.0\" to=\"255.255.255.255\"/></List></IpAddressesLists>\n"
           "<AdaptersLists><List Name=\"all\"><Adapter Name=\"eth0\"/><Adapter Name=\"" +
           std::string(a ? "eth1" : "eth2") +
           "\"/></List></AdaptersLists>\n"
           "<NetworkProtocols><Protocol Name=\"P\" Type=\"TCP\" SourcePorts=\"0-65535\" DestinationPorts=\"" +
           std::string(a ? "80" : "81") +
           "\"/><Protocol Name=\"anytcp\" Type=\"TCP\" SourcePorts=\"0-65535\" "
           "DestinationPorts=\"0-65535\"/></NetworkProtocols>\n"
           "<TimeTable><Item Name=\"" +
           std::string(a ? "ta" : "tb") +
           "\"><Rec Second=\"*\" Minute=\"*\" Mour=\"*\" Day=\"*\" Month=\"*\" DayOfWeek=\"*\"/></Item>"
           "</TimeTable>\n"
           "<UsersLists><User Login=\"" +
           login + "\" Id=\"" + id +
           "\" FixedIp=\"L\"/></UsersLists>\n"
           "<Settings MaxSyns=\"" +
           std::string(a ? "11" : "22") +
           "\"/>\n"
           "<Rules><Rule Name=\"R\" ConnLimit=\"" +
           std::string(a ? "4" : "9") +
           "\" SourceAdapter=\"all\" DestinationAdapter=\"all\" SourceIp=\"any\" DestinationIp=\"any\" "
           "Users=\"None,All\" Action=\"" +
           std::string(a ? "Allow" : "Deny") + "\"><Protocol Name=\"anytcp\"/></Rule></Rules>\n</Config>\n";
}

// What the store answers under one hold of the global lock, checked against
// configuration A or B as a whole: "" when it is one of them, else the first
// answer that belongs to neither or to the other one.
std::string Inconsistency(CConfig& config) {
    static const CQelString holder("ConfigApplyTest::Inconsistency()");
    CZtGlobalHold hold(holder);
    const bool a = config.GetUserIdByLogin("alice") == 5;
    if (!a && config.GetUserIdByLogin("bob") != 6)
        return "neither user";
    const char* login = a ? "alice" : "bob";
    const int32_t id = a ? 5 : 6;
    const uint32_t own = a ? 0x0A000001u : 0x0A000002u, other = a ? 0x0A000002u : 0x0A000001u;
    int32_t max = 0;
    struct Check {
        const char* m_What;
        bool m_Holds;
    } checks[] = {
        {"the other login", config.GetUserIdByLogin(a ? "bob" : "alice") == -1},
        {"the id's login", config.GetUserName(id) == login},
        {"the list", config.IsIpInList(own, "L", false) && !config.IsIpInList(other, "L", false)},
        {"the fixed address", config.FindUserByFixedIp(own) == id && config.FindUserByFixedIp(other) == -1},
        {"the protocol", config.ProtocolMatches("P", 6, 1000, a ? 80 : 81, nullptr) &&
                             !config.ProtocolMatches("P", 6, 1000, a ? 81 : 80, nullptr)},
        {"the adapter list", config.IsAdapterInList(a ? "eth1" : "eth2", "all") &&
                                 !config.IsAdapterInList(a ? "eth2" : "eth1", "all")},
        {"the time table",
         config.IsTimeTableActive(a ? "ta" : "tb") && !config.IsTimeTableActive(a ? "tb" : "ta")},
        {"the text", config.GetConfigText().Find(login) >= 0},
        {"the document", config.GetDocument()
                                 .GetRootElement()
                                 .FindChild("UsersLists")
                                 .FindChild("User")
                                 .GetAttribute("Login") == login},
        {"the rule limit", config.GetRuleConnCounters("R", nullptr, &max) && max == (a ? 4 : 9)},
        {"the switch", Settings.m_MaxSyns == (a ? 11 : 22)},
    };
    for (const Check& c : checks)
        if (!c.m_Holds)
            return std::string(c.m_What) + (a ? " (A)" : " (B)");
    return "";
}

RuleMatchInfo Connection() {
    RuleMatchInfo m;
    m.SourceAdapterName = "eth0";
    m.DestinationAdapterName = "eth0";
    return m;
}

const CTcpHashKey kKey{0x0A000001, 0x0A000009, 1000, 80};

// Readers under the global lock and matches without it run while the store
// applies A and B in turn: each reader sees A or B whole, each match meets
// the rule of A or of B, and a rule table a reader holds stays usable after
// applies replaced it (the sanitizers see a read of freed tables).
TEST_F(ConfigApplyTest, ReadersSeeOneWholeConfigurationWhileAppliesRun) {
    Settings = ZtSettings();
    auto config = Apply(Document(true));
    ASSERT_EQ(Inconsistency(*config), "");
    const CQelString a(Document(true).c_str()), b(Document(false).c_str());
    constexpr int kApplies = 40;
    std::atomic<bool> done{false};
    std::atomic<int> refused{0}, reads{0}, matches{0}, badMatches{0};
    std::vector<std::string> faults(2);
    // A's table, held through every apply that follows.
    std::shared_ptr<const CRuleTable> held = config->RuleTable();

    std::thread applier([&] {
        for (int i = 1; i <= kApplies; ++i) {
            if (!config->SetConfig(i % 2 ? b : a, nullptr, false))
                refused.fetch_add(1);
        }
        done.store(true);
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            while (!done.load() && faults[size_t(r)].empty()) {
                faults[size_t(r)] = Inconsistency(*config);
                reads.fetch_add(1);
            }
        });
    readers.emplace_back([&] {
        while (!done.load()) {
            RuleMatchInfo m = Connection();
            config->MatchRules(6, kKey, m);
            if (m.Verdict != RuleMatchInfo::eAllow && m.Verdict != RuleMatchInfo::eDeny)
                badMatches.fetch_add(1);
            // The table held from the start: A's rule, whatever is current.
            RuleMatchInfo h = Connection();
            held->Match(6, kKey, h, *config);
            if (h.Verdict != RuleMatchInfo::eAllow || h.RuleName != "R")
                badMatches.fetch_add(1);
            matches.fetch_add(1);
        }
    });
    applier.join();
    for (std::thread& t : readers)
        t.join();

    EXPECT_EQ(refused.load(), 0);
    for (const std::string& f : faults)
        EXPECT_EQ(f, "");
    EXPECT_EQ(badMatches.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(matches.load(), 0);
    EXPECT_EQ(config->MatchesUnderGlobalLock(), 0u);
    // The last apply was A's.
    EXPECT_EQ(Inconsistency(*config), "");
    EXPECT_EQ(config->GetUserIdByLogin("alice"), 5);
}

// A subsystem that throws while the new tables are handed over (the new
// tables are current then): the old document, text, tables, limits, switches
// and rule table all come back, and the next apply works.
TEST_F(ConfigApplyTest, AStepThatFailsInTheSwapLeavesTheOldConfigurationWhole) {
    struct CThrowingAccounts : IZtAccounts {
        int32_t TryToAutoLoginByIp(uint32_t) override { return -1; }
        void AddNewUser(int32_t id, double, double) override {
            if (id == m_Boom)
                throw XVRKErrMsg("accounts store full");
        }
        bool SetIdleTimeout(int32_t, int32_t) override { return true; }
        bool GetBalance(int32_t, double*, double*) override { return false; }
        bool AddBalance(int32_t, double) override { return false; }
        void ClearMacUsers() override {}
        void AddMacUser(const uint8_t*, int32_t) override {}
        int32_t m_Boom = -1;
    } accounts;
    struct CThrowingJournals : IZtJournals {
        void Create(const CQelString&, int32_t) override {
            if (m_Boom)
                throw XVRKErrMsg("journal store full");
        }
        void SetParams(const CQelString&, int32_t, const CQelString&) override {}
        bool m_Boom = false;
    } journals;
    // Named adapters are resolved after the limits and switches are set.
    struct CThrowingAdapters : IZtAdapterTable {
        bool FindAdapter(const CQelString& name, ZtNamedAdapter&) override {
            if (m_Boom && name == "boom")
                throw XVRKErrMsg("adapter table gone");
            return false;
        }
        bool IsOwnAddress(uint32_t) override { return false; }
        bool m_Boom = false;
    } adapters;
    ZtConfigHooks().m_pAccounts = &accounts;
    ZtConfigHooks().m_pJournals = &journals;
    ZtConfigHooks().m_pAdapters = &adapters;
    auto withB = [](const char* section) {
        std::string d = Document(false);
        return d.insert(d.find("<Rules>"), section);
    };
    struct Case {
        const char* m_Name;
        std::string m_Document;
        int32_t m_BoomUser;
        bool m_BoomJournal, m_BoomAdapter;
        const char* m_Logged;
    } cases[] = {
        {"accounts", Document(false), 6, false, false,
         "Applying the configuration failed: accounts store full"},
        {"journals", withB("<Journals><Journal Name=\"j\"/></Journals>"), -1, true, false,
         "Applying the configuration failed: journal store full"},
        {"adapters", withB("<VpnRole VpnAdapter=\"boom\"/>"), -1, false, true,
         "Applying the configuration failed: adapter table gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_Name);
        Settings = ZtSettings();
        auto arm = [&](bool on) {
            accounts.m_Boom = on ? c.m_BoomUser : -1;
            journals.m_Boom = on && c.m_BoomJournal;
            adapters.m_Boom = on && c.m_BoomAdapter;
        };
        arm(false);
        auto config = Apply(Document(true));
        const std::string text(config->GetConfigText().View());
        const std::shared_ptr<const CRuleTable> table = config->RuleTable();
        CLogLines::Start();
        arm(true);
        EXPECT_FALSE(config->SetConfig(c.m_Document.c_str(), nullptr, true));
        EXPECT_NE(CLogLines::All().find(c.m_Logged), std::string::npos) << CLogLines::All();
        EXPECT_EQ(Inconsistency(*config), "");
        EXPECT_EQ(config->GetUserIdByLogin("alice"), 5);
        EXPECT_EQ(std::string(config->GetConfigText().View()), text);
        EXPECT_EQ(config->RuleTable(), table);
        RuleMatchInfo m = Connection();
        config->MatchRules(6, kKey, m);
        EXPECT_EQ(m.Verdict, RuleMatchInfo::eAllow);
        // The same document again changes no limit, yet they stay right;
        // then the new one goes in once nothing throws.
        ASSERT_TRUE(config->SetConfig(Document(true).c_str(), nullptr, true));
        EXPECT_EQ(Inconsistency(*config), "");
        arm(false);
        ASSERT_TRUE(config->SetConfig(c.m_Document.c_str(), nullptr, true));
        EXPECT_EQ(Inconsistency(*config), "");
        EXPECT_EQ(config->GetUserIdByLogin("bob"), 6);
    }
}

// The rule limits an apply sets: a new or changed limit is set, an unchanged
// one stays, and a limit that a failed apply set is put back.
TEST_F(ConfigApplyTest, RuleLimitsFollowEachAppliedDocument) {
    auto rules = [](const char* body) { return std::string("<Config><Rules>") + body + "</Rules></Config>"; };
    auto config = Apply(rules("<Rule Name=\"r\" ConnLimit=\"4\"/><Rule Name=\"s\"/>"));
    auto limit = [&](const char* rule) {
        int32_t max = 0;
        return config->GetRuleConnCounters(rule, nullptr, &max) ? max : -1;
    };
    const struct Step {
        std::string m_Document;
        int32_t m_R, m_S, m_T;
    } steps[] = {
        {rules("<Rule Name=\"r\" ConnLimit=\"4\"/><Rule Name=\"s\"/>"), 4, 2147483647, -1},
        {rules("<Rule Name=\"r\" ConnLimit=\"9\"/><Rule Name=\"s\" ConnLimit=\"1\"/><Rule Name=\"t\" "
               "ConnLimit=\"3\"/>"),
         9, 1, 3},
        // The last rule of a name gives its limit.
        {rules("<Rule Name=\"r\" ConnLimit=\"2\"/><Rule Name=\"r\" ConnLimit=\"4\"/><Rule Name=\"s\"/>"), 4,
         2147483647, 3},
        {rules("<Rule Name=\"r\" ConnLimit=\"4\"/><Rule Name=\"s\"/>"), 4, 2147483647, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.m_Document);
        ASSERT_TRUE(config->SetConfig(s.m_Document.c_str(), nullptr, true));
        EXPECT_EQ(limit("r"), s.m_R);
        EXPECT_EQ(limit("s"), s.m_S);
        EXPECT_EQ(limit("t"), s.m_T);
    }
}

// The scheduler writes its state into the current document under the global
// lock. When it moves on after the apply read that state and before the new
// document is swapped in, the new document and its text still take the
// state as it is at the swap.
TEST_F(ConfigApplyTest, SchedulerStateThatMovesOnDuringTheApplyCarriesOver) {
    struct CMovingScheduler : IZtDnsLog {
        // Called by the apply's DNS refresh, between the two reads.
        void AddDnsServersRecord(int64_t, const uint32_t*, const CQelString&) override {
            if (!m_Config)
                return;
            CQelXmlNode cron = m_Config->GetDocument().GetRootElement().FindChild("CronTab");
            cron.SetAttribute("LastTime", "999");
            cron.FindChild("Item").SetAttribute("nPool", "late");
            m_Config = nullptr;
        }
        CConfig* m_Config = nullptr;
    } scheduler;
    ZtConfigHooks().m_pDnsLog = &scheduler;
    // The first document's items are numbered 1 and 2.
    auto config = Apply(R"(<Config><CronTab LastTime="1" Other="x"><Item nPool="early" Name="a"/>
        <Item Name="b"/></CronTab></Config>)");
    scheduler.m_Config = config.get();
    ASSERT_TRUE(config->SetConfig(R"(<Config><CronTab Other="y" LastTime="0"><Item Name="a2" id="1"/>
        <Item nPool="stale" id="2"/></CronTab></Config>)",
                                  nullptr, true));
    EXPECT_EQ(scheduler.m_Config, nullptr);
    CQelXmlNode cron = config->GetDocument().GetRootElement().FindChild("CronTab");
    EXPECT_EQ(cron.GetAttribute("LastTime"), "999");
    EXPECT_EQ(cron.FindChild("Item").GetAttribute("nPool"), "late");
    bool found = true;
    cron.FindChild("Item").NextWithSameName().GetAttribute("nPool", &found);
    EXPECT_FALSE(found);
    // The text is the document as it became current, attributes in the order
    // one carry over gives them.
    const std::string text(config->GetConfigText().View());
    EXPECT_EQ(text,
              std::string(
                  config->GetDocument().Write(-1, CQelString(""), CQelString(" "), CQelString("\n")).View()));
    EXPECT_NE(text.find("<CronTab Other=\"y\" LastTime=\"999\" >"), std::string::npos) << text;
    EXPECT_NE(text.find("<Item Name=\"a2\" id=\"1\" nPool=\"late\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("<Item id=\"2\" />"), std::string::npos) << text;
}

} // namespace
