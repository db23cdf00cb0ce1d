// Users of the configuration: logon checks, plain passwords turned into
// digests, VPN logons, fixed addresses with their miss table, batch balances
// and tariffs.
#include "service/config/Config.h"

#include <map>

#include "foundation/core/QelIp.h"
#include "service/config/OwnAddresses.h"
#include "service/config/tests/ConfigTestSupport.h"

namespace {

const char kUsers[] = R"(<Config>
 <IpAddressesLists>
  <List name="office"><Range from="192.168.1.0" to="192.168.1.255"/></List>
  <List name="fixed7"><Ip value="192.168.1.7"/></List>
  <List name="fixed8"><Ip value="192.168.1.8"/></List>
  <List name="loop"><FirewallIP/></List>
  <List name="fixed9"><Ip value="192.168.1.9"/><Range from="10.0.0.1" to="10.0.0.9"/><List value="fixed9b"/>
   <Mask value="10.1.0.0" mask="255.255.0.0"/><Ip value="192.168.1.9"/></List>
  <List name="fixed9b"><Name value="pc9"><Ip value="192.168.2.9"/></Name><List value="fixed9"/><FirewallIP/></List>
  <List name="fixed9c"><Ip value="192.168.3.9"/><Ip value="192.168.1.9"/></List>
 </IpAddressesLists>
 <UsersLists>
  <User Login="ann" Id="1" Password="pa" AllowedIp="office" BatchSetBalanceValue="100"/>
  <User Login="ben" Id="2" Password="pb" Disabled="true" FixedIp="fixed7" VpnUserIp="10.8.0.2"/>
  <User Login="cat" Id="3" Password="pc" SecureLoginOnly="true" Disabled="yes" FixedIp="fixed8"/>
  <User Login="dan" Id="4" Password="pd" AllowedIp="nosuch" Disabled="false" FixedIp="fixed8"/>
  <User Login="eve" Id="5" Password="pe" AllowedIp="loop" VpnUserIp="10.8.0.5" SecondaryVpnServer="true"/>
  <User Login="fay" Id="-1" Password="pf"/>
  <User Login="gus" Id="7" Password="pg" PassHashType="MD5"/>
  <User Login="hal" Id="8" Password="ph"/>
  <User Login="ivy" Id="9" FixedIp="fixed9"/>
  <User Login="ivy2" Id="9" FixedIp="fixed9c"/>
  <User Login="jon" Id="10" FixedIp="nosuch"/>
 </UsersLists>
 <TrafficCost>
  <Entry Name="week">
   <Item Dates="Mon Wed" Times="8:00:00-18:00:00" In="1.5" Out="2.5"/>
   <Item Dates="1.1-31.12" Times="8:00:00-18:00:00" In="3" Out="4"/>
  </Entry>
 </TrafficCost>
</Config>)";

class CAccounts : public IZtAccounts {
public:
    int32_t TryToAutoLoginByIp(uint32_t) override { return -1; }
    void AddNewUser(int32_t id, double balance, double) override { m_Balance[id] = balance; }
    bool SetIdleTimeout(int32_t, int32_t) override { return true; }
    bool GetBalance(int32_t id, double* balance, double*) override {
        auto it = m_Balance.find(id);
        if (it == m_Balance.end())
            return false;
        *balance = it->second;
        return true;
    }
    bool AddBalance(int32_t id, double amount) override {
        m_Balance[id] += amount;
        return true;
    }
    void ClearMacUsers() override {}
    void AddMacUser(const uint8_t*, int32_t) override {}
    std::map<int32_t, double> m_Balance;
};

class CVpnRange : public IZtVpnNetwork {
public:
    void GetRange(uint32_t& lowest, uint32_t& highest) override {
        lowest = 0x0A080001;
        highest = 0x0A0800FE;
    }
};

class UsersTest : public CConfigTest {
protected:
    void SetUp() override {
        CConfigTest::SetUp();
        ZtConfigHooks().m_pAccounts = &m_Accounts;
        ZtConfigHooks().m_pVpnNetwork = &m_Vpn;
        m_Config = Apply(kUsers);
        g_pConfig = m_Config.get();
    }
    CAccounts m_Accounts;
    CVpnRange m_Vpn;
    std::unique_ptr<CConfig> m_Config;
};

uint32_t Ip(const char* text) {
    uint32_t ip = 0;
    QelParseIp(text, ip);
    return ip;
}

TEST_F(UsersTest, PlainPasswordsBecomeDigestsAndStillLogOn) {
    CQelXmlNode users = m_Config->GetDocument().GetRootElement().FindChild("UsersLists");
    for (CQelXmlNode u = users.FindChild("User"); !u.IsNull(); u = u.NextWithSameName()) {
        SCOPED_TRACE(std::string(u.GetAttribute("Login").View()));
        if (u.GetAttribute("Login") == "gus") {
            EXPECT_EQ(u.GetAttribute("PassHashType"), "MD5"); // left as it is
            continue;
        }
        EXPECT_EQ(u.GetAttribute("PassHashType"), "GBM1"); // fay too, though she has no id
        EXPECT_EQ(u.GetAttribute("PassSalt").Length(), 16);
        EXPECT_EQ(u.GetAttribute("Password").Length(), 64);
    }
    EXPECT_EQ(m_Config->GetConfigText().Find("Password=\"pa\""), -1);
    EXPECT_TRUE(m_Config->CheckPassword(m_Config->FindUserByLogin("ann"), "pa"));
    EXPECT_FALSE(m_Config->CheckPassword(m_Config->FindUserByLogin("ann"), "pb"));
    EXPECT_FALSE(m_Config->CheckPassword(m_Config->FindUserByLogin("gus"), "pg"));
    // A digest applied again stays the same digest.
    CQelString digest = m_Config->FindUserByLogin("ann").GetAttribute("Password");
    ASSERT_TRUE(m_Config->SetConfig(m_Config->GetConfigText(), nullptr, true));
    EXPECT_EQ(m_Config->FindUserByLogin("ann").GetAttribute("Password"), digest);
    EXPECT_TRUE(m_Config->CheckPassword(m_Config->FindUserByLogin("ann"), "pa"));
}

TEST_F(UsersTest, LogonChecks) {
    struct Case {
        const char* login;
        const char* password;
        const char* ip;
        bool secure;
        int32_t result;
        int32_t idOut;
        const char* reason;
    } cases[] = {
        {"ann", "pa", "192.168.1.9", false, 1, 1, ""},
        {"ann", "pa", "10.0.0.1", false, -1, 1, "IP address 10.0.0.1 is not in allowed IPs for login ann"},
        {"ann", "bad", "192.168.1.9", false, -1, -1, "The password does not match for login ann"},
        {"zed", "x", "192.168.1.9", false, -1, -1, "User with login zed is not found in the config file"},
        {"ben", "pb", "192.168.1.9", false, -1, 2, "Account ben is disabled"},
        {"cat", "pc", "192.168.1.9", false, -1, 3, "Account cat is configured for secure login only"},
        {"cat", "pc", "192.168.1.9", true, 3, 3, ""}, // "yes" is not "true"
        {"dan", "pd", "192.168.1.9", false, -1, 4,
         "IP address 192.168.1.9 is not in allowed IPs for login dan"},
        {"eve", "pe", "127.0.0.1", false, 5, 5, ""}, // loopback counts as the gateway here
        {"hal", "ph", "1.2.3.4", false, 8, 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + "/" + c.ip);
        int32_t id = 99;
        CQelString reason;
        EXPECT_EQ(CheckUserLogin(c.login, c.password, Ip(c.ip), &id, c.secure, &reason), c.result);
        EXPECT_EQ(id, c.idOut);
        EXPECT_EQ(std::string(reason.View()), c.reason);
        EXPECT_EQ(reason.Find(c.password), -1);
    }
    EXPECT_EQ(GetUserName(42), "Unknown user Id=42");
    EXPECT_EQ(GetUserName(2), "ben");
    EXPECT_EQ(m_Config->GetUserIdByLogin("fay"), -1);
    EXPECT_EQ(m_Config->GetUserIdByLogin("eve"), 5);
}

TEST_F(UsersTest, VpnLogonRefusesDisabledUsers) {
    int32_t id = -7;
    bool secondary = false;
    EXPECT_EQ(m_Config->CheckVpnUser("eve", "pe", &id, &secondary), Ip("10.8.0.5"));
    EXPECT_EQ(id, 5);
    EXPECT_TRUE(secondary);
    EXPECT_EQ(m_Config->CheckVpnUser("eve", "bad"), 0u);
    EXPECT_EQ(m_Config->CheckVpnUser("ben", "pb"), 0u); // disabled
    EXPECT_EQ(m_Config->CheckVpnUser("hal", "ph"),
              0xFFFFFFFFu); // no address: outside a range not starting at 0
    EXPECT_EQ(m_Config->CheckVpnUser("nobody", "x"), 0u);
}

TEST_F(UsersTest, FixedAddressesAndTheMissTable) {
    EXPECT_EQ(m_Config->FindUserByFixedIp(Ip("192.168.1.7")), -1); // ben is disabled
    EXPECT_EQ(m_Config->FindUserByFixedIp(Ip("192.168.1.8")), 4);  // cat ("yes") skipped, dan ("false") found
    EXPECT_EQ(m_Config->GetFixedIpMissCount(), 1);
    // A known miss is not walked again; uncaching lets it be asked again.
    EXPECT_EQ(m_Config->FindUserByFixedIp(Ip("192.168.1.7")), -1);
    EXPECT_EQ(m_Config->GetFixedIpMissCount(), 1);
    m_Config->UncacheFixedIp(Ip("192.168.1.7"), false);
    m_Config->UncacheFixedIp(Ip("192.168.1.7"), false);
    EXPECT_EQ(m_Config->GetFixedIpMissCount(), 0);
    for (uint32_t i = 0; i < 2041; ++i)
        m_Config->FindUserByFixedIp(0x0B000000 + i);
    EXPECT_EQ(m_Config->GetFixedIpMissCount(), 2041);
    EXPECT_EQ(m_Config->GetFixedIpMissTableSize(), 2041u);
    m_Config->FindUserByFixedIp(0x0C000000);
    EXPECT_EQ(m_Config->GetFixedIpMissCount(), 1);
    EXPECT_EQ(m_Config->GetFixedIpMissTableSize(), 1u);
    m_Config->UncacheFixedIp(0, true);
    EXPECT_EQ(m_Config->GetFixedIpMissTableSize(), 0u);
}

// The fixed addresses compiled at an apply tell without the lock that an
// address is no user's: whatever the walk finds, the compiled set holds, and
// it lets out only addresses of no enabled user's list. Two applies on one
// store: the second disables a user, moves a list and names another.
TEST_F(UsersTest, TheCompiledFixedAddressesAnswerAsTheWalk) {
    auto document = [](bool second) {
        return std::string("<Config>\n<IpAddressesLists>\n") +
               "<List name=\"a\"><Ip value=\"10.0.0.1\"/><List value=\"b\"/></List>\n"
               "<List name=\"b\"><Range from=\"10.0.1.0\" to=\"10.0.1.15\"/><List value=\"a\"/>"
               "<Name value=\"pc\"><Ip value=\"10.0.2.7\"/></Name></List>\n"
               "<List name=\"c\"><Mask value=\"10.3.0.5\" mask=\"255.0.255.255\"/>" +
               (second ? "<Ip value=\"10.0.9.9\"/>" : "") +
               "</List>\n"
               "<List name=\"a\"><Ip value=\"10.0.5.5\"/></List>\n" // a second "a": never read
               "<List name=\"d\"><Ip value=\"10.0.6.6\"/></List>\n"
               "</IpAddressesLists>\n<UsersLists>\n"
               "<User Login=\"u1\" Id=\"1\" FixedIp=\"a\"" +
               (second ? " Disabled=\"yes\"" : "") +
               "/>\n"
               "<User Login=\"u2\" Id=\"x\" FixedIp=\"c\"/>\n" // no number: the walk answers -1
               "<User Login=\"u3\" Id=\"3\" FixedIp=\"c\"/>\n"
               "<User Login=\"u4\" Id=\"4\" Disabled=\"true\" FixedIp=\"d\"/>\n"
               "<User Login=\"u5\" Id=\"5\" FixedIp=\"" +
               (second ? "d" : "nosuch") + "\"/>\n</UsersLists>\n</Config>\n";
    };
    struct Case {
        const char* m_Ip;
        int32_t m_First, m_Second; // FindUserByFixedIp after each apply
        bool m_MayFirst, m_MaySecond;
    } cases[] = {
        {"10.0.0.1", 1, -1, true, false},   // u1's own item; disabled by the second
        {"10.0.1.9", 1, -1, true, false},   // through the list "a" includes
        {"10.0.2.7", 1, -1, true, false},   // a host name's resolved address
        {"10.0.5.5", -1, -1, false, false}, // only in the second list of a name
        {"10.7.0.5", -1, -1, true, true},   // the mask of u2, whose id is no number
        {"10.0.9.9", -1, -1, false, true},  // added to u2's list
        {"10.0.6.6", -1, 5, false, true},   // u4 disabled; u5 names "d" in the second
        {"10.0.1.16", -1, -1, false, false}, {"192.168.1.1", -1, -1, false, false},
    };
    std::unique_ptr<CConfig> config = Apply(document(false));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ASSERT_TRUE(config->SetConfig(CQelString(document(true).c_str()), nullptr, true));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.m_Ip) + (pass ? " second" : " first"));
            const int32_t found = config->FindUserByFixedIp(Ip(c.m_Ip));
            EXPECT_EQ(found, pass ? c.m_Second : c.m_First);
            EXPECT_EQ(config->MayBeFixedIp(Ip(c.m_Ip)), pass ? c.m_MaySecond : c.m_MayFirst);
            if (found != -1) {
                EXPECT_TRUE(config->MayBeFixedIp(Ip(c.m_Ip)));
            }
        }
    }
    // The gateway's own addresses in a fixed list (ivy's, through "fixed9b"):
    // the addresses the adapter table published, and no others.
    EXPECT_FALSE(m_Config->MayBeFixedIp(Ip("172.16.0.1"))) << "nothing published yet";
    ZtPublishOwnAddresses({Ip("172.16.0.1"), Ip("10.255.0.1")});
    EXPECT_TRUE(m_Config->MayBeFixedIp(Ip("172.16.0.1")));
    EXPECT_TRUE(m_Config->MayBeFixedIp(Ip("10.255.0.1")));
    EXPECT_FALSE(m_Config->MayBeFixedIp(Ip("172.16.0.2")));
    ZtPublishOwnAddresses({});
    EXPECT_FALSE(m_Config->MayBeFixedIp(Ip("172.16.0.1"))) << "the adapter is gone";
    EXPECT_TRUE(CConfig().MayBeFixedIp(Ip("172.16.0.1"))) << "no table before the first apply";
}

TEST_F(UsersTest, BatchBalances) {
    m_Accounts.m_Balance[1] = 30;
    EXPECT_EQ(m_Config->SetBatchBalances(), 1);
    EXPECT_DOUBLE_EQ(m_Accounts.m_Balance[1], 100);
}

TEST_F(UsersTest, Tariffs) {
    struct Case {
        const char* when; // local time "YYYY-MM-DD hh:mm:ss"
        double in, out;
        const char* next;
    } cases[] = {
        {"2024-03-13 08:00:00", 1.5, 2.5, "2024-03-13 18:00:01"}, // Wednesday
        {"2024-03-13 18:00:00", 1.5, 2.5, "2024-03-13 18:00:01"},
        {"2024-03-13 18:00:01", 3, 4, "2024-12-31 18:00:01"}, // between the daily hours: the yearly item
        {"2024-03-14 07:00:00", 3, 4, "2024-12-31 18:00:01"}, // Thursday
        {"2024-12-31 19:00:00", 0, 0, "2030-01-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        auto parse = [](const char* text) {
            std::tm t{};
            strptime(text, "%Y-%m-%d %H:%M:%S", &t);
            t.tm_isdst = -1;
            return int64_t(mktime(&t));
        };
        int64_t next = parse("2030-01-01 00:00:00");
        double in = -1, out = -1;
        EXPECT_TRUE(m_Config->GetTrafficCost("week", parse(c.when), next, &in, &out));
        EXPECT_DOUBLE_EQ(in, c.in);
        EXPECT_DOUBLE_EQ(out, c.out);
        EXPECT_EQ(next, parse(c.next));
    }
    int64_t next = 0;
    EXPECT_FALSE(m_Config->GetTrafficCost("nosuch", 0, next, nullptr, nullptr));
}

// The single addresses of a user's fixed-address lists, nested lists and
// resolved names included, each once; ranges, masks and the gateway's own
// addresses name none, and disabled users have none.
TEST_F(UsersTest, FixedAddressesOfAUser) {
    struct Case {
        int32_t id;
        std::vector<const char*> addresses;
    } cases[] = {
        {9, {"192.168.1.9", "192.168.2.9", "192.168.3.9"}}, // ivy's list, then ivy2's (the same id)
        {2, {}},                                            // ben is disabled
        {4, {"192.168.1.8"}},                               // "false" is enabled
        {10, {}},                                           // no such list
        {1, {}},                                            // no fixed address
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<uint32_t> got, want;
        for (const char* a : c.addresses)
            want.push_back(Ip(a));
        m_Config->FixedAddressesOf(c.id, got);
        EXPECT_EQ(got, want);
    }
}

} // namespace
