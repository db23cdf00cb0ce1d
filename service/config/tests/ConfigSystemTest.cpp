// System facts the store derives: the DNS servers of resolv.conf, the process
// priority, adapters named in the configuration, and the shaper trees.
#include "service/config/Config.h"

#include "foundation/core/QelIp.h"
#include "foundation/net/QelSocketsLibrary.h"
#include "platform/ProcessPriority.h"
#include "service/config/BindingListAdapters.h"
#include "service/config/ConfigValues.h"
#include "service/config/EngineSwitches.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

class ConfigSystemTest : public CConfigTest {};

class CDnsLog : public IZtDnsLog {
public:
    void AddDnsServersRecord(int64_t, const uint32_t first4[4], const CQelString& all) override {
        m_First = first4[0];
        m_All = std::string(all.View());
        ++m_Records;
    }
    uint32_t m_First = 0;
    std::string m_All;
    int m_Records = 0;
};

TEST_F(ConfigSystemTest, DnsServersFromResolvConf) {
    CDnsLog log;
    ZtConfigHooks().m_pDnsLog = &log;
    std::string twelve = "# generated\ndomain lab.example\nsearch other.example\nnameserver 2001:db8::1\n";
    for (int i = 1; i <= 12; ++i)
        twelve += "nameserver 10.0.0." + std::to_string(i) + "\n";
    WriteFile("resolv.conf", twelve);
    GetDnsServers(false); // a change is always logged
    ASSERT_EQ(g_DnsServersCount, 10);
    EXPECT_EQ(g_DnsServers[0], 0x0A000001u);
    EXPECT_EQ(g_DnsServers[9], 0x0A00000Au);
    EXPECT_EQ(CLogLines::Count("DNS Servers: 10.0.0.1 10.0.0.2"), 1);
    EXPECT_EQ(log.m_First, 0x0A000001u);
    EXPECT_EQ(log.m_All.substr(0, 18), "10.0.0.1, 10.0.0.2");
    // The quiet refresh logs only a change.
    CLogLines::Start();
    GetDnsServers(false);
    EXPECT_EQ(CLogLines::All(), "");
    EXPECT_EQ(log.m_Records, 1);
    GetDnsServers(true);
    EXPECT_EQ(CLogLines::Count("Domain Name: lab.example"), 1);
    // No servers; an unreadable file keeps the list.
    WriteFile("resolv.conf", "search x\n");
    GetDnsServers(false);
    EXPECT_EQ(g_DnsServersCount, 0);
    EXPECT_EQ(CLogLines::Count("There are no DNS servers known by system."), 1);
    WriteFile("resolv.conf", "nameserver 1.1.1.1\n");
    GetDnsServers(false);
    std::remove(m_Home.File("resolv.conf").c_str());
    GetDnsServers(false);
    EXPECT_EQ(g_DnsServersCount, 1);
}

TEST_F(ConfigSystemTest, ProcessPriority) {
    int32_t nice = 99;
    ASSERT_TRUE(PlatformGetProcessNice(nice));
    if (nice != 0)
        GTEST_SKIP() << "the test runs at nice " << nice;
    struct Case {
        const char* priority;
        bool result;
        bool logged;
    } cases[] = {{"Normal", true, false}, {"normal", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.priority);
        CLogLines::Start();
        auto config = Apply(std::string("<Config><Settings Priority=\"") + c.priority + "\"/></Config>");
        EXPECT_EQ(ZtSetServicePriority(*config), c.result);
        EXPECT_EQ(CLogLines::Count("priority"), c.logged ? 1 : 0);
    }
    // Raising the priority: done with the right to, refused and logged without.
    auto config = Apply("<Config><Settings Priority=\"High\"/></Config>");
    CLogLines::Start();
    bool raised = ZtSetServicePriority(*config);
    EXPECT_EQ(CLogLines::Count("Setting service process priority to HIGH_PRIORITY_CLASS"), 1);
    if (raised) {
        ASSERT_TRUE(PlatformGetProcessNice(nice));
        EXPECT_EQ(nice, ePriorityHigh);
        CLogLines::Start();
        EXPECT_TRUE(ZtSetServicePriority(*config)); // already there: nothing logged
        EXPECT_EQ(CLogLines::All(), "");
        ASSERT_TRUE(PlatformSetProcessNice(0));
    } else {
        EXPECT_EQ(CLogLines::Count("Error setting service process priority class to HIGH_PRIORITY_CLASS"), 1);
    }
}

TEST_F(ConfigSystemTest, NamedInterfacesFromTheBindingList) {
    // "lo" stands for a TAP that exists; "zcgone0" for one that went.
    WriteFile("Bindings.txt", "# bindings\neth9 zcgone0\n\n- lo\n");
    auto config =
        Apply(R"(<Config><VpnRole VpnAdapter="lo"/><Settings TheOnlyPPPoEInterface="zcgone0"/></Config>)");
    EXPECT_EQ(g_VpnAdapterNumber, 2);
    EXPECT_EQ(g_VpnAdapterIfIndex, 1);
    EXPECT_EQ(g_VpnAdapterName, "lo");
    EXPECT_EQ(g_PPPoEAdapterNumber, -4);
    EXPECT_EQ(g_PPPoEAdapterIfIndex, -1);
    EXPECT_FALSE(g_PPPoEAdapterName.IsNotNull());
    // The engine's table answers once it is installed.
    class CTable : public IZtAdapterTable {
    public:
        bool FindAdapter(const CQelString& name, ZtNamedAdapter& out) override {
            out.m_AdapterNumber = 12;
            out.m_IfIndex = 34;
            return name == "zcgone0";
        }
        bool IsOwnAddress(uint32_t) override { return false; }
    } table;
    ZtConfigHooks().m_pAdapters = &table;
    config->ResolvePPPoEInterface();
    config->ResolveVpnAdapter();
    EXPECT_EQ(g_PPPoEAdapterNumber, 12);
    EXPECT_EQ(g_PPPoEAdapterIfIndex, 34);
    EXPECT_EQ(g_VpnAdapterNumber, -4);
}

class CConditions : public IZtShaperConditions {
public:
    CQelTcpShaper::Condition* Create(const CQelXmlNode& e, const CQelString* s, const CQelString* r,
                                     int32_t n) override {
        CQelString text = e.GetAttribute("Condition");
        for (int32_t i = 0; i < n; ++i)
            text.Replace(s[i], r[i]);
        m_Texts.emplace_back(text.View());
        return new CQelTcpShaper::Condition;
    }
    std::vector<std::string> m_Texts;
};

TEST_F(ConfigSystemTest, ShaperTreesFromTheConfiguration) {
    CQelSocketsLibrary library;
    g_pQelSocketsLibrary = &library;
    CConditions conditions;
    ZtConfigHooks().m_pShaperConditions = &conditions;
    const std::string document = R"(<Config>
      <UsersLists><User Login="ann" Id="5"/></UsersLists>
      <ShapersMacros><Macro Source="MAXRATE" ReplaceBy="512"/><Macro Source="MAXRATE" ReplaceBy="9"/>
                     <Macro Source="51" ReplaceBy="61"/></ShapersMacros>
      <ShapersLists>
       <Shaper Type="Condition" Condition="top"/>
       <Shaper Type="General" Name="office" SWeight="2.5" SMaxSpeed="MAXRATE" RWeight="abc" RMaxSpeed="">
        <Shaper Type="Condition" Condition="c MAXRATE"/>
        <Shaper Type="User" Id="-2" SWeight="3" SMaxSpeed="1000"/>
        <Shaper Type="User" Id="5" SWeight="1" SMaxSpeed="100"/>
        <Shaper Type="User" SWeight="1"/>
       </Shaper>
       <Shaper Type="General" Name="office" SWeight="4"/>
      </ShapersLists></Config>)";
    static const CQelString holder("ShaperTreesTest");
    CZtGlobalHold hold(holder);
    auto config = Apply(document);
    CQelShaperThread& trees = library.ShaperThread();
    ASSERT_NE(trees.m_pSendRoot, nullptr);
    CQelTcpShaper* office = trees.m_pSendRoot->FindChildByName("office");
    ASSERT_NE(office, nullptr);
    // The second "office" updated the first; macros run in order (512 became 612).
    EXPECT_DOUBLE_EQ(office->m_Weight, 4.0);
    EXPECT_EQ(office->ConditionCount(), 0);
    CQelTcpShaper* recvOffice = trees.m_pRecvRoot->FindChildByName("office");
    ASSERT_NE(recvOffice, nullptr);
    EXPECT_DOUBLE_EQ(recvOffice->m_Weight, 1.0);
    EXPECT_EQ(conditions.m_Texts, (std::vector<std::string>{"c 612", "c 612"}));
    CQelTcpShaper* ann = office->FindChildById(5);
    ASSERT_NE(ann, nullptr);
    EXPECT_EQ(ann->m_Name, "ann");
    EXPECT_NE(office->FindChildById(-2), nullptr);
    int children = 0;
    for (CQelTcpShaper* c = office->FirstChild(); c; c = office->NextChild(c))
        ++children;
    EXPECT_EQ(children, 2); // the user shaper without "Id" is skipped

    // Applied again while a connection holds ann's node: the nodes in use are
    // found and updated in place, the others built again.
    CQelTcpLLShaper connection;
    ASSERT_TRUE(ann->AddConnection(&connection));
    conditions.m_Texts.clear();
    ASSERT_TRUE(config->SetConfig(document.c_str(), nullptr, true));
    EXPECT_EQ(trees.m_pSendRoot->FindChildByName("office"), office);
    EXPECT_EQ(office->FindChildById(5), ann);
    EXPECT_DOUBLE_EQ(office->m_Weight, 4.0);
    EXPECT_EQ(conditions.m_Texts.size(), 2u);
    EXPECT_NE(trees.m_pRecvRoot->FindChildByName("office"), nullptr);
    ann->RemoveConnection(&connection);
    hold.UnLock();
    g_pQelSocketsLibrary = nullptr;
}

} // namespace
