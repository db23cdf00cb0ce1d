// The configuration store: reading "ZT.xml", keeping a file that failed to
// load, saving, carrying state over to a new document, the engine switches
// and the hooks of the subsystems above.
#include "service/config/Config.h"

#include <sys/stat.h>

#include "foundation/core/QelIp.h"
#include "foundation/core/QelLockHolds.h"
#include "foundation/core/XVRKError.h"
#include "service/config/EngineSwitches.h"
#include "service/config/VpnPassword.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ConfigStoreTest : public CConfigTest {};

const char kSmall[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Config>
 <UsersLists><User Login="alice" Id="5" Password="secret-pw"/></UsersLists>
 <Rules><Rule Name="r1" ConnLimit="4"/></Rules>
</Config>
)";

TEST_F(ConfigStoreTest, ReadsTheFileOfTheProgramFolder) {
    WriteFile("ZT.xml", kSmall);
    CConfig config;
    EXPECT_FALSE(config.HasLoadFailed());
    EXPECT_EQ(config.GetUserIdByLogin("alice"), 5);
    EXPECT_EQ(config.GetUserName(5), "alice");
    int32_t max = 0;
    EXPECT_TRUE(config.GetRuleConnCounters("r1", nullptr, &max));
    EXPECT_EQ(max, 4);
    // The applied text is the verified document.
    EXPECT_NE(config.GetConfigText().Find("<FiltersData>"), -1);
}

TEST_F(ConfigStoreTest, AMissingFileLeavesAnEmptyStoreThatMaySave) {
    CConfig config;
    EXPECT_FALSE(config.HasLoadFailed());
    EXPECT_FALSE(config.GetConfigText().IsNotNull());
    RuleMatchInfo m;
    config.MatchRules(6, CTcpHashKey{1, 2, 3, 4}, m);
    EXPECT_EQ(m.Verdict, 2);
    EXPECT_EQ(CLogLines::All(), "");
}

// A file that exists but is damaged is logged with its place, kept as
// ZT.xml.bad, and never overwritten until a configuration is applied.
TEST_F(ConfigStoreTest, AMalformedFileIsKeptAndNotOverwritten) {
    const std::string damaged =
        "<?xml version=\"1.0\"?>\n<Config>\n <Rules>\n  <Rule Name=\"a\"\n</Config>\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    } cases[] = {
        {"malformed", damaged, "line 5"},
        {"unreadable", "<Config/>", "can't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLogLines::Start();
        WriteFile("ZT.xml", c.bytes);
        std::remove(m_Home.File("ZT.xml.bad").c_str());
        bool unreadable = std::string(c.name) == "unreadable";
        // root reads every file: for root a folder named ZT.xml stands for a
        // file that cannot be read.
        bool asFolder = unreadable && geteuid() == 0;
        if (asFolder) {
            std::remove(m_Home.File("ZT.xml").c_str());
            mkdir(m_Home.File("ZT.xml").c_str(), 0700);
        } else if (unreadable) {
            chmod(m_Home.File("ZT.xml").c_str(), 0);
        }
        {
            CConfig config;
            EXPECT_TRUE(config.HasLoadFailed());
            EXPECT_NE(CLogLines::All().find(c.logged), std::string::npos) << CLogLines::All();
            if (!unreadable) {
                EXPECT_EQ(m_Home.ReadFile("ZT.xml.bad"), c.bytes);
                struct stat st {};
                ASSERT_EQ(stat(m_Home.File("ZT.xml.bad").c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u);
            }
            EXPECT_FALSE(config.Save());
            if (asFolder) {
                rmdir(m_Home.File("ZT.xml").c_str());
            } else {
                chmod(m_Home.File("ZT.xml").c_str(), 0600);
                EXPECT_EQ(m_Home.ReadFile("ZT.xml"), c.bytes);
            }
            // The service's own re-apply keeps the protection; a configuration
            // applied on purpose lifts it.
            ASSERT_TRUE(config.SetConfig(kSmall, nullptr, true, false));
            EXPECT_TRUE(config.HasLoadFailed());
            EXPECT_FALSE(config.Save());
            ASSERT_TRUE(config.SetConfig(kSmall, nullptr, true));
            EXPECT_FALSE(config.HasLoadFailed());
            EXPECT_TRUE(config.Save());
            EXPECT_NE(m_Home.ReadFile("ZT.xml").find("<UsersLists>"), std::string::npos);
        }
    }
}

TEST_F(ConfigStoreTest, SavesWholeWithMode0600AndNoPlainPassword) {
    auto config = Apply(kSmall);
    ASSERT_TRUE(config->Save());
    struct stat st {};
    ASSERT_EQ(stat(m_Home.File("ZT.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string saved = m_Home.ReadFile("ZT.xml");
    EXPECT_EQ(saved, std::string(config->GetConfigText().View()));
    EXPECT_EQ(saved.find("secret-pw"), std::string::npos);
    EXPECT_NE(saved.find("PassHashType=\"GBM1\""), std::string::npos);
    EXPECT_EQ(CLogLines::All().find("secret-pw"), std::string::npos);
    // The saved file reads back into the same document.
    CConfig again;
    EXPECT_EQ(std::string(again.GetConfigText().View()), saved);
}

// A VPN password typed in the GUI arrives as NewPassword and is kept only in
// its stored form; a stored form that comes back unchanged stays byte for byte.
TEST_F(ConfigStoreTest, ANewVpnPasswordIsStoredEncipheredAndNeverInTheClear) {
    auto config =
        Apply("<Config><VpnRole Type=\"VPN Client\" Password=\"old\" NewPassword=\"vpn-s3cret\"/></Config>");
    ASSERT_TRUE(config->Save());
    const std::string saved = m_Home.ReadFile("ZT.xml");
    EXPECT_EQ(saved.find("vpn-s3cret"), std::string::npos);
    EXPECT_EQ(saved.find("NewPassword"), std::string::npos);
    EXPECT_EQ(std::string(config->GetConfigText().View()).find("vpn-s3cret"), std::string::npos);
    EXPECT_EQ(CLogLines::All().find("vpn-s3cret"), std::string::npos);
    CQelXmlDocument doc;
    ASSERT_TRUE(doc.Parse(config->GetConfigText()));
    const CQelString stored = doc.GetRootElement().FindChild("VpnRole").GetAttribute("Password");
    EXPECT_EQ(stored.Length(), 544);
    EXPECT_EQ(DecodeVpnPassword(std::string(stored.View())), "vpn-s3cret");

    // the next apply with the stored form untouched keeps it as it is
    const std::string again = "<Config><VpnRole Password=\"" + std::string(stored.View()) + "\"/></Config>";
    ASSERT_TRUE(config->SetConfig(CQelString(again.c_str()), nullptr, true));
    CQelXmlDocument doc2;
    ASSERT_TRUE(doc2.Parse(config->GetConfigText()));
    EXPECT_EQ(doc2.GetRootElement().FindChild("VpnRole").GetAttribute("Password"), stored);
}

TEST_F(ConfigStoreTest, AFailedApplyKeepsTheCurrentDocument) {
    auto config = Apply(kSmall);
    EXPECT_FALSE(config->SetConfig("<Config><Rules>", nullptr, true));
    EXPECT_EQ(config->GetUserIdByLogin("alice"), 5);
    EXPECT_NE(CLogLines::All().find("line"), std::string::npos);
}

const char kCurrent[] = R"(<Config>
 <UsersLists><User Login="alice" Id="5"/></UsersLists>
 <Rules><Rule Name="r1" ConnLimit="4"/></Rules>
 <Journals><Journal Name="j"/></Journals>
 <Settings MaxSyns="12" TcpXmasScanBlock="true" StrictLimits="true"/>
</Config>)";

// What the current document and its tables answer, as one text.
std::string StateOf(CConfig& config) {
    int32_t max = 0;
    bool r1 = config.GetRuleConnCounters("r1", nullptr, &max);
    ZtPacketSwitches sw = ZtCurrentPacketSwitches();
    return std::string(config.GetConfigText().View()) +
           "|alice=" + std::to_string(config.GetUserIdByLogin("alice")) +
           "|bob=" + std::to_string(config.GetUserIdByLogin("bob")) + "|r1=" + std::to_string(r1) + "/" +
           std::to_string(max) + "|maxsyns=" + std::to_string(Settings.m_MaxSyns) +
           "|strict=" + std::to_string(StrictLimits) + "|xmas=" + std::to_string(sw.m_TcpXmasScanBlock) +
           "|off=" + std::to_string(sw.m_DisableFirewall) + "/" + std::to_string(Settings.m_DisableFirewall);
}

uint64_t HoldsOf(const char* holder) {
    for (const CQelLockHoldFigures& f : QelLockHoldFigures())
        if (f.m_Name == holder)
            return f.m_Holds;
    return 0;
}

// A document that does not parse is refused before the global lock is taken.
TEST_F(ConfigStoreTest, AFailedParseChangesNothingAndTakesNoLock) {
    Settings = ZtSettings();
    auto config = Apply(kCurrent);
    const std::string before = StateOf(*config);
    EXPECT_NE(before.find("|alice=5|bob=-1|r1=1/4|maxsyns=12|strict=1|xmas=1|off=0/0"), std::string::npos)
        << before;
    const uint64_t holds = HoldsOf("CConfig::SetConfig()");
    EXPECT_FALSE(config->SetConfig("<Config><Settings MaxSyns=\"99\"/><Rules>", nullptr, true));
    EXPECT_EQ(StateOf(*config), before);
    EXPECT_EQ(HoldsOf("CConfig::SetConfig()"), holds);
}

// A subsystem that throws while the new document is applied: the old
// document, its tables and its switches stay, and a later apply works.
TEST_F(ConfigStoreTest, AnApplyThatThrowsKeepsTheOldState) {
    struct CThrowingJournals : IZtJournals {
        void Create(const CQelString& name, int32_t) override {
            if (name == "boom")
                throw XVRKErrMsg("journal store full");
        }
        void SetParams(const CQelString&, int32_t, const CQelString&) override {}
    } journals;
    ZtConfigHooks().m_pJournals = &journals;
    Settings = ZtSettings();
    auto config = Apply(kCurrent);
    const std::string before = StateOf(*config);
    EXPECT_FALSE(config->SetConfig(R"(<Config>
 <UsersLists><User Login="bob" Id="6"/></UsersLists>
 <Rules><Rule Name="r2" ConnLimit="9"/></Rules>
 <Journals><Journal Name="boom"/></Journals>
 <Settings MaxSyns="99" DisableFirewall="yes"/>
</Config>)",
                                   nullptr, true));
    EXPECT_NE(CLogLines::All().find("Applying the configuration failed: journal store full"),
              std::string::npos)
        << CLogLines::All();
    EXPECT_EQ(StateOf(*config), before);
    EXPECT_EQ(config->GetDocument()
                  .GetRootElement()
                  .FindChild("Journals")
                  .FindChild("Journal")
                  .GetAttribute("Name"),
              "j");
    ASSERT_TRUE(config->SetConfig("<Config><UsersLists><User Login=\"bob\" Id=\"6\"/></UsersLists></Config>",
                                  nullptr, true));
    EXPECT_EQ(config->GetUserIdByLogin("bob"), 6);
    EXPECT_EQ(config->GetUserIdByLogin("alice"), -1);
}

TEST_F(ConfigStoreTest, ScheduledTaskStateAndSplitterPositionsCarryOver) {
    auto config = Apply(R"(<Config><CronTab><Item/><Item/><Item/></CronTab>
        <Rules><Rule Name="s" SourceAdapter="a" DestinationAdapter="a"/><Rule Name="s" Splitter="true"/>
        <Rule Name="s"/><Rule Name="t"/></Rules></Config>)");
    CQelXmlNode cron = config->GetDocument().GetRootElement().FindChild("CronTab");
    int id = 1;
    for (CQelXmlNode i = cron.FindChild("Item"); !i.IsNull(); i = i.NextWithSameName(), ++id) {
        EXPECT_EQ(i.GetAttribute("id"), CQelString::Format("%d", id));
        i.SetAttribute("nPool", CQelString::Format("p%d", id));
    }
    cron.SetAttribute("LastTime", "12345");
    CQelXmlNode rules = config->GetDocument().GetRootElement().FindChild("Rules");
    rules.FindChild("Rule").SetHiddenValue("LSP#", 1);
    CQelXmlNode t = rules.FindChildByAttribute("Rule", "Name", "t");
    t.SetHiddenValue("LSP#", 7);

    ASSERT_TRUE(config->SetConfig(R"(<Config><CronTab><Item id="2"/><Item id="9" nPool="stale"/></CronTab>
        <Rules><Rule Name="u"/><Rule Name="s"/><Rule Name="s"/></Rules></Config>)",
                                  nullptr, true));
    CQelXmlNode root = config->GetDocument().GetRootElement();
    cron = root.FindChild("CronTab");
    EXPECT_EQ(cron.GetAttribute("LastTime"), "12345");
    CQelXmlNode first = cron.FindChild("Item");
    EXPECT_EQ(first.GetAttribute("nPool"), "p2");
    bool found = true;
    first.NextWithSameName().GetAttribute("nPool", &found);
    EXPECT_FALSE(found);
    CQelXmlNode s1 = root.FindChild("Rules").FindChildByAttribute("Rule", "Name", "s");
    EXPECT_EQ(s1.GetHiddenValue("LSP#", -1), 1);
    EXPECT_EQ(s1.NextWithSameName().GetHiddenValue("LSP#", -1), -1);
    EXPECT_EQ(root.FindChild("Rules").FindChild("Rule").GetHiddenValue("LSP#", -1), -1); // "u" had none
}

TEST_F(ConfigStoreTest, EngineSwitchesFromSettings) {
    Settings = ZtSettings();
    Apply(R"(<Config><Settings SynBlockTime="30" MaxSyns="12" StrictLimits="true" DisableFirewall="yes"
        SuppressLog="true" EnableIPv6="True" HttpWebServerCgiTimeOut="5"/></Config>)");
    EXPECT_EQ(Settings.m_SynBlockTimeMs, 30000);
    EXPECT_EQ(Settings.m_MaxSyns, 12);
    EXPECT_EQ(StrictLimits, 1);
    EXPECT_TRUE(Settings.m_DisableFirewall);
    EXPECT_TRUE(SuppressLog);
    EXPECT_FALSE(Settings.m_EnableIPv6); // values compare exactly
    EXPECT_EQ(Settings.m_HttpWebServerCgiTimeOutMs, 5000);
    Apply(R"(<Config><Settings MaxSyns="x"/></Config>)");
    EXPECT_EQ(Settings.m_SynBlockTimeMs, 30000); // missing: kept
    EXPECT_EQ(Settings.m_MaxSyns, 12);           // not a number: kept
    EXPECT_EQ(StrictLimits, -1);
    EXPECT_FALSE(SuppressLog);
}

class CRecordingHooks : public IZtJournals,
                        public IZtDhcpServers,
                        public IZtHttpCaches,
                        public IZtRelayLinks {
public:
    class CCache : public IZtHttpCache {
    public:
        explicit CCache(CRecordingHooks& owner) : m_Owner(owner) {}
        void AddRef() override { ++m_Refs; }
        void Release() override {
            if (--m_Refs == 0) {
                ++m_Owner.m_Deleted;
                delete this;
            }
        }
        void SetConfig(const CQelXmlNode&) override { ++m_Configured; }
        CRecordingHooks& m_Owner;
        int m_Refs = 1;
        int m_Configured = 0;
    };
    void Create(const CQelString& name, int32_t period) override {
        m_Journals += std::string(name.View()) + "/" + std::to_string(period) + ";";
    }
    void SetParams(const CQelString& name, int32_t, const CQelString& scheme) override {
        m_Journals += std::string(name.View()) + ":" + std::string(scheme.View()) + ";";
    }
    void SetServers(const std::vector<ZtDhcpServerSettings>& servers) override { m_Dhcp = servers; }
    IZtHttpCache* Create(const CQelXmlNode&) override {
        ++m_Created;
        return new CCache(*this);
    }
    void StartCCConnections(bool force) override { m_Forced.push_back(force); }

    std::string m_Journals;
    std::vector<ZtDhcpServerSettings> m_Dhcp;
    int m_Created = 0, m_Deleted = 0;
    std::vector<bool> m_Forced;
};

TEST_F(ConfigStoreTest, HooksOfTheSubsystemsAbove) {
    CRecordingHooks hooks;
    ZtConfigHooks().m_pJournals = &hooks;
    ZtConfigHooks().m_pDhcpServers = &hooks;
    ZtConfigHooks().m_pHttpCaches = &hooks;
    ZtConfigHooks().m_pRelayLinks = &hooks;
    const char* document = R"(<Config>
      <Journals><Journal Name="j" BillingScheme="b"/><Journal Name="k" Period="60"/></Journals>
      <DhcpServers>
       <DhcpServer AdapterName="eth1" IpAddressRange="192.168.1.10 - 192.168.1.20" SubnetMask="255.255.255.0"
          RouterIp="Firewall IP" DNSIp="8.8.8.8, 8.8.4.4" LeaseTime="2">
        <AddressMap EthernetAddr="00:11:22:33:44:55" Ip="192.168.1.15"/>
        <AddressMap EthernetAddr="00:11:22:33:44" Ip="192.168.1.16"/>
       </DhcpServer>
       <DhcpServer AdapterName="eth2" IpAddressRange="10.0.0.1-10.0.0.9" SubnetMask="255.0.0.0" DNSIp="System DNS IPs"/>
       <DhcpServer AdapterName="eth3" IpAddressRange="10.0.0.1" SubnetMask="255.0.0.0"/>
       <DhcpServer AdapterName="eth4" IpAddressRange="10.0.0.1-10.0.0.2" SubnetMask="255.0.0" DNSIp="Firewall IP"/>
      </DhcpServers>
      <HttpCache><Cache Name="c1"/><Cache Name="c2"/><Cache Name="c1"/></HttpCache>
    </Config>)";
    auto config = Apply(document);
    EXPECT_EQ(hooks.m_Journals, "j/300;j:b;k/60;k:;");
    ASSERT_EQ(hooks.m_Dhcp.size(), 2u); // bad range, bad mask: removed
    const ZtDhcpServerSettings& a = hooks.m_Dhcp[0];
    EXPECT_EQ(a.m_AdapterName, "eth1");
    EXPECT_EQ(a.m_FirstIp, 0xC0A8010Au);
    EXPECT_EQ(a.m_LastIp, 0xC0A80114u);
    EXPECT_EQ(a.m_RouterIp, 0xFFFFFFFFu);
    EXPECT_EQ(a.m_DnsIp[0], 0x08080808u);
    EXPECT_EQ(a.m_DnsIp[1], 0x08080404u);
    EXPECT_EQ(a.m_LeaseSeconds, 7200);
    EXPECT_EQ(a.m_RenewalSeconds, 24 * 3600);
    ASSERT_EQ(a.m_FixedBindings.size(), 1u);
    EXPECT_EQ(a.m_FixedBindings[0].m_Mac[5], 0x55);
    const ZtDhcpServerSettings& b = hooks.m_Dhcp[1];
    EXPECT_EQ(b.m_DnsIp[0] | b.m_DnsIp[1] | b.m_DnsIp[2] | b.m_DnsIp[3], 0u);

    EXPECT_EQ(hooks.m_Created, 2);
    IZtHttpCache* c1 = config->GetHttpCache("c1");
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(static_cast<CRecordingHooks::CCache*>(c1)->m_Configured, 1); // the second c1 element
    // The same document again keeps the caches; one dropped from it goes.
    ASSERT_TRUE(config->SetConfig(document, nullptr, false));
    EXPECT_EQ(hooks.m_Created, 2);
    ASSERT_TRUE(
        config->SetConfig("<Config><HttpCache><Cache Name=\"c1\"/></HttpCache></Config>", nullptr, true));
    EXPECT_EQ(hooks.m_Deleted, 1);
    c1->Release(); // the reference handed out stays valid until now
    EXPECT_EQ(config->GetHttpCache("c2"), nullptr);
    EXPECT_EQ(hooks.m_Forced, (std::vector<bool>{true, false, true}));
    config.reset();
    EXPECT_EQ(hooks.m_Deleted, 2);
}

} // namespace
