// The logons the service gives the DNS responder: the accounts' logons when
// they are installed, then the single fixed addresses of enabled users.
#include "service/host/ZtDnsLogons.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/core/QelIp.h"
#include "service/config/Config.h"
#include "service/config/ConfigHooks.h"
#include "service/config/ResolvConf.h"
#include "service/host/HostLinks.h"
#include "tests/support/ScratchFolder.h"

namespace {

const char kConfig[] = R"(<Config>
 <IpAddressesLists>
  <List name="pc"><Ip value="10.77.1.2"/><Ip value="10.77.1.3"/></List>
  <List name="office"><Range from="10.77.1.100" to="10.77.1.200"/></List>
 </IpAddressesLists>
 <UsersLists>
  <User Login="PC" Id="5" FixedIp="pc"/>
  <User Login="wide" Id="6" FixedIp="office"/>
  <User Login="off" Id="7" FixedIp="pc" Disabled="true"/>
  <User Login="roamer" Id="8"/>
 </UsersLists>
</Config>)";

class CAccountLogons : public IZtLogons {
public:
    std::vector<SZtLogon> CurrentLogons() override { return m_Logons; }
    void LoginUser(int32_t userId, uint32_t ip, int64_t time, uint32_t tick) override {
        m_Logons.push_back({userId, ip, time, tick});
    }
    std::vector<SZtLogon> m_Logons;
};

uint32_t Ip(const char* text) {
    uint32_t ip = 0;
    QelParseIp(text, ip);
    return ip;
}

class DnsLogonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZtSetResolvConfPath(CQelString(m_Home.File("resolv.conf").c_str()));
        ZtConfigHooks() = CZtConfigHooks();
        m_Config = std::make_unique<CConfig>();
        ASSERT_TRUE(m_Config->SetConfig(kConfig, nullptr, true));
        g_pConfig = m_Config.get();
    }
    void TearDown() override {
        ZtSetLogons(nullptr);
        g_pConfig = nullptr;
    }
    std::vector<uint32_t> AddressesOf(int32_t user) {
        std::vector<uint32_t> out;
        m_Logons.LogonAddressesOf(user, out);
        return out;
    }

    CScratchFolder m_Home{CScratchFolder::eHome, "zr-dnslogons"};
    std::unique_ptr<CConfig> m_Config;
    CZtDnsLogons m_Logons;
};

TEST_F(DnsLogonsTest, FixedAddressesAreTheLogonsUntilTheAccountsKeepThem) {
    // Only the configuration: a user's single fixed addresses.
    EXPECT_EQ(AddressesOf(5), (std::vector<uint32_t>{Ip("10.77.1.2"), Ip("10.77.1.3")}));
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.3")), 5);
    EXPECT_TRUE(AddressesOf(6).empty()); // a range names no address
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.150")), -1);
    EXPECT_TRUE(AddressesOf(7).empty()); // disabled
    EXPECT_TRUE(AddressesOf(8).empty());
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.9")), -1);

    // With the accounts' logons: those first, in logon order, then the fixed ones.
    CAccountLogons accounts;
    accounts.LoginUser(8, Ip("10.77.1.50"), 0, 0);
    accounts.LoginUser(5, Ip("10.77.1.40"), 0, 0);
    accounts.LoginUser(5, Ip("10.77.1.2"), 0, 0);
    ZtSetLogons(&accounts);
    EXPECT_EQ(AddressesOf(5), (std::vector<uint32_t>{Ip("10.77.1.40"), Ip("10.77.1.2"), Ip("10.77.1.3")}));
    EXPECT_EQ(AddressesOf(8), (std::vector<uint32_t>{Ip("10.77.1.50")}));
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.50")), 8);
    EXPECT_EQ(m_Logons.LogonUserOf(Ip("10.77.1.3")), 5);

    // No VPN peers are known.
    int32_t peer = 0;
    uint32_t ip = 0;
    CQelString name;
    EXPECT_FALSE(m_Logons.FindVpnPeer("office", &peer));
    EXPECT_FALSE(m_Logons.VpnPeerAddress(1, &ip));
    EXPECT_FALSE(m_Logons.VpnPeerNameAt(Ip("10.1.0.5"), &name));
}

} // namespace
