// The state document: the root and its sections by the mask, the layout of
// the library's document writer, the users, rules and phone-book rules, the
// VPN section without a VPN, a section that fails, and the connections
// section with and without the computer's own TCP table (owning processes,
// one local end seen from both sides, access denied asked again, a table that
// cannot be read), and the system's TCP table read through sock_diag.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/QelLogging.h"
#include "foundation/core/QelXmlDocument.h"
#include "platform/Clock.h"
#include "platform/TcpOwners.h"
#include "service/guilink/GuiLinkParts.h"
#include "service/guilink/state/FirewallStateInfo.h"
#include "service/guilink/state/tests/FakeStateSources.h"

namespace {

using S = CFirewallStateInfo;

std::vector<std::string> g_Lines;
int32_t CaptureLine(CProtocolListData*, const CQelString& line) {
    g_Lines.emplace_back(line.View());
    return 0;
}

class StateDocument : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformSetClock(&m_Clock);
        // past the phone-book and module caches of earlier tests
        static int64_t s_Start = 1'000'000;
        s_Start += 60'000'000;
        m_Clock.m_Micro = s_Start;
        ZtForgetOwnerModules();
        ZtSetLocalTcpTable(&m_Table);
        QelSetLogSink(CaptureLine);
        g_Lines.clear();
    }
    void TearDown() override {
        QelSetLogSink(nullptr);
        ZtSetLocalTcpTable(nullptr);
        PlatformSetClock(nullptr);
    }
    std::string Build(uint32_t mask) {
        S::CTimeStamp stamp;
        std::string text = S::GetState(stamp, mask, &m_Src);
        m_Stamp = stamp;
        return text;
    }
    // Parses the text with the library's reader; fails the test when it does not parse.
    CQelXmlElement Parse(const std::string& text) {
        CQelString message;
        EXPECT_TRUE(m_Doc.Parse(CQelString(text.c_str()), &message)) << message.CStr() << "\n" << text;
        return m_Doc.GetRootElement();
    }
    static std::vector<std::string> ChildNames(const CQelXmlNode& e) {
        std::vector<std::string> out;
        for (CQelXmlNode c = e.GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
            out.emplace_back(c.GetName().View());
        return out;
    }
    static std::vector<std::string> AttrNames(const CQelXmlNode& e) {
        std::vector<std::string> out;
        e.ForEachAttribute([&](const CQelString& n, const CQelString&) { out.emplace_back(n.View()); });
        return out;
    }
    static std::string Attr(const CQelXmlNode& e, const char* name, bool* found = nullptr) {
        return std::string(e.GetAttribute(name, found).View());
    }
    void UseConfig(const char* text) { ASSERT_TRUE(m_Config.Parse(CQelString(text))); }

    CPlatformFakeClock m_Clock;
    CFakeStateSources m_Src;
    CFakeTcpTable m_Table;
    CQelXmlDocument m_Doc;
    CQelXmlDocument& m_Config = m_Src.m_Config;
    S::CTimeStamp m_Stamp;
};

TEST_F(StateDocument, MaskZeroIsTheRootWithItsFiveAttributes) {
    m_Clock.m_Wall = 0x1'2345'6789; // dt is the low 32 bits
    const std::string text = Build(0);
    EXPECT_EQ(text.substr(0, 38), "<?xml?>\n<!DOCTYPE FirewallStateInfo>\n<");
    CQelXmlElement root = Parse(text);
    EXPECT_EQ(std::string(root.GetName().View()), "FirewallStateInfo");
    EXPECT_EQ(AttrNames(root), (std::vector<std::string>{"Time", "dt", "ut", "Version", "Version2"}));
    EXPECT_TRUE(ChildNames(root).empty());
    EXPECT_EQ(Attr(root, "dt"), std::to_string(int32_t(0x23456789)));
    EXPECT_EQ(Attr(root, "Time"), std::to_string(m_Stamp.m_Tick));
    EXPECT_EQ(Attr(root, "Version2"), "Zeltrane 1.9.6 (64 bit)");
}

TEST_F(StateDocument, EverySectionInItsOrderInTheLibraryWritersLayout) {
    ZtStateAdapter lan;
    lan.m_RealName = "Intel \"PRO\" <1000>";
    lan.m_Name = "lan";
    lan.m_AdapterNumber = 3;
    lan.m_Ip = 0x0A000001;
    lan.m_Mask = 0xFFFFFF00;
    ZtStateAdapter wan = lan;
    wan.m_Name = "isp";
    wan.m_IsWan = true;
    wan.m_ServerIp = 0xC0A80101;
    m_Src.m_Adapters = {lan, wan};
    m_Src.m_Routes = {{0, 0, 0x0A0000FE, 10, "lan"}, {0x0A000000, 0xFFFFFF00, 0, 1, CQelString()}};
    m_Src.m_HaveArp = true;
    m_Src.m_Arp.m_Service = {{0x0A000005, {1, 2, 3, 4, 5, 6}, false}};
    m_Src.m_Conns = {ZtSampleConn(1)};
    m_Src.m_HaveUsage = true;
    m_Src.m_Usage = {1000, 2000, 1.25, 2.5, 3.75, 4};
    UseConfig("<Config><HttpCache><Cache Name=\"c1\"/><Cache Name=\"gone\"/></HttpCache>"
              "<UsersLists><User Id=\"1\"/></UsersLists><Rules><Rule Name=\"r\"/></Rules></Config>");
    m_Src.m_Caches["c1"] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1};
    m_Src.m_RuleCounters["r"] = {2, 5, 77};
    m_Src.m_Logons = {{1, 0x0A000005, 0x1'0000'0005, 4000000000u}};
    m_Src.m_Vpn.m_Users = {{5, 0x0A0A0A02, "bob", {{0xC0A80000, 0xC0A800FF}, {0xC0A80101, 0xC0A80101}}}};

    const std::string text = Build(0xFFFFFFFF);
    CQelXmlElement root = Parse(text);
    // The same text as the library's writer makes of the same tree.
    EXPECT_EQ(std::string(m_Doc.Write().View()), text);
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"Adapters", "RouteTable", "ArpTable", "TcpConnections", "Usage",
                                        "CacheInfo", "UsersStat", "LogonIps", "RulesLimits", "VpnInfo"}));
    CQelXmlNode adapters = root.FindChild("Adapters");
    CQelXmlNode first = adapters.GetFirstChild(), second = first.GetNextSibling();
    EXPECT_EQ(AttrNames(first), (std::vector<std::string>{"RealName", "Name", "AdapterNumber", "Mac", "Ip",
                                                          "Mask", "Status", "IsWan"}));
    EXPECT_EQ(Attr(first, "RealName"), "Intel \"PRO\" <1000>");
    EXPECT_EQ(Attr(first, "Mask"), "255.255.255.0");
    EXPECT_EQ(Attr(second, "IsWan"), "true");
    EXPECT_EQ(Attr(second, "ServerIp"), "192.168.1.1");
    CQelXmlNode noNic = root.FindChild("RouteTable").GetFirstChild().GetNextSibling();
    EXPECT_EQ(Attr(noNic, "Nic"), "null nic");
    EXPECT_EQ(Attr(root.FindChild("ArpTable").GetFirstChild(), "Status"), "2");
    CQelXmlNode usage = root.FindChild("Usage");
    EXPECT_EQ(Attr(usage, "kernel"), "1.2"); // "%.1lf" rounds half to even as printf does
    EXPECT_EQ(Attr(usage, "summ"), "3.8");
    CQelXmlNode caches = root.FindChild("CacheInfo");
    ASSERT_EQ(ChildNames(caches).size(), 1u); // "gone" has no live cache
    EXPECT_EQ(Attr(caches.GetFirstChild(), "nRefs"), "1");
    CQelXmlNode logon = root.FindChild("LogonIps").GetFirstChild();
    EXPECT_EQ(Attr(logon, "dt"), "5");
    EXPECT_EQ(Attr(logon, "LastActivityTime"), "4000000000");
    CQelXmlNode rule = root.FindChild("RulesLimits").GetFirstChild();
    EXPECT_EQ(AttrNames(rule), (std::vector<std::string>{"Name", "ConnX", "ConnMax", "LastAddition"}));
    CQelXmlNode vpnUser = root.FindChild("VpnInfo").GetFirstChild();
    EXPECT_EQ(Attr(vpnUser, "IpLanRanges"), "192.168.0.0-192.168.0.255,192.168.1.1");
}

TEST_F(StateDocument, UsersRulesAndTheirDefaults) {
    UseConfig("<Config><UsersLists>"
              "<User Id=\"abc\"/><User Id=\"\"/><User Name=\"no id\"/>"
              "<User Id=\"5\"/><User Id=\"6\"/></UsersLists>"
              "<Rules><Rule Name=\"same\"/><Rule Name=\"same\"/><Rule Name=\"uncounted\"/></Rules></Config>");
    m_Src.m_Accounts[5] = {12.5, -3, 60000}; // an account without a counter
    m_Src.m_UserCounters[6] = {3, 2147483647, 900};
    m_Src.m_RuleCounters["same"] = {1, 10, 5};
    CQelXmlElement root = Parse(Build(S::eStateUsers));
    std::vector<CQelXmlNode> users;
    for (CQelXmlNode u = root.FindChild("UsersStat").GetFirstChild(); !u.IsNull(); u = u.GetNextSibling())
        users.push_back(u);
    ASSERT_EQ(users.size(), 3u); // the empty and the missing Id are left out
    struct Case {
        const char* id;
        const char* balance;
        const char* connX;
        const char* connMax;
        const char* timeOut; // null: absent
    } cases[] = {
        {"-1", "0.000000", "0", "0", nullptr},
        {"5", "12.500000", "0", "0", "60000"},
        {"6", "0.000000", "3", "2147483647", nullptr},
    };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(Attr(users[i], "Id"), cases[i].id);
        EXPECT_EQ(Attr(users[i], "Balance"), cases[i].balance);
        EXPECT_EQ(Attr(users[i], "ConnX"), cases[i].connX);
        EXPECT_EQ(Attr(users[i], "ConnMax"), cases[i].connMax);
        bool found = false;
        const std::string timeOut = Attr(users[i], "TimeOut", &found);
        EXPECT_EQ(found, cases[i].timeOut != nullptr);
        if (cases[i].timeOut) {
            EXPECT_EQ(timeOut, cases[i].timeOut);
        }
    }
    EXPECT_EQ(Attr(users[1], "MinBalance"), "-3.000000");
    EXPECT_EQ(ChildNames(root.FindChild("RulesLimits")), std::vector<std::string>{"RuleLimit"});
    EXPECT_EQ(Attr(root.FindChild("UsersStat"), "Time"), std::to_string(m_Stamp.m_Tick));
}

// The names of users, rules and caches are kept while the configuration's
// stamp stays, their values never: each document looks them up anew, and
// the first document under another configuration has its names.
TEST_F(StateDocument, TheNamesOfAStampedConfigurationAreKeptUntilAnotherComesIntoForce) {
    auto ids = [](const CQelXmlNode& root) {
        std::vector<std::string> out;
        for (CQelXmlNode u = root.FindChild("UsersStat").GetFirstChild(); !u.IsNull(); u = u.GetNextSibling())
            out.push_back(Attr(u, "Id") + "=" + Attr(u, "Balance"));
        for (CQelXmlNode r = root.FindChild("RulesLimits").GetFirstChild(); !r.IsNull();
             r = r.GetNextSibling())
            out.push_back(Attr(r, "Name") + ":" + Attr(r, "ConnX"));
        for (CQelXmlNode c = root.FindChild("CacheInfo").GetFirstChild(); !c.IsNull(); c = c.GetNextSibling())
            out.push_back(Attr(c, "Name") + ":" + Attr(c, "nFiles"));
        return out;
    };
    const uint32_t mask = S::eStateUsers | S::eStateCacheInfo;
    UseConfig("<Config><UsersLists><User Id=\"5\"/></UsersLists><Rules><Rule Name=\"web\"/></Rules>"
              "<HttpCache><Cache Name=\"c1\"/></HttpCache></Config>");
    m_Src.m_ConfigStamp = std::make_shared<int>(1);
    m_Src.m_Accounts[5] = {1, 0, -1};
    m_Src.m_RuleCounters["web"] = {2, 10, 0};
    m_Src.m_Caches["c1"].nFiles = 3;
    EXPECT_EQ(ids(Parse(Build(mask))), (std::vector<std::string>{"5=1.000000", "web:2", "c1:3"}));

    // the same configuration: new values under the names it had
    m_Src.m_Accounts[5].m_Balance = 2;
    m_Src.m_RuleCounters["web"].m_Count = 4;
    m_Src.m_Caches["c1"].nFiles = 6;
    EXPECT_EQ(ids(Parse(Build(mask))), (std::vector<std::string>{"5=2.000000", "web:4", "c1:6"}));

    // another configuration in force: its names at its first document
    UseConfig("<Config><UsersLists><User Id=\"7\"/><User Id=\"8\"/></UsersLists>"
              "<Rules><Rule Name=\"mail\"/></Rules><HttpCache><Cache Name=\"c2\"/></HttpCache></Config>");
    m_Src.m_ConfigStamp = std::make_shared<int>(2);
    m_Src.m_Accounts[7] = {7, 0, -1};
    m_Src.m_RuleCounters["mail"] = {1, 10, 0};
    m_Src.m_Caches["c2"].nFiles = 1;
    EXPECT_EQ(ids(Parse(Build(mask))),
              (std::vector<std::string>{"7=7.000000", "8=0.000000", "mail:1", "c2:1"}));

    // no stamp: the configuration is read for every document
    m_Src.m_ConfigStamp = nullptr;
    UseConfig("<Config><UsersLists><User Id=\"9\"/></UsersLists></Config>");
    EXPECT_EQ(ids(Parse(Build(mask))), std::vector<std::string>{"9=0.000000"});
}

TEST_F(StateDocument, WithoutConfigurationOrMainObjectTheSectionsAreEmptyOrAbsent) {
    CQelXmlElement root =
        Parse(Build(S::eStateCacheInfo | S::eStateUsers | S::eStateUsage | S::eStateVpnInfo));
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"CacheInfo", "UsersStat", "LogonIps", "RulesLimits", "VpnInfo"}));
    CQelXmlNode vpn = root.FindChild("VpnInfo");
    EXPECT_EQ(Attr(vpn, "ServerFingerprint"), "<no key>");
    EXPECT_EQ(Attr(vpn, "ClientFingerprint"), "<no key>");
    EXPECT_EQ(Attr(vpn, "VpnRouterIp"), "0.0.0.0");
    EXPECT_TRUE(ChildNames(vpn).empty());
    // No sources at all: the same sections, empty.
    S::CTimeStamp stamp;
    const std::string bare = S::GetState(stamp, 0xFFFFFFFF, nullptr);
    CQelXmlElement none = Parse(bare);
    EXPECT_EQ(ChildNames(none),
              (std::vector<std::string>{"Adapters", "RouteTable", "ArpTable", "TcpConnections", "CacheInfo",
                                        "UsersStat", "LogonIps", "RulesLimits", "VpnInfo"}));
    EXPECT_EQ(ZtGuiStateDocument(0).find("<FirewallStateInfo Time="), 37u);
}

TEST_F(StateDocument, PhonebookEntriesAfterTheAdaptersOnceEachAndCachedTenSeconds) {
    ZtStateAdapter bound;
    bound.m_Name = "isp";
    bound.m_IsWan = true;
    m_Src.m_Adapters = {bound};
    m_Src.m_Phonebook = {"isp", "backup", "backup"};
    CQelXmlElement root = Parse(Build(S::eStateAdapters));
    CQelXmlNode adapters = root.FindChild("Adapters");
    ASSERT_EQ(ChildNames(adapters).size(), 2u);
    CQelXmlNode entry = adapters.GetFirstChild().GetNextSibling();
    EXPECT_EQ(AttrNames(entry), (std::vector<std::string>{"Name", "Status", "IsWan"}));
    EXPECT_EQ(Attr(entry, "Name"), "backup");
    EXPECT_EQ(Attr(entry, "Status"), "1");
    Build(S::eStateAdapters);
    EXPECT_EQ(m_Src.m_PhonebookCalls, 1);
    m_Clock.AdvanceMs(10001);
    m_Src.m_PhonebookError = 603;
    root = Parse(Build(S::eStateAdapters));
    EXPECT_EQ(m_Src.m_PhonebookCalls, 2);
    EXPECT_EQ(ChildNames(root.FindChild("Adapters")).size(), 1u);
    ASSERT_FALSE(g_Lines.empty());
    EXPECT_EQ(g_Lines.back(), "RasEnumEntries failed: Error = 603\n");
}

TEST_F(StateDocument, AFailingSectionDropsTheRestButNotTheVpn) {
    m_Src.m_Adapters = {ZtStateAdapter()};
    m_Src.m_ThrowInConnections = true;
    m_Src.m_HaveUsage = true;
    CQelXmlElement root = Parse(Build(0xFFFFFFFF & ~S::eStateLocalTcp));
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Adapters", "RouteTable", "ArpTable", "VpnInfo"}));
}

TEST_F(StateDocument, TextsThatNoXmlReaderAcceptsAreRepaired) {
    CEnumConn c = ZtSampleConn(1);
    c.m_RuleName = CQelString("a\x01"
                              "b\0c",
                              5);
    c.m_ProtocolName = "caf\xC3\xA9 \xFF\xC3 ]]> x\ny";
    m_Src.m_Conns = {c};
    CQelXmlElement root = Parse(Build(S::eStateTcpConnections));
    CQelXmlNode conn = root.FindChild("TcpConnections").GetFirstChild();
    EXPECT_EQ(Attr(conn, "Rule"), "a?b?c");
    EXPECT_EQ(Attr(conn, "Protocol"), "caf\xC3\xA9 ?? ]]> x\ny");
}

class Connections : public StateDocument {};

TEST_F(Connections, RowAttributesInOrderAndWithoutLocalBitNoTableIsRead) {
    CEnumConn c = ZtSampleConn(2);
    c.m_EndTime = 0;
    c.m_FirstDirection = 5;
    c.m_Directions[1] = 1; // a local client: only bit 0x80 would consult the table
    m_Src.m_Conns = {c};
    m_Clock.m_Wall = 1'700'000'100;
    CQelXmlElement root = Parse(Build(S::eStateTcpConnections));
    EXPECT_EQ(m_Table.m_Reads, 0);
    CQelXmlNode conn = root.FindChild("TcpConnections").GetFirstChild();
    std::vector<std::string> names = AttrNames(conn);
    ASSERT_GE(names.size(), 40u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8),
              (std::vector<std::string>{"id1", "s", "m_IsVisible", "StartTime", "Shaper0", "Shaper1",
                                        "Shaper2", "Shaper3"}));
    EXPECT_EQ(names[8], "CreatedTimeAbs0");
    EXPECT_EQ(names[16], "SentTo0");
    EXPECT_EQ(names[26], "DurationTime");
    EXPECT_EQ(std::vector<std::string>(names.begin() + 27, names.begin() + 35),
              (std::vector<std::string>{"m_IsConnected0", "m_IsConnected1", "m_TimeCnt64", "UserId", "Proto",
                                        "Protocol", "Rule", "v0"}));
    EXPECT_EQ(Attr(conn, "DurationTime"), "100"); // to the document's dt
    EXPECT_EQ(Attr(conn, "k0_IPs"), "10.0.0.5");
    EXPECT_EQ(Attr(conn, "k0_IPd_DnsName"), "example.com");
    bool found = true;
    Attr(conn, "k1_IPs_DnsName", &found); // the same address was named on level 0
    EXPECT_FALSE(found);
    Attr(conn, "OwningPid", &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(ChildNames(conn).empty());
    EXPECT_EQ(Attr(conn, "SentTo1"), std::to_string(1'700'000'000'000'000 + 18));

    c.m_EndTime = c.m_StartTime + 42;
    c.m_FirstDirection = 2;
    m_Src.m_Conns = {c};
    conn = Parse(Build(S::eStateTcpConnections)).FindChild("TcpConnections").GetFirstChild();
    EXPECT_EQ(Attr(conn, "DurationTime"), "42");
    EXPECT_EQ(Attr(conn, "FirstDir"), "Route");
}

// A program of this computer reaching a server of this computer: the two
// ends of one socket pair; and a server end alone.
TEST_F(Connections, LocalEndsGetTheirProcessAndProgram) {
    CEnumConn both = ZtSampleConn(3);
    const CTcpHashKey client = {0x0A000001, 0x0A000001, 41000, 8080};
    both.m_Blocks[0] = client;
    both.m_Blocks[3] = {0x0A000001, 0x0A000001, 8080, 41000};
    both.m_Directions[1] = 1; // the client end is local
    both.m_Directions[3] = 1; // and so is the server end
    CEnumConn server = ZtSampleConn(4);
    server.m_Directions[3] = 1;
    m_Src.m_Conns = {both, server};
    PlatformTcpRow row;
    row.m_State = 5;
    row.m_LocalIp = 0x0A000001;
    row.m_LocalPort = 41000;
    row.m_RemoteIp = 0x0A000001;
    row.m_RemotePort = 8080;
    row.m_Inode = 11;
    row.m_Pid = 100;
    PlatformTcpRow
        serverRow; // the gateway's end of level 3 of the second row, endpoints as the system gives them
    serverRow.m_State = 8;
    serverRow.m_LocalIp = server.m_Blocks[3].ip_b;
    serverRow.m_LocalPort = server.m_Blocks[3].port_b;
    serverRow.m_RemoteIp = server.m_Blocks[3].ip_a;
    serverRow.m_RemotePort = server.m_Blocks[3].port_a;
    serverRow.m_Inode = 12;
    serverRow.m_Pid = 200;
    PlatformTcpRow wireClient; // the second row's level 0: a client on the wire, never looked up
    wireClient.m_LocalIp = server.m_Blocks[0].ip_a;
    wireClient.m_LocalPort = server.m_Blocks[0].port_a;
    wireClient.m_RemoteIp = server.m_Blocks[0].ip_b;
    wireClient.m_RemotePort = server.m_Blocks[0].port_b;
    wireClient.m_Pid = 300;
    m_Table.m_Rows = {row, serverRow, wireClient};
    m_Table.m_Modules[100] = {"curl", "/usr/bin/curl"};
    m_Table.m_ModuleErrors[200] = kPlatformTcpAccessDenied;

    const uint32_t mask = S::eStateTcpConnections | S::eStateLocalTcp;
    CQelXmlNode conns = Parse(Build(mask)).FindChild("TcpConnections");
    CQelXmlNode first = conns.GetFirstChild(), second = first.GetNextSibling();
    EXPECT_EQ(ChildNames(first), std::vector<std::string>{"LocalInfo"});
    CQelXmlNode info = first.GetFirstChild();
    EXPECT_EQ(AttrNames(info), (std::vector<std::string>{"Level", "State", "wModuleName", "wModulePath",
                                                         "ModuleName", "ModulePath"}));
    EXPECT_EQ(Attr(info, "Level"), "0");
    EXPECT_EQ(Attr(info, "State"), "ESTABLISHED");
    EXPECT_EQ(Attr(info, "ModulePath"), "/usr/bin/curl");
    EXPECT_EQ(Attr(info, "wModuleName"), "6300750072006C00"); // "curl" in UTF-16LE bytes
    EXPECT_EQ(Attr(first, "OwningPid"), "100");
    std::vector<std::string> names = AttrNames(first);
    const auto pid = std::find(names.begin(), names.end(), "OwningPid");
    ASSERT_NE(pid, names.end());
    EXPECT_EQ(*(pid - 1), "k0_IPd_DnsName"); // placed by level 0

    CQelXmlNode denied = second.GetFirstChild();
    EXPECT_EQ(Attr(denied, "Level"), "3");
    EXPECT_EQ(Attr(denied, "State"), "CLOSE-WAIT");
    EXPECT_EQ(AttrNames(denied), (std::vector<std::string>{"Level", "State", "Error"}));
    EXPECT_EQ(Attr(denied, "Error"), "ERROR_ACCESS_DENIED");
    EXPECT_EQ(Attr(second, "OwningPid"), "200");
    EXPECT_EQ(ChildNames(second).size(), 1u);
    EXPECT_EQ(m_Table.m_ModuleCalls, 2);

    // The next document: curl's row comes from the cache, the denied one is asked again.
    Build(mask);
    EXPECT_EQ(m_Table.m_ModuleCalls, 3);
    EXPECT_EQ(m_Table.m_Reads, 2);
    // After 20000 ms the cache is emptied.
    m_Clock.AdvanceMs(20001);
    Build(mask);
    EXPECT_EQ(m_Table.m_ModuleCalls, 5);
}

// The table is read only for a document with a row that has an end on this
// computer: the connections a gateway passes through have none.
TEST_F(Connections, TheTableIsReadOnlyWhenARowHasALocalEnd) {
    CEnumConn through = ZtSampleConn(3);
    through.m_Directions[1] = through.m_Directions[3] = 0;
    m_Src.m_Conns = {through, through};
    const uint32_t mask = S::eStateTcpConnections | S::eStateLocalTcp;
    CQelXmlNode conn = Parse(Build(mask)).FindChild("TcpConnections").GetFirstChild();
    EXPECT_FALSE(conn.IsNull());
    EXPECT_EQ(m_Table.m_Reads, 0);
    for (int32_t level : {1, 3}) {
        CEnumConn local = through;
        local.m_Directions[level] = 1;
        m_Src.m_Conns = {through, local};
        Build(mask);
        EXPECT_EQ(m_Table.m_Reads, level == 1 ? 1 : 2) << "local end of level " << level;
    }
}

TEST_F(Connections, ATableThatCannotBeReadIsLoggedAndTheRowsStay) {
    CEnumConn c = ZtSampleConn(5);
    c.m_Directions[1] = 1;
    m_Src.m_Conns = {c};
    m_Table.m_ReadError = 13;
    CQelXmlNode conn =
        Parse(Build(S::eStateTcpConnections | S::eStateLocalTcp)).FindChild("TcpConnections").GetFirstChild();
    EXPECT_FALSE(conn.IsNull());
    EXPECT_TRUE(ChildNames(conn).empty());
    ASSERT_FALSE(g_Lines.empty());
    EXPECT_EQ(g_Lines.back(), "GetExtendedTcpTable() error 13 (0xd)\n");
}

// The system's table: a listening socket of this test and a connection to it
// show with this process as their owner.
TEST(SystemTcpTable, SocketsOfThisProcessShowWithItsProgram) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const uint16_t port = ntohs(a.sin_port);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    std::vector<PlatformTcpRow> rows;
    ASSERT_EQ(PlatformReadTcpTable(rows, true), 0);
    bool sawListener = false, sawClient = false;
    for (const PlatformTcpRow& r : rows) {
        if (r.m_LocalIp != INADDR_LOOPBACK)
            continue;
        if (r.m_LocalPort == port && r.m_State == 2) {
            sawListener = true;
            EXPECT_EQ(r.m_Pid, ::getpid());
        }
        if (r.m_RemotePort == port && r.m_State == 5) {
            sawClient = true;
            EXPECT_EQ(r.m_Pid, ::getpid());
        }
    }
    EXPECT_TRUE(sawListener);
    EXPECT_TRUE(sawClient);
    std::string name, path;
    ASSERT_EQ(PlatformTcpOwnerModule(::getpid(), name, path), 0);
    EXPECT_EQ(name, "guilink_state_test");
    EXPECT_NE(path.find("guilink_state_test"), std::string::npos);
    EXPECT_NE(PlatformTcpOwnerModule(0x3FFFFFFF, name, path), 0);
    ::close(client);
    ::close(listener);
}

} // namespace
